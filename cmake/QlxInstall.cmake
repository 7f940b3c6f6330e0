# Installation, in the components the Debian packages (debian/) are made of:
#   runtime      libqlx_sm_queue.so.1                      libqlx-sm-queue1
#   development  headers, libqlx_sm_queue.so, CMake and pkg-config files
#                                                          libqlx-sm-queue-dev
#   tool         qlx_smconf (and its manual page)          qlx-smconf
#   standin      libvarnex.so.7, the support-library stand-in
#                                                          libvarnex7-standin
#   standin-dev  varnex.h and libvarnex.so                 libvarnex-standin-dev
# `cmake --install` without --component installs all of them.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QLX_PUBLIC_HEADERS
  include/qlx_config.h
  include/qlx_debug_levels.h
  include/qlx_events.h
  include/qlx_log.h
  include/qlx_paths.h
  include/qlx_queue.h
  include/qlx_sdo.h
  include/qlx_sm_queue.h
  include/qlx_string.h
  include/qlx_types.h
)
qlx_require_listed(PATTERNS ${PROJECT_SOURCE_DIR}/include/*.h LISTED ${QLX_PUBLIC_HEADERS})
set(QLX_INCLUDE_SUBDIR qlx_sm_queue)

target_include_directories(qlx_sm_queue INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/${QLX_INCLUDE_SUBDIR}>)
# Callers of the library use the support library's calls (SDO sets) too.
# Installed, the package names the platform library as qlx::varnex: the
# in-tree platform's exported target, or (built against an installed
# platform library) one that the package's config file finds.
target_link_libraries(qlx_sm_queue INTERFACE $<BUILD_INTERFACE:varnex> $<INSTALL_INTERFACE:qlx::varnex>)
set(QLX_PLATFORM_EXPORTED OFF)
if(NOT QLX_PLATFORM STREQUAL "installed")
  set(QLX_PLATFORM_EXPORTED ON)
  # The stand-in's header goes where the platform's own would, not among
  # the library's headers: installed there it would shadow a real varnex.h
  # of the host for every user of the library. Its package conflicts with a
  # real one.
  target_include_directories(varnex INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
endif()
# The installed library finds the support library beside it, wherever the
# prefix is: a consumer's own run path is not searched for the library's
# dependencies. (Distribution packages, installed into the system's library
# directory, configure with CMAKE_SKIP_INSTALL_RPATH=ON.)
set_target_properties(qlx_sm_queue PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS qlx_sm_queue EXPORT qlx_sm_queueTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)
if(QLX_PLATFORM_EXPORTED)
  install(TARGETS varnex EXPORT qlx_sm_queueTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT standin NAMELINK_COMPONENT standin-dev)
  install(FILES support/varnex.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT standin-dev)
  set(QLX_PC_PLATFORM_CFLAGS "")
  set(QLX_PC_PLATFORM_LIBS "")
else()
  get_filename_component(platform_libdir ${QLX_VARNEX_LIBRARY} DIRECTORY)
  set(QLX_PC_PLATFORM_CFLAGS " -I${QLX_VARNEX_INCLUDE_DIR}")
  set(QLX_PC_PLATFORM_LIBS " -L${platform_libdir}")
endif()
install(FILES ${QLX_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${QLX_INCLUDE_SUBDIR}
  COMPONENT development)

install(EXPORT qlx_sm_queueTargets NAMESPACE qlx:: FILE qlx_sm_queueTargets.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/qlx_sm_queue COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/qlx_sm_queueConfig.cmake.in
  ${PROJECT_BINARY_DIR}/qlx_sm_queueConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/qlx_sm_queue)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qlx_sm_queueConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qlx_sm_queueConfig.cmake ${PROJECT_BINARY_DIR}/qlx_sm_queueConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/qlx_sm_queue COMPONENT development)

# The pkg-config file names the prefix it is installed into (plain paths,
# as pkg-config expects them): a system install gives -I/usr/include and
# -L/usr/lib/<multiarch>, which pkg-config leaves out as the system's own,
# and --variable=libdir gives a clean run path for a prefix install. A
# path relative to ${pcfiledir} ("<libdir>/pkgconfig/../../../include") is
# not recognised as a system directory. The prefix is the one of the
# install step (cmake --install --prefix), so it is filled in then.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  message(FATAL_ERROR "CMAKE_INSTALL_LIBDIR and CMAKE_INSTALL_INCLUDEDIR must be relative to the prefix")
endif()
set(QLX_PC_FILE ${PROJECT_BINARY_DIR}/pkgconfig/qlx_sm_queue.pc)
install(CODE "
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(QLX_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/cmake/qlx_sm_queue.pc.in\" \"${QLX_PC_FILE}\" @ONLY)"
  COMPONENT development)
install(FILES ${QLX_PC_FILE} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# ---- the operator tool (package qlx-smconf) ----------------------------
# The tool's target is defined in tools/; everything installed for it (the
# program, its manual page) belongs to COMPONENT tool.
set(QLX_TOOL_COMPONENT tool)
install(FILES ${PROJECT_SOURCE_DIR}/tools/qlx_smconf.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT ${QLX_TOOL_COMPONENT})
