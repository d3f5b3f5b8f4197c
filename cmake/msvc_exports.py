#!/usr/bin/env python3
"""Microsoft-ABI exports of the DLL's classes, derived from the public header.

The DLL is built by GCC, whose member functions are __thiscall like
Microsoft's but whose names are decorated the Itanium way and whose
constructors return nothing. A host built with Microsoft's compiler calls
every member of an exported class under its Microsoft-decorated name, and
expects a constructor to return `this` in EAX. So every member gets a thin
adaptor under the Microsoft name as well.

On x64 both compilers pass `this` and the arguments alike (Microsoft's x64
convention, which GCC's Windows target uses too); only the names and the
constructor's result differ there, so the adaptors are plain forwarders and the
constructor's returns the object.

Both the names and the adaptors come from one source: what clang, in
Microsoft mode (--target=i686-pc-windows-msvc or x86_64-pc-windows-msvc), makes of
<quorvental/quorvental.h>, read from its JSON syntax tree. Every class marked
for import there is covered, member by member; a member whose shape the
adaptors do not know (virtual, static, variadic, a class passed or returned
by value, ...) stops the build until someone teaches them.

  generate AST_JSON OUTDIR [x86|x64]
                             (x86 unless told) writes msvc_adaptors.cpp (GCC side), msvc_probe.cpp
                             (Microsoft side: calls every member),
                             msvc_exports.def (GNU ld, quoted names = adaptors)
                             and msvc_names.txt
  check NAMES NM_OUTPUT IN_DEF OUT_DEF
                             the probe, compiled in Microsoft mode, must import
                             exactly the names listed; then IN_DEF is copied to
                             OUT_DEF, which the DLL links with
  import-def READOBJ_OUTPUT DLL_NAME OUT_DEF
                             a module-definition file of every export of the
                             built DLL, for llvm-dlltool
"""
import json
import re
import sys

# Parameter and return types whose passing GCC's __thiscall and Microsoft's
# agree on: integers of up to 64 bits (on x86 on the stack, 4-byte aligned, the
# callee pops them; on x64 in a register or one 8-byte slot), pointers and
# references (one slot). Results come back in EAX (EDX:EAX for 64 bits) or RAX.
INTEGERS = {
    "bool", "char", "signed char", "unsigned char", "short", "unsigned short", "int",
    "unsigned int", "long", "unsigned long", "long long", "unsigned long long",
}


class Unsupported(Exception):
    pass


def read(path):
    with open(path, encoding="utf-8") as text:
        return text.read()


def desugared(type_node):
    return type_node.get("desugaredQualType", type_node["qualType"])


def check_parameter(cls, member, type_node):
    plain = desugared(type_node)
    if "__attribute__" in plain:
        raise Unsupported(f"{cls}::{member} takes '{plain}', a callback of another convention")
    if plain in INTEGERS or plain.endswith("*") or plain.endswith("&") or "(*)" in plain:
        return
    raise Unsupported(f"{cls}::{member} takes '{plain}' by value")


def return_type(cls, member, function_type, parameter_types):
    signature = "(" + ", ".join(parameter_types) + ")"
    at = function_type.find(signature)
    if at < 0:
        raise Unsupported(f"{cls}::{member}: cannot read the type '{function_type}'")
    result = function_type[:at].strip()
    if result in ("void", f"{cls} &") or result in INTEGERS or re.fullmatch(r"u?int(8|16|32|64)_t",
                                                                          result):
        return result
    raise Unsupported(f"{cls}::{member} returns '{result}'")


def destructor_name(mangled):
    # The syntax tree names the destructor by its complete-object variant
    # (??_D, "vbase destructor"); a call to a destructor of a class without
    # virtual bases goes to the base variant ??1, which has no result type.
    # Between the class and the result: access, on x64 the pointer size (E),
    # the object's qualifiers and the convention.
    match = re.fullmatch(r"\?\?_D(.+@@QE?[A-Z][A-Z])XXZ", mangled)
    if not match:
        raise Unsupported(f"unexpected destructor name {mangled}")
    return f"??1{match.group(1)}@XZ"


def exported_classes(ast):
    for node in ast.get("inner", []):
        if node.get("kind") != "CXXRecordDecl" or not node.get("completeDefinition"):
            continue
        if any(child.get("kind") == "DLLImportAttr" for child in node.get("inner", [])):
            yield node


# How a member function's type names its convention, by target.
CONVENTIONS = {"x86": "__attribute__((thiscall))", "x64": None}


def members(cls_node, arch):
    """(kind, member name, mangled name, [parameter types], result type)."""
    cls = cls_node["name"]
    access = "public" if cls_node.get("tagUsed") == "struct" else "private"
    for node in cls_node.get("inner", []):
        kind = node.get("kind")
        if kind == "AccessSpecDecl":
            access = node["access"]
            continue
        # FullComment: the class's own doc comment, which clang attaches to it.
        if kind in ("DLLImportAttr", "FieldDecl", "FriendDecl", "FullComment") or (
                kind == "CXXRecordDecl" and node.get("isImplicit")):
            continue
        if kind not in ("CXXConstructorDecl", "CXXDestructorDecl", "CXXMethodDecl"):
            raise Unsupported(f"{cls} declares a {kind} ({node.get('name')})")
        if node.get("isImplicit") or node.get("explicitlyDeleted") or node.get(
                "explicitlyDefaulted"):
            continue  # nothing of it is exported: a host makes or refuses it itself
        name = node["name"]
        if access != "public":
            raise Unsupported(f"{cls}::{name} is not public")
        if node.get("virtual") or node.get("storageClass") == "static" or node.get("variadic"):
            raise Unsupported(f"{cls}::{name} is virtual, static or variadic")
        parameters = [p["type"] for p in node.get("inner", []) if p.get("kind") == "ParmVarDecl"]
        for p in parameters:
            check_parameter(cls, name, p)
        types = [p["qualType"] for p in parameters]
        function_type = node["type"]["qualType"]
        convention = CONVENTIONS[arch]
        if convention and convention not in function_type:
            raise Unsupported(f"{cls}::{name} is not __thiscall: '{function_type}'")
        result = return_type(cls, name, function_type, types)
        mangled = node["mangledName"]
        if kind == "CXXDestructorDecl":
            mangled = destructor_name(mangled)
        yield kind, name, mangled, types, result


def adaptor_name(cls, kind, name, taken):
    base = {"CXXConstructorDecl": "construct", "CXXDestructorDecl": "destroy"}.get(kind)
    base = base or {"operator=": "assign"}.get(name) or name
    if not re.fullmatch(r"\w+", base):
        raise Unsupported(f"{cls}::{name}: no adaptor for this operator")
    stem = f"qv_msvc_{cls}_{base}"
    count = taken[stem] = taken.get(stem, 0) + 1
    return stem if count == 1 else f"{stem}_{count}"


def generate(ast_path, outdir, arch="x86"):
    if arch not in CONVENTIONS:
        raise Unsupported(f"no target {arch} (x86 or x64)")
    ast = json.loads(read(ast_path))
    header = "// Generated by cmake/msvc_exports.py from <quorvental/quorvental.h>; do not edit.\n"
    adaptors = [header, '#include <quorvental/quorvental.h>\n\n#include <new>\n\n'
                '#include "api/msvc_abi.h"\n']
    probe = [header, "// Microsoft side: calls every member of every exported class once.\n"
             "#include <quorvental/quorvental.h>\n\n"
             "inline void* operator new(decltype(sizeof 0), void* at) noexcept { return at; }\n"]
    exports, names, taken = ["EXPORTS\n"], [], {}
    classes = list(exported_classes(ast))
    if not classes:
        raise Unsupported("the header exports no class")
    for cls_node in classes:
        cls = cls_node["name"]
        adaptors.append(f"\n// {cls}\n")
        probe.append(f"\n// {cls}\n")
        for kind, name, mangled, types, result in members(cls_node, arch):
            adaptor = adaptor_name(cls, kind, name, taken)
            params = "".join(f", {t} a{i}" for i, t in enumerate(types))
            args = ", ".join(f"a{i}" for i in range(len(types)))
            if kind == "CXXConstructorDecl":
                adaptor_result, adaptor_body = f"{cls}*", f"return new (self) {cls}({args});"
                probe_body = f"new (self) {cls}({args});"
            elif kind == "CXXDestructorDecl":
                adaptor_result, adaptor_body = "void", f"self->~{cls}();"
                probe_body = adaptor_body
            else:
                call = f"self->{name}({args});"
                adaptor_result = result
                adaptor_body = call if result == "void" else f"return {call}"
                probe_body = call
            adaptors.append(f"QV_MSVC_ENTRY {adaptor_result} {adaptor}({cls}* self{params}) {{\n"
                            f"  {adaptor_body}\n}}\n")
            probe.append(f'extern "C" void probe_{adaptor}({cls}* self{params}) {{\n'
                         f"  {probe_body}\n}}\n")
            exports.append(f'  "{mangled}" = {adaptor}\n')
            names.append(mangled + "\n")
    for file, text in (("msvc_adaptors.cpp", adaptors), ("msvc_probe.cpp", probe),
                       ("msvc_exports.def", exports), ("msvc_names.txt", names)):
        with open(f"{outdir}/{file}", "w", encoding="utf-8") as out:
            out.writelines(text)


def check(names_path, nm_path, in_def, out_def):
    listed = set(read(names_path).split())
    imported = {word[len("__imp_"):] for word in read(nm_path).split() if word.startswith("__imp_")}
    if listed != imported:
        for name in sorted(imported - listed):
            print(f"msvc_exports: a Microsoft-mode host imports {name}, which has no alias",
                  file=sys.stderr)
        for name in sorted(listed - imported):
            print(f"msvc_exports: {name} is aliased but no Microsoft-mode host calls it",
                  file=sys.stderr)
        return 1
    with open(out_def, "w", encoding="utf-8") as out:
        out.write(read(in_def))
    return 0


def import_def(readobj_path, dll_name, out_def):
    names = re.findall(r"^\s*Name: (\S+)\s*$", read(readobj_path), re.M)
    if not names:
        print(f"msvc_exports: no exports found in {readobj_path}", file=sys.stderr)
        return 1
    with open(out_def, "w", encoding="utf-8") as out:
        out.write(f"LIBRARY {dll_name}\nEXPORTS\n")
        out.writelines(f"  {name}\n" for name in sorted(set(names)))
    return 0


def main(argv):
    command, args = argv[1], argv[2:]
    try:
        if command == "generate":
            generate(*args)
            return 0
        if command == "check":
            return check(*args)
        if command == "import-def":
            return import_def(*args)
    except Unsupported as problem:
        print(f"msvc_exports: {problem}: teach cmake/msvc_exports.py how Microsoft's "
              "convention passes it", file=sys.stderr)
        return 1
    print(f"msvc_exports: unknown command {command}", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
