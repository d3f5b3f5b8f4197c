# 64-bit Windows with Debian's mingw-w64 cross compiler, posix-threads variant.
# Test programs run under 64-bit Wine.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(QV_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)
