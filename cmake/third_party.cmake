# The Windows command's libraries, built from the sources pinned in
# third_party/<name>.pin by scripts/build-third-party into
# build/third_party/<target>/<name>-<version>/: by the configure step when
# they are missing there, else by scripts/test or by hand.
include_guard(GLOBAL)

set(qv_default_third_party_dir ${PROJECT_SOURCE_DIR}/build/third_party/${QV_MINGW_PREFIX})
set(QV_THIRD_PARTY_DIR ${qv_default_third_party_dir} CACHE PATH
  "Where scripts/build-third-party installed the Windows command's libraries")

# qv_pinned_library(<name>): the imported static library qv_pinned::<name>
# (the archive and headers its pin names), linked into the command, whose
# licence is installed beside the command as LICENSE-<name>.txt.
function(qv_pinned_library name)
  if(TARGET qv_pinned::${name})
    return()
  endif()
  set(pin ${PROJECT_SOURCE_DIR}/third_party/${name}.pin)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${pin})
  file(STRINGS ${pin} fields REGEX "^(version|library|licence)=")
  foreach(field IN LISTS fields)
    string(REGEX MATCH "^([a-z]+)=(.*)$" matched "${field}")
    set(${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  endforeach()
  set(dir ${QV_THIRD_PARTY_DIR}/${name}-${version})
  set(script ${PROJECT_SOURCE_DIR}/scripts/build-third-party)
  if(NOT EXISTS ${dir}/${library} AND QV_THIRD_PARTY_DIR STREQUAL qv_default_third_party_dir)
    # A fresh tree: the configure step builds the pinned libraries itself, once.
    message(STATUS "${name} for ${QV_MINGW_PREFIX} is not built yet: running "
      "scripts/build-third-party ${QV_MINGW_PREFIX}")
    execute_process(COMMAND ${script} ${QV_MINGW_PREFIX} RESULT_VARIABLE built)
    if(NOT built EQUAL 0)
      message(FATAL_ERROR "scripts/build-third-party ${QV_MINGW_PREFIX} failed (see above)")
    endif()
  endif()
  if(NOT EXISTS ${dir}/${library})
    message(FATAL_ERROR "quorvental command: ${name} for ${QV_MINGW_PREFIX} is missing in "
      "${dir} (scripts/build-third-party ${QV_MINGW_PREFIX} builds it)")
  endif()
  add_library(qv_pinned::${name} STATIC IMPORTED GLOBAL)
  set_target_properties(qv_pinned::${name} PROPERTIES IMPORTED_LOCATION ${dir}/${library}
    INTERFACE_INCLUDE_DIRECTORIES ${dir}/include)
  install(FILES ${dir}/share/licenses/${name}/${licence}
    DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME LICENSE-${name}.txt)
endfunction()
