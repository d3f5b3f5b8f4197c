// The entry of an adaptor that a host built with Microsoft's compiler calls
// under a member's Microsoft-decorated name (cmake/msvc_exports.py generates
// one per member of every exported class and the .def line that exports it).
//
// What differs from GCC's own member functions, and how the adaptor bridges it:
// - Both pass `this` in ECX and the arguments on the stack, 64-bit ones in two
//   4-byte-aligned slots, and the callee pops them (__thiscall): the adaptor is
//   __thiscall with the object as its first argument.
// - A Microsoft constructor returns `this` in EAX, GCC's returns nothing: the
//   constructor adaptor returns the object it built.
// - The copy assignment returns the object's address in EAX under both; the
//   destructor returns nothing under both.
// - Microsoft's code keeps the stack 4-byte aligned, GCC's assumes 16: the
//   adaptor realigns it before any of the library's code runs.
// On x64 both follow Microsoft's x64 convention (`this` in RCX, the stack
// 16-byte aligned at every call), so there the adaptor is a plain function and
// only the constructor's result differs.
#ifndef QUORVENTAL_SRC_API_MSVC_ABI_H_
#define QUORVENTAL_SRC_API_MSVC_ABI_H_

#if defined(__i386__)
#define QV_MSVC_ENTRY extern "C" __attribute__((thiscall, force_align_arg_pointer))
#else
#define QV_MSVC_ENTRY extern "C"
#endif

#endif  // QUORVENTAL_SRC_API_MSVC_ABI_H_
