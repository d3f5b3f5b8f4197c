# 32-bit Windows with Debian's mingw-w64 cross compiler, posix-threads variant.
# Test programs run under Wine.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(QV_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)
