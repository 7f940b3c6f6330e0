cmake_minimum_required(VERSION 3.25)
# cmake -DSOURCE_DIR=<tree> -P CheckRooms.cmake
# The folders of cmake/source_dirs.txt are rooms over one another: a file
# may include the public headers of include/ and the headers of its own
# folder and of the folders that the list names below it, never one above:
# an include that points back up fails. tools/ and examples/ are users of
# the library and see its public headers only.
include(${CMAKE_CURRENT_LIST_DIR}/QlxSources.cmake)
qlx_source_dirs(internal)
set(rooms ${internal} tools examples)
foreach(room IN LISTS internal)
  qlx_source_dirs(lower_${room} BELOW ${room})
endforeach()

set(broken "")
foreach(room IN LISTS rooms)
  file(GLOB_RECURSE files ${SOURCE_DIR}/${room}/*.cpp ${SOURCE_DIR}/${room}/*.h ${SOURCE_DIR}/${room}/*.c)
  set(allowed ${room} ${lower_${room}})
  foreach(file IN LISTS files)
    file(STRINGS ${file} includes REGEX "^#include \"[^\"]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([^\"]*)\".*" "\\1" header "${line}")
      if(NOT header MATCHES "^([a-z]+)/")
        continue()
      endif()
      set(target ${CMAKE_MATCH_1})
      if(target IN_LIST internal AND NOT target IN_LIST allowed)
        file(RELATIVE_PATH rel ${SOURCE_DIR} ${file})
        list(APPEND broken "${rel} includes ${header}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(broken)
  string(REPLACE ";" "\n  " broken "${broken}")
  message(FATAL_ERROR "includes that point up or into the library's rooms:\n  ${broken}")
endif()
message(STATUS "every include points down or into include/")
