# Runs the program with no display of any kind: it must fail with one line
# that says so, not with the platform plugin's failure.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM ${PROGRAM}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  TIMEOUT 30)
if(result EQUAL 0)
  message(FATAL_ERROR "started without a display and exited with 0")
endif()
string(STRIP "${out}${err}" said)
string(REGEX MATCHALL "\n" breaks "${said}")
list(LENGTH breaks lines)
if(NOT said MATCHES "display" OR lines GREATER 0)
  message(FATAL_ERROR "expected one line about the display, got (${result}):\n${said}")
endif()
