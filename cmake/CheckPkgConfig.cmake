cmake_minimum_required(VERSION 3.25)
# cmake -DBUILD_DIR=<build tree> -DSCRATCH=<empty directory> -P CheckPkgConfig.cmake
# Installs the development component into a prefix, and into /usr below a
# DESTDIR as a distribution package does, and checks that the pkg-config
# file names plain directories of that prefix: pkg-config filters the
# system's include and library directories by their plain names, and a run
# path taken from libdir must not wind through "pkgconfig/..".
function(check prefix destdir)
  file(REMOVE_RECURSE "${SCRATCH}/stage")
  set(ENV{DESTDIR} "${destdir}")
  execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}" --component development
    RESULT_VARIABLE rc OUTPUT_QUIET)
  unset(ENV{DESTDIR})
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "install into ${destdir}${prefix} failed")
  endif()
  file(GLOB_RECURSE pc "${destdir}${prefix}/*/qlx_sm_queue.pc")
  if(NOT pc)
    message(FATAL_ERROR "no qlx_sm_queue.pc under ${destdir}${prefix}")
  endif()
  file(READ "${pc}" text)
  if(NOT text MATCHES "\nprefix=${prefix}\n")
    message(FATAL_ERROR "${pc} does not name the prefix ${prefix}:\n${text}")
  endif()
  if(text MATCHES "pcfiledir|/\\.\\.")
    message(FATAL_ERROR "${pc} names its directories relative to itself:\n${text}")
  endif()
endfunction()
check("${SCRATCH}/prefix" "")
check("/usr" "${SCRATCH}/stage")
file(REMOVE_RECURSE "${SCRATCH}/prefix" "${SCRATCH}/stage")
message(STATUS "the pkg-config file names plain directories of its prefix")
