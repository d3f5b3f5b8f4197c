#!/usr/bin/env python3
"""The C interface as the compiler reads it: every qv_ function, callback type,
struct and constant of <quorvental/quorvental_c.h> (which includes the rest of
the C headers), from clang's JSON syntax tree and its list of macros, as C99
sees them.

Bindings of the interface in other languages are checked against this list,
so that a function, a parameter, a field or a value changed in the header and
not in the binding fails a test (python/tests/test_interface.py).

  c_interface.py INCLUDE_DIR   prints the list as JSON:
      functions  {name: [result type, [parameter types]]}
      callbacks  {typedef name: [result type, [parameter types]]}
      structs    {name: [[field name, field type], ...]}
      constants  {name: value}
  Types are spelled as the header spells them ("const char *", "int32_t").
  c_interface.py --same-constants INCLUDE_DIR
      fails unless C and C++ hosts see the same constants, name for name and
      value for value (macros, or in C++ constexpr values too)
  CLANG names the compiler (default clang-14, else clang).
"""
import json
import os
import re
import shutil
import subprocess
import sys

HEADER = "quorvental/quorvental_c.h"
# The interface's own names; everything else the headers pull in is the platform's.
OWN_NAME = re.compile(r"(qv_|QV_|TRACE_|STREAM_)\w*|\w+Proc")
INTEGER = re.compile(r"\(?\s*(-?\s*(0[xX][0-9a-fA-F]+|\d+))[uU]?\s*\)?")


def compiler():
    name = os.environ.get("CLANG") or shutil.which("clang-14") or shutil.which("clang")
    if not name:
        raise RuntimeError("no clang to read the header with (set CLANG)")
    return name


def run_clang(include_dir, *arguments, language=("c", "-std=c99")):
    header = os.path.join(include_dir, HEADER)
    command = [compiler(), "-x", language[0], language[1], "-I", include_dir, *arguments, header]
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def split_function_type(text):
    """'int32_t (*)(int32_t, uint8_t *)' or 'int (int32_t)' -> (result, [parameters])."""
    at = text.index("(")
    result = text[:at].strip()
    rest = text[at:]
    if rest.startswith("(*)"):
        rest = rest[3:]
    inner = rest.strip()[1:-1].strip()
    parameters = [] if inner in ("", "void") else [p.strip() for p in inner.split(",")]
    return result, parameters


def declarations(ast):
    functions, callbacks, structs = {}, {}, {}
    for node in ast.get("inner", []):
        kind, name = node.get("kind"), node.get("name", "")
        if not OWN_NAME.fullmatch(name):
            continue
        if kind == "FunctionDecl":
            result, _ = split_function_type(node["type"]["qualType"])
            parameters = [p["type"]["qualType"] for p in node.get("inner", [])
                          if p.get("kind") == "ParmVarDecl"]
            functions[name] = [result, parameters]
        elif kind == "TypedefDecl" and "(*)" in node["type"]["qualType"]:
            callbacks[name] = list(split_function_type(node["type"]["qualType"]))
        elif kind == "RecordDecl" and node.get("completeDefinition"):
            structs[name] = [[f["name"], f["type"]["qualType"]] for f in node.get("inner", [])
                             if f.get("kind") == "FieldDecl"]
    return functions, callbacks, structs


def constants(macros):
    values = {}
    for line in macros.splitlines():
        parts = line.split(None, 2)
        if len(parts) < 3 or parts[0] != "#define" or not OWN_NAME.fullmatch(parts[1]):
            continue
        match = INTEGER.fullmatch(parts[2].strip())
        if match:
            values[parts[1]] = int(match.group(1).replace(" ", ""), 0)
    return values


def evaluate(node):
    """The value of a constant's initializer: an integer literal, negated or cast."""
    kind = node["kind"]
    if kind == "IntegerLiteral":
        return int(node["value"])
    if kind == "UnaryOperator" and node["opcode"] in "-+":
        value = evaluate(node["inner"][0])
        return -value if node["opcode"] == "-" else value
    if kind in ("ImplicitCastExpr", "ParenExpr", "ConstantExpr", "CStyleCastExpr"):
        return evaluate(node["inner"][0])
    raise ValueError(f"cannot evaluate a {kind}")


def cxx_constants(include_dir):
    """The constexpr values that C++ hosts see, by name."""
    cxx = ("c++", "-std=c++11")
    ast = json.loads(run_clang(include_dir, "-fsyntax-only", "-Xclang", "-ast-dump=json",
                               language=cxx))
    return {node["name"]: evaluate(node["inner"][0]) for node in ast.get("inner", [])
            if node.get("kind") == "VarDecl" and node.get("constexpr")
            and OWN_NAME.fullmatch(node["name"])}, constants(
                run_clang(include_dir, "-E", "-dM", language=cxx))


def same_constants(include_dir):
    """The constants that C and C++ hosts see differently, one line each."""
    c = constants(run_clang(include_dir, "-E", "-dM"))
    cxx_values, cxx_macros = cxx_constants(include_dir)
    cxx = {**cxx_macros, **cxx_values}
    return [f"{name}: C {c.get(name)}, C++ {cxx.get(name)}" for name in sorted(set(c) | set(cxx))
            if c.get(name) != cxx.get(name)]


def read(include_dir):
    ast = json.loads(run_clang(include_dir, "-fsyntax-only", "-Xclang", "-ast-dump=json"))
    functions, callbacks, structs = declarations(ast)
    return {"functions": functions, "callbacks": callbacks, "structs": structs,
            "constants": constants(run_clang(include_dir, "-E", "-dM"))}


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--same-constants":
        differences = same_constants(sys.argv[2])
        for line in differences:
            print(line)
        sys.exit(1 if differences else 0)
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    json.dump(read(sys.argv[1]), sys.stdout, indent=1, sort_keys=True)
    print()
