cmake_minimum_required(VERSION 3.25)
# cmake -DSOURCE_DIR=<tree> -P CheckRooms.cmake
# The folders are rooms over one another: support/ at the bottom (it sees
# only itself), util/ over it, config/ and log/ over util/, sdo/, queue/ and
# events/ at the top. A file may include the public headers of include/ and
# the headers of its own room and of the rooms below it, never one above:
# an include that points back up fails. tools/ and examples/ are users of
# the library and see its public headers only.
set(lower_support "")
set(lower_util "")
set(lower_config util)
set(lower_log util)
set(lower_sdo log util)
set(lower_events util)
set(lower_queue events util)
set(lower_tools "")
set(lower_examples "")
set(rooms support util config log sdo queue events tools examples)
set(internal support util config log sdo queue events)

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
