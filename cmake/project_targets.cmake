# What every target of the project shares: the warning flags, the header-only
# libraries of the command, and qv_add_test for the C++ test programs.
include_guard(GLOBAL)

# The project's warning flags; each target of the library and the command
# links it PRIVATE, and so does every test program.
# QV_WARNINGS_AS_ERRORS (CI sets it, also through the environment for the
# builds that setup.py and dpkg-buildpackage configure) makes each an error.
add_library(qv_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(qv_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow)
endif()
if(DEFINED ENV{QV_WARNINGS_AS_ERRORS})
  set(qv_warnings_default $ENV{QV_WARNINGS_AS_ERRORS})
else()
  set(qv_warnings_default OFF)
endif()
option(QV_WARNINGS_AS_ERRORS "Make every compiler warning an error" ${qv_warnings_default})
if(QV_WARNINGS_AS_ERRORS)
  target_compile_options(qv_warnings INTERFACE $<$<CXX_COMPILER_ID:GNU,Clang>:-Werror>)
endif()

# CLI11, {fmt} and nlohmann/json: header-only, from Debian's CMake packages.
# The Windows cross build takes the build machine's packages (outside its find
# root, fmt's in the machine's multiarch folder) and searches their headers
# after mingw's own: on the include path /usr/include would shadow them.
macro(qv_find_header_only_libraries)
  if(NOT TARGET fmt::fmt-header-only)
    set(qv_where)
    if(CMAKE_CROSSCOMPILING)
      execute_process(COMMAND gcc -dumpmachine OUTPUT_VARIABLE qv_build_machine
        OUTPUT_STRIP_TRAILING_WHITESPACE)
      set(qv_where NO_CMAKE_FIND_ROOT_PATH HINTS /usr/lib/${qv_build_machine}/cmake)
    endif()
    find_package(CLI11 CONFIG REQUIRED ${qv_where})
    # fmt's version file refuses a build of another pointer width for its
    # compiled library; the header-only target does not depend on it.
    set(qv_pointer_size ${CMAKE_SIZEOF_VOID_P})
    if(CMAKE_CROSSCOMPILING)
      unset(CMAKE_SIZEOF_VOID_P)
    endif()
    find_package(fmt CONFIG REQUIRED ${qv_where})
    set(CMAKE_SIZEOF_VOID_P ${qv_pointer_size})
    find_package(nlohmann_json CONFIG REQUIRED ${qv_where})
    foreach(qv_target CLI11::CLI11 fmt::fmt-header-only nlohmann_json::nlohmann_json)
      set_target_properties(${qv_target} PROPERTIES IMPORTED_GLOBAL TRUE)
      if(CMAKE_CROSSCOMPILING)
        get_target_property(qv_dirs ${qv_target} INTERFACE_INCLUDE_DIRECTORIES)
        list(REMOVE_DUPLICATES qv_dirs)
        list(TRANSFORM qv_dirs PREPEND -idirafter)
        set_target_properties(${qv_target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ""
          INTERFACE_COMPILE_OPTIONS "${qv_dirs}")
      endif()
    endforeach()
  endif()
endmacro()

# GoogleTest: Debian's package natively; the cross build compiles Debian's
# sources with the cross compiler. Called once, from the top folder, so that
# QV_GTEST and QV_GTEST_MAIN are seen everywhere.
macro(qv_find_gtest)
  if(CMAKE_CROSSCOMPILING)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    set(QV_GTEST gtest gmock)
    set(QV_GTEST_MAIN gtest_main)
  else()
    find_package(GTest REQUIRED)
    set(QV_GTEST GTest::gtest GTest::gmock)
    set(QV_GTEST_MAIN GTest::gtest_main)
  endif()
endmacro()

# qv_add_test(<name> SOURCES <file...> [LIBRARIES <target...>] [INTERNAL]
#             [MAIN] [TIMEOUT <seconds>] [LABELS <label...>]): one test
# program and its ctest entry. INTERNAL gives it the library's own headers
# (src/); MAIN links GoogleTest's main().
function(qv_add_test name)
  cmake_parse_arguments(ARG "INTERNAL;MAIN" "TIMEOUT" "SOURCES;LIBRARIES;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} ${QV_GTEST} qv_warnings)
  if(ARG_MAIN)
    target_link_libraries(${name} PRIVATE ${QV_GTEST_MAIN})
  endif()
  if(ARG_INTERNAL)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  if(ARG_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  endif()
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()
