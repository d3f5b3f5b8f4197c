# 32-bit Windows in Microsoft's ABI (clang in Microsoft mode, lld-link).
set(CMAKE_SYSTEM_PROCESSOR x86)
set(QV_MSVC_TARGET i686-pc-windows-msvc)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-clang-msvc.cmake)
