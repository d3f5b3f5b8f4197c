#!/usr/bin/env python3
"""cmake/msvc_exports.py on small exported classes: the members it adapts, the
forms it refuses (each must stop the build), and the probe check.

  exports_test.py CLANG MSVC_EXPORTS_PY MSVC_INCLUDE_DIR
"""
import os
import subprocess
import sys
import tempfile
import unittest

CLANG, SCRIPT, MSVC_INCLUDE = sys.argv[1:4]

PREFIX = """#include <cstdint>
struct Plain { int32_t a, b, c; };
typedef int32_t (*Callback)(int32_t);
class __declspec(dllimport) Exported {
 public:
"""
SUFFIX = """
 private:
  int32_t handle_;
};
"""


TRIPLES = {"x86": "i686-pc-windows-msvc", "x64": "x86_64-pc-windows-msvc"}


def generate(members, arch="x86"):
    """(exit code, stderr, {file: text}) of `generate` for `arch` on a class with
    `members`."""
    with tempfile.TemporaryDirectory() as work:
        header = os.path.join(work, "exported.h")
        with open(header, "w", encoding="utf-8") as out:
            out.write(PREFIX + members + SUFFIX)
        ast = os.path.join(work, "ast.json")
        with open(ast, "w", encoding="utf-8") as out:
            subprocess.run([CLANG, f"--target={TRIPLES[arch]}", "-ffreestanding", "-x", "c++",
                            "-std=c++11", f"-I{MSVC_INCLUDE}", "-fsyntax-only", "-Xclang",
                            "-ast-dump=json", header], stdout=out, check=True)
        run = subprocess.run([sys.executable, SCRIPT, "generate", ast, work, arch],
                             capture_output=True, text=True)
        files = {}
        for name in ("msvc_exports.def", "msvc_adaptors.cpp", "msvc_names.txt"):
            path = os.path.join(work, name)
            if os.path.exists(path):
                with open(path, encoding="utf-8") as text:
                    files[name] = text.read()
        return run.returncode, run.stderr, files


EVERY_FORM = """
  Exported(uint32_t flags, int64_t size);
  ~Exported();
  Exported& operator=(const Exported& other);
  int Get(int64_t start, const char* name, Callback callback) const;
  int Get(int32_t start);
  void Clear();
  uint32_t Count();
  Exported(const Exported&) = delete;
"""

# Microsoft's names of EVERY_FORM's members by target: x64 adds the pointer
# size (E) and has one convention (A, where x86 has E for __thiscall).
NAMES = {
    "x86": ["??0Exported@@QAE@I_J@Z", "??1Exported@@QAE@XZ", "??4Exported@@QAEAAV0@ABV0@@Z",
            "?Get@Exported@@QBEH_JPBDP6AHH@Z@Z", "?Get@Exported@@QAEHH@Z",
            "?Clear@Exported@@QAEXXZ", "?Count@Exported@@QAEIXZ"],
    "x64": ["??0Exported@@QEAA@I_J@Z", "??1Exported@@QEAA@XZ",
            "??4Exported@@QEAAAEAV0@AEBV0@@Z", "?Get@Exported@@QEBAH_JPEBDP6AHH@Z@Z",
            "?Get@Exported@@QEAAHH@Z", "?Clear@Exported@@QEAAXXZ", "?Count@Exported@@QEAAIXZ"],
}


class Generate(unittest.TestCase):
    def test_adapts_every_member(self):
        for arch, names in NAMES.items():
            with self.subTest(arch=arch):
                code, err, files = generate(EVERY_FORM, arch)
                self.assertEqual(code, 0, err)
                self.assertEqual(files["msvc_names.txt"].split(), names)
                adaptors = files["msvc_adaptors.cpp"]
                self.assertIn("return new (self) Exported(a0, a1);", adaptors)  # returns `this`
                self.assertIn("qv_msvc_Exported_Get_2(Exported* self, int32_t a0)", adaptors)
                self.assertIn(f'"{names[5]}" = qv_msvc_Exported_Clear\n',
                              files["msvc_exports.def"])

    def test_refuses_an_unknown_target(self):
        with tempfile.TemporaryDirectory() as work:
            run = subprocess.run([sys.executable, SCRIPT, "generate", os.devnull, work, "arm64"],
                                 capture_output=True, text=True)
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("no target arm64", run.stderr)

    def test_refuses_forms_it_cannot_adapt(self):
        cases = {
            "virtual int Virtual();": "Virtual",
            "static int Static();": "Static",
            "int Variadic(int32_t count, ...);": "Variadic",
            "int ByValue(Plain plain);": "by value",
            "Plain Returns();": "returns 'Plain'",
            "double Floating();": "returns 'double'",
            "int Stdcall(int32_t (__stdcall *callback)(int32_t));": "another convention",
            "bool operator==(const Exported& other);": "operator",
            "template <typename T> int Template(T value);": "FunctionTemplateDecl",
        }
        for member, complaint in cases.items():
            with self.subTest(member=member):
                code, err, _ = generate(member)
                self.assertNotEqual(code, 0)
                self.assertIn(complaint, err)

    def test_refuses_a_private_member(self):
        code, err, _ = generate(" private:\n  int Hidden();")
        self.assertNotEqual(code, 0)
        self.assertIn("Hidden is not public", err)


class Check(unittest.TestCase):
    def check(self, names, imports):
        with tempfile.TemporaryDirectory() as work:
            paths = [os.path.join(work, name) for name in ("names", "nm", "in.def", "out.def")]
            for path, text in zip(paths, (names, imports, "EXPORTS\n")):
                with open(path, "w", encoding="utf-8") as out:
                    out.write(text)
            run = subprocess.run([sys.executable, SCRIPT, "check", *paths], capture_output=True,
                                 text=True)
            return run.returncode, run.stderr, os.path.exists(paths[3])

    def test_passes_the_def_file_on_when_the_names_match(self):
        code, _, written = self.check("?A@C@@QAEHXZ\n", "         U __imp_?A@C@@QAEHXZ\n")
        self.assertEqual((code, written), (0, True))

    def test_stops_on_a_name_either_side_lacks(self):
        for names, imports, complaint in (
                ("?A@C@@QAEHXZ\n", "U __imp_?A@C@@QAEHXZ\nU __imp_?B@C@@QAEHXZ\n", "?B@C@@QAEHXZ"),
                ("?A@C@@QAEHXZ\n?B@C@@QAEHXZ\n", "U __imp_?A@C@@QAEHXZ\n", "?B@C@@QAEHXZ")):
            with self.subTest(names=names, imports=imports):
                code, err, written = self.check(names, imports)
                self.assertEqual((code, written), (1, False))
                self.assertIn(complaint, err)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
