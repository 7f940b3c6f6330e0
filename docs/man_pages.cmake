# cmake -DMAN_DIR=<doxygen's man/man3> -DSED=<sed> -DSCRIPT=<man_pages.sed> -P man_pages.cmake
# Mends Doxygen's troff where it would print wrong (man_pages.sed says how).
file(GLOB pages "${MAN_DIR}/*.3")
if(pages)
  execute_process(COMMAND "${SED}" -i -f "${SCRIPT}" ${pages} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "sed could not mend the manual pages")
  endif()
endif()
