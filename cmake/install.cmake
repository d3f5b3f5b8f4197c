# Headers, library, CMake package (quorvental::quorvental) and pkg-config file.
include(CMakePackageConfigHelpers)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/quorvental
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS quorvental EXPORT quorvental-targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(WIN32)
  # The import library for Microsoft's linkers, beside GNU ld's libquorvental.dll.a.
  install(FILES $<TARGET_FILE_DIR:quorvental>/quorvental.lib
    DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
install(EXPORT quorvental-targets NAMESPACE quorvental::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/quorvental)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/quorvental-config.cmake.in
  ${PROJECT_BINARY_DIR}/quorvental-config.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/quorvental)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/quorvental-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/quorvental-config.cmake
  ${PROJECT_BINARY_DIR}/quorvental-config-version.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/quorvental)

# The .pc file finds its prefix from its own folder, so the package can be
# installed with --prefix or moved after installation.
file(RELATIVE_PATH QV_PC_PREFIX_FROM_PCDIR
  ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" QV_PC_PREFIX_FROM_PCDIR "${QV_PC_PREFIX_FROM_PCDIR}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/quorvental.pc.in
  ${PROJECT_BINARY_DIR}/quorvental.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quorvental.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The Windows package: `cpack --preset win32` after both Windows builds makes
# quorvental-<version>-windows.zip of everything installed above (the HTML
# reference of docs/ included), the 32-bit build in x86/ and the 64-bit one
# (QV_WIN64_BUILD_DIR, build/win64 of the preset win64) in x64/, with a README
# for Windows hosts at its top.
if(WIN32)
  # README.txt is docs/windows-package.md with Windows line ends, for Notepad.
  configure_file(${PROJECT_SOURCE_DIR}/docs/windows-package.md ${PROJECT_BINARY_DIR}/README.txt
    @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION . COMPONENT readme
    EXCLUDE_FROM_ALL)
  set(QV_WIN64_BUILD_DIR ${PROJECT_SOURCE_DIR}/build/win64 CACHE PATH
    "The 64-bit Windows build that the ZIP of the 32-bit one holds in x64/")
  set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};quorvental;Unspecified;/x86"
    "${QV_WIN64_BUILD_DIR};quorvental;Unspecified;/x64"
    "${PROJECT_BINARY_DIR};quorvental;readme;/")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME quorvental)
  set(CPACK_PACKAGE_FILE_NAME quorvental-${PROJECT_VERSION}-windows)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_STRIP_FILES ON)  # the debug information stays in the build tree
  set(CPACK_VERBATIM_VARIABLES ON)
  include(CPack)
endif()
