# The folders of cmake/source_dirs.txt, and a check that every source file
# of a folder is built by some target.

# Sets <out_var> to the folders of cmake/source_dirs.txt, in order; with
# BELOW <folder>, to the folders below that one instead.
function(qlx_source_dirs out_var)
  cmake_parse_arguments(arg "" "BELOW" "" ${ARGN})
  file(STRINGS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/source_dirs.txt lines)
  set(dirs "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    string(REGEX REPLACE "[ \t]+" ";" words "${line}")
    list(POP_FRONT words dir)
    if(arg_BELOW)
      if(dir STREQUAL arg_BELOW)
        set(dirs ${words})
      endif()
    else()
      list(APPEND dirs ${dir})
    endif()
  endforeach()
  set(${out_var} ${dirs} PARENT_SCOPE)
endfunction()

# Fails the configuration when a file matching one of the glob patterns is
# in none of the lists given after LISTED: sources are listed by name, so
# that a file is built because someone said so, and a new one that nobody
# listed is reported here instead of silently left out. The patterns are
# searched recursively; files whose path below the tree matches the regular
# expression EXCLUDE are left to the lists of their own folder.
function(qlx_require_listed)
  cmake_parse_arguments(arg "" "EXCLUDE" "PATTERNS;LISTED" ${ARGN})
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${arg_PATTERNS})
  set(listed "")
  foreach(src IN LISTS arg_LISTED)
    get_filename_component(src "${src}" ABSOLUTE)
    list(APPEND listed ${src})
  endforeach()
  set(missing "")
  foreach(src IN LISTS found)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
    if(arg_EXCLUDE AND rel MATCHES "${arg_EXCLUDE}")
      continue()
    endif()
    if(NOT src IN_LIST listed)
      list(APPEND missing ${rel})
    endif()
  endforeach()
  if(missing)
    string(REPLACE ";" "\n  " missing "${missing}")
    message(FATAL_ERROR "source files that no target lists (add each to its list in "
      "${CMAKE_CURRENT_LIST_FILE}):\n  ${missing}")
  endif()
endfunction()
