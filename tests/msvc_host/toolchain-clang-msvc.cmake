# Windows in Microsoft's ABI, as Microsoft's compiler builds it: clang in
# Microsoft mode for QV_MSVC_TARGET, lld-link. There are no Microsoft headers
# or libraries here, so programs are freestanding (see tests/msvc_host).
# Programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
# LLVM 14's tools by their versioned names, else the unversioned ones.
find_program(CMAKE_CXX_COMPILER NAMES clang++-14 clang++ REQUIRED)
set(CMAKE_CXX_COMPILER_TARGET ${QV_MSVC_TARGET})
find_program(CMAKE_LINKER NAMES lld-link-14 lld-link REQUIRED)
find_program(CMAKE_AR NAMES llvm-ar-14 llvm-ar REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES llvm-rc-14 llvm-rc REQUIRED)
set(CMAKE_MT "")
# Without a runtime to link, the compiler checks build a static library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_CXX_FLAGS_INIT "-ffreestanding -fno-exceptions -fno-rtti -fno-stack-protector")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld-link -nostdlib -Wl,/nodefaultlib")
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)
# Under Wine, through the runner that runs a program once more only when
# Wine did not start it.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../windows/wine_run.sh)
