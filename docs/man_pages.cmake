# cmake -DMAN_DIR=<doxygen's man/man3> -P man_pages.cmake
# Doxygen writes the one-line summaries of a page as arguments of the .RI
# macro, where troff reads a backslash twice: the "\\n" it writes for the
# text "\n" would print as a number register ("0"). In those lines a
# printed backslash is written \e, which means the backslash there.
file(GLOB pages "${MAN_DIR}/*.3")
foreach(page IN LISTS pages)
  file(STRINGS "${page}" lines)
  set(text "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^\\.RI \"")
      string(REPLACE "\\\\" "\\e" line "${line}")
    endif()
    string(APPEND text "${line}\n")
  endforeach()
  file(WRITE "${page}" "${text}")
endforeach()
