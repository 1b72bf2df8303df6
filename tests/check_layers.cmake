# The floors of docs/ARCHITECTURE.md, checked over the sources under ROOT:
#   cmake -DROOT=<tree> -P check_layers.cmake
# Every source folder has a floor; a file includes only its own floor and the
# floors below it (the table below), and Qt only in the window folders. Tests,
# benchmarks, fuzz targets and build folders stand above everything and are
# not read.

cmake_minimum_required(VERSION 3.25)

if(NOT ROOT)
  message(FATAL_ERROR "check_layers: ROOT is not set")
endif()
get_filename_component(ROOT "${ROOT}" ABSOLUTE)

# What each floor may include, by path prefix. The engine floors come first,
# lowest first; the window folders sit on top in the same way.
set(engine_floors platform/ tools/api/ device/ filesystem/ deep_scan/ recovery/ session/)
set(allow_platform   platform/)
set(allow_tools_api  platform/ tools/api/)
set(allow_device     platform/ tools/api/ device/)
set(allow_filesystem platform/ tools/api/ device/ filesystem/)
set(allow_deep_scan  platform/ tools/api/ device/ filesystem/ deep_scan/)
set(allow_recovery   platform/ tools/api/ device/ filesystem/ deep_scan/ recovery/)
set(allow_session    ${engine_floors})
# The controls of tools/ and ui/ are one floor: the design's list views and
# list header, folder trees and owner-drawn tree lean on each other across the
# two folders.
set(allow_controls   ${engine_floors} tools/ ui/)
set(allow_app        ${engine_floors} tools/ ui/ app/)
set(window_floors controls app)

# The one written exception: the volume probes of device/ (of basic
# partitions and of dynamic volumes) read boot sectors and labels through the
# readers of filesystem/.
set(exceptions
  device/volumeprobe.cpp:filesystem/fatbootsector.h
  device/volumeprobe.cpp:filesystem/ntfsbootsector.h
  device/volumeprobe.cpp:filesystem/volumelabelreader.h
  device/ldmassembly.cpp:filesystem/fatbootsector.h
  device/ldmassembly.cpp:filesystem/ntfsbootsector.h)

# Top-level folders that hold no product code.
set(skipped_folders tests bench fuzz docs scripts res)

# Prints the floor of a path relative to ROOT into `out` ("" for none).
function(floor_of path out)
  if(path MATCHES "^tools/api/")
    set(floor tools_api)
  elseif(path MATCHES "^(tools/[^/]+|ui)/")
    set(floor controls)
  elseif(path MATCHES "^(platform|device|filesystem|deep_scan|recovery|session|app)/")
    set(floor ${CMAKE_MATCH_1})
  else()
    set(floor "")
  endif()
  set(${out} ${floor} PARENT_SCOPE)
endfunction()

set(project_roots platform tools device filesystem deep_scan recovery session ui app)
set(violations "")
file(GLOB top RELATIVE ${ROOT} ${ROOT}/*)
list(SORT top)
foreach(dir ${top})
  if(NOT IS_DIRECTORY ${ROOT}/${dir} OR dir MATCHES "^(\\.|build)" OR dir IN_LIST skipped_folders)
    continue()
  endif()
  file(GLOB_RECURSE files RELATIVE ${ROOT}
       ${ROOT}/${dir}/*.h ${ROOT}/${dir}/*.hpp ${ROOT}/${dir}/*.cpp ${ROOT}/${dir}/*.cc)
  list(SORT files)
  foreach(f ${files})
    floor_of(${f} floor)
    if(floor STREQUAL "")
      list(APPEND violations "${f}: its folder has no floor (add it to tests/check_layers.cmake and docs/ARCHITECTURE.md)")
      continue()
    endif()
    file(STRINGS ${ROOT}/${f} lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line ${lines})
      if(NOT line MATCHES "include[ \t]*[<\"]([^>\"]+)[>\"]")
        continue()
      endif()
      set(inc ${CMAKE_MATCH_1})
      # Qt: <QWidget>, <QtCore/...>, <qglobal.h> and the like.
      if(inc MATCHES "^(Q[A-Za-z]+|qt[a-z]*)" AND NOT floor IN_LIST window_floors)
        list(APPEND violations "${f}: Qt include <${inc}> outside the window folders")
        continue()
      endif()
      if(inc MATCHES "^\\.")
        list(APPEND violations "${f}: include \"${inc}\" by a relative path; name it from the root")
        continue()
      endif()
      # Only paths into the project's own folders are checked; a bare name is
      # the including file's own folder, anything else a system header.
      string(REGEX MATCH "^[^/]+" first "${inc}")
      if(NOT inc MATCHES "/" OR NOT first IN_LIST project_roots)
        continue()
      endif()
      set(allowed FALSE)
      foreach(prefix ${allow_${floor}})
        string(LENGTH ${prefix} n)
        string(SUBSTRING "${inc}" 0 ${n} head)
        if(head STREQUAL prefix)
          set(allowed TRUE)
          break()
        endif()
      endforeach()
      if(NOT allowed AND "${f}:${inc}" IN_LIST exceptions)
        set(allowed TRUE)
      endif()
      if(NOT allowed)
        list(APPEND violations "${f}: includes \"${inc}\", which is not on its floor or below")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  list(LENGTH violations count)
  string(REPLACE ";" "\n  " text "${violations}")
  message(FATAL_ERROR "${count} include(s) break the floors of docs/ARCHITECTURE.md:\n  ${text}")
endif()
message(STATUS "Floors hold under ${ROOT}")
