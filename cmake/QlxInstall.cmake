# Installation: both shared libraries with their sonames and links, the
# headers under include/qlx_sm_queue/, a pkg-config file, a CMake package
# (namespace qlx::) and a Debian package through CPack.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QLX_PUBLIC_HEADERS
  include/qlx_sm_queue.h include/qlx_types.h include/qlx_string.h include/qlx_log.h
  include/qlx_sdo.h include/qlx_queue.h include/qlx_events.h include/qlx_config.h
  support/varnex.h)
set(QLX_INCLUDE_SUBDIR qlx_sm_queue)

target_include_directories(qlx_sm_queue INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/${QLX_INCLUDE_SUBDIR}>)
target_include_directories(varnex INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/${QLX_INCLUDE_SUBDIR}>)
# Callers of the library use the support library's calls (SDO sets) too.
target_link_libraries(qlx_sm_queue INTERFACE varnex)
# The installed library finds the support library beside it, wherever the
# prefix is: a consumer's own run path is not searched for the library's
# dependencies. (Distribution packages, installed into the system's library
# directory, configure with CMAKE_SKIP_INSTALL_RPATH=ON.)
set_target_properties(qlx_sm_queue PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS varnex qlx_sm_queue EXPORT qlx_sm_queueTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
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

configure_file(${PROJECT_SOURCE_DIR}/cmake/qlx_sm_queue.pc.in ${PROJECT_BINARY_DIR}/qlx_sm_queue.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qlx_sm_queue.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT development)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME libqlx-sm-queue)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "storage-management team <storage@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Shared utility library of the storage-management service")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
include(CPack)
