# The layer check's own test: a copy of the tree under ROOT must pass it, and
# the same copy with one planted include must fail it, naming the planted file.
#   cmake -DROOT=<tree> -DWORK=<scratch folder> -P check_layers_planted.cmake

cmake_minimum_required(VERSION 3.25)

if(NOT ROOT OR NOT WORK)
  message(FATAL_ERROR "check_layers_planted: ROOT and WORK must be set")
endif()
set(check ${CMAKE_CURRENT_LIST_DIR}/check_layers.cmake)

file(REMOVE_RECURSE ${WORK})
foreach(dir platform tools device filesystem deep_scan recovery session ui app)
  if(IS_DIRECTORY ${ROOT}/${dir})
    file(COPY ${ROOT}/${dir} DESTINATION ${WORK})
  endif()
endforeach()

# Runs the check over the copy with `text` planted as `file` (none when empty);
# `expect` is PASS or FAIL.
function(plant name file text expect)
  if(file)
    file(WRITE ${WORK}/${file} "${text}\n")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK} -P ${check}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(file)
    file(REMOVE ${WORK}/${file})
  endif()
  if(expect STREQUAL "PASS" AND NOT rc EQUAL 0)
    message(FATAL_ERROR "${name}: the check failed where it should pass:\n${err}")
  endif()
  if(expect STREQUAL "FAIL")
    if(rc EQUAL 0)
      message(FATAL_ERROR "${name}: the check passed over a planted ${file}")
    endif()
    string(FIND "${err}" "${file}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${name}: the check failed without naming ${file}:\n${err}")
    endif()
  endif()
  message(STATUS "${name}: ${expect} as expected")
endfunction()

plant("the tree as it is" "" "" PASS)
plant("an upward include from device" device/zz_planted.cpp
      "#include \"deep_scan/searchmachine.h\"" FAIL)
plant("the saved-scan store from filesystem" filesystem/zz_planted.h
      "#include \"recovery/rsdata.h\"" FAIL)
plant("a window folder from tools/api" tools/api/zz_planted.h
      "#include \"ui/resultview.h\"" FAIL)
plant("the pages' logic from recovery" recovery/zz_planted.cpp
      "#include \"session/pagelogic.h\"" FAIL)
plant("Qt in session" session/zz_planted.cpp
      "#include <QString>" FAIL)
plant("Qt in the engine, quoted" deep_scan/zz_planted.cpp
      "#  include \"QtCore/qglobal.h\"" FAIL)
plant("the exception taken by another file" device/zz_planted.cpp
      "#include \"filesystem/fatbootsector.h\"" FAIL)
plant("a path climbing out of its folder" filesystem/zz_planted.cpp
      "#include \"../recovery/rsdata.h\"" FAIL)
plant("a source folder with no floor" widgets/zz_planted.cpp
      "#include \"device/database.h\"" FAIL)
plant("the application from a control" tools/rulerbar/zz_planted.cpp
      "#include \"app/mainwindow.h\"" FAIL)
plant("a window on the engine and Qt" ui/zz_planted.cpp
      "#include <QWidget>\n#include \"session/pagelogic.h\"\n#include \"tools/rulerbar/ruler.h\"\n#include \"filesystem/node.h\"" PASS)
