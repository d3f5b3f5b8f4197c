# The project's version as the library's version text writes it, from
# project(VERSION): 1.0.5 -> QV_VERSION_TEXT "1.00.05". The version text and
# the Windows version resource both take it from here.
foreach(part MINOR PATCH)
  set(number "0${PROJECT_VERSION_${part}}")
  string(LENGTH "${number}" length)
  math(EXPR from "${length} - 2")
  string(SUBSTRING "${number}" ${from} 2 text_${part})
endforeach()
set(QV_VERSION_TEXT "${PROJECT_VERSION_MAJOR}.${text_MINOR}.${text_PATCH}")
