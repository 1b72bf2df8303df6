file(GLOB_RECURSE sources ${ROOT}/platform/* ${ROOT}/device/* ${ROOT}/filesystem/*
     ${ROOT}/deep_scan/* ${ROOT}/recovery/* ${ROOT}/tools/api/*)
foreach(f ${sources})
  file(STRINGS ${f} hits REGEX "#[ \t]*include[ \t]*[<\"](Q[A-Za-z]+|qt[a-z]*)")
  if(hits)
    message(FATAL_ERROR "Qt include in engine source ${f}: ${hits}")
  endif()
endforeach()
