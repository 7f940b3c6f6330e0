# Prints the tests that the last ctest run skipped, each with its reason:
# ctest itself only marks them "(Skipped)". The records are left by
# tests/common/skip_records.cpp in DIR. With CLEAR set it removes them
# instead, at the start of a run; a record it may not remove (a build tree
# shared with another user) is left, and the run goes on. With QUIET set it
# prints nothing when no test was skipped (after every ctest run, from
# CTestCustom.cmake, where ctest's own summary should stay the last word).
file(GLOB records "${DIR}/*.txt")
if(CLEAR)
  if(records)
    file(REMOVE ${records})
  endif()
  return()
endif()
list(LENGTH records count)
if(count EQUAL 0)
  if(NOT QUIET)
    message("No test was skipped.")
  endif()
  return()
endif()
set(text "Skipped tests (${count}) and why:\n")
foreach(record IN LISTS records)
  file(READ "${record}" line)
  string(APPEND text "  ${line}")
endforeach()
message("${text}")
