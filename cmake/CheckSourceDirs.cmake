cmake_minimum_required(VERSION 3.25)
# cmake -DSOURCE_DIR=<tree> -P CheckSourceDirs.cmake
# .clang-tidy cannot read cmake/source_dirs.txt, so its header filter names
# the folders itself: this fails unless it names exactly those of the list
# (and include/), in the list's order.
include(${CMAKE_CURRENT_LIST_DIR}/QlxSources.cmake)
qlx_source_dirs(dirs)
list(JOIN dirs "|" joined)
set(expected "HeaderFilterRegex: '(include|${joined})/'")
file(STRINGS ${SOURCE_DIR}/.clang-tidy actual REGEX "^HeaderFilterRegex:")
if(NOT actual STREQUAL expected)
  message(FATAL_ERROR ".clang-tidy does not filter the folders of cmake/source_dirs.txt:\n"
    "  has:  ${actual}\n  want: ${expected}")
endif()
message(STATUS ".clang-tidy's header filter names the folders of cmake/source_dirs.txt")
