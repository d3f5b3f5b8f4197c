# 64-bit Windows in Microsoft's x64 ABI (clang in Microsoft mode, lld-link).
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(QV_MSVC_TARGET x86_64-pc-windows-msvc)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-clang-msvc.cmake)
