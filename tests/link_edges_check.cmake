# Fails when a library's sources include a folder of src/ that the library
# does not link directly, or when it links a library of src/ whose folder it
# never includes. Run as: cmake -DSRC=<src dir> -DEDGES=<file> -P this file.
#
# EDGES holds one line per library: "<folder> <linked folder>;<linked folder>…",
# written at configure time from each kestrova_<folder> target's link list.

cmake_minimum_required(VERSION 3.25)

if(NOT SRC OR NOT EDGES)
  message(FATAL_ERROR "usage: cmake -DSRC=<src> -DEDGES=<file> -P link_edges_check.cmake")
endif()

file(STRINGS ${EDGES} edge_lines)
set(failures "")
foreach(line IN LISTS edge_lines)
  string(REPLACE " " ";" parts "${line}")
  list(POP_FRONT parts folder)
  set(linked "${parts}")
  string(REPLACE "," ";" linked "${linked}")

  file(GLOB_RECURSE sources ${SRC}/${folder}/*.h ${SRC}/${folder}/*.cc)
  set(included "")
  foreach(source IN LISTS sources)
    file(STRINGS ${source} includes REGEX "^#include \"[a-z_]+/")
    foreach(inc IN LISTS includes)
      string(REGEX REPLACE "^#include \"([a-z_]+)/.*" "\\1" other "${inc}")
      if(other STREQUAL folder OR NOT IS_DIRECTORY ${SRC}/${other})
        continue()
      endif()
      list(APPEND included ${other})
      if(NOT other IN_LIST linked)
        file(RELATIVE_PATH where ${SRC} ${source})
        list(APPEND failures "${where} includes ${other}/ but kestrova_${folder} does not link kestrova_${other}")
      endif()
    endforeach()
  endforeach()

  foreach(other IN LISTS linked)
    if(NOT other IN_LIST included)
      list(APPEND failures "kestrova_${folder} links kestrova_${other} but includes nothing from ${other}/")
    endif()
  endforeach()
endforeach()

if(failures)
  list(REMOVE_DUPLICATES failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "link edges differ from include edges:\n  ${text}")
endif()
list(LENGTH edge_lines count)
message(STATUS "link edges equal include edges in ${count} libraries")
