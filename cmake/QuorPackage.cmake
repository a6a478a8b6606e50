# The SDK as installed: a CMake package (find_package(quor CONFIG)) with the
# exported targets (quor::platform, quor::structure, quor::quor, ...) plus
# quor_add_bundle(), and a pkg-config module quor.pc. Both are relocatable:
# they find the prefix from where they are installed.
include(CMakePackageConfigHelpers)

set(QUOR_CMAKE_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/quor")

install(EXPORT quorTargets NAMESPACE quor:: FILE quorTargets.cmake DESTINATION "${QUOR_CMAKE_INSTALL_DIR}")

configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/quorConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/cmake/quorConfig.cmake"
  INSTALL_DESTINATION "${QUOR_CMAKE_INSTALL_DIR}"
  PATH_VARS QUOR_PLUGIN_INSTALL_DIR)
# 0.x releases may change the SDK between minor versions.
write_basic_package_version_file("${PROJECT_BINARY_DIR}/cmake/quorConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMinorVersion)
install(FILES "${PROJECT_BINARY_DIR}/cmake/quorConfig.cmake" "${PROJECT_BINARY_DIR}/cmake/quorConfigVersion.cmake"
  DESTINATION "${QUOR_CMAKE_INSTALL_DIR}")

# quor.pc names its prefix relative to its own folder.
file(RELATIVE_PATH QUOR_PC_PREFIX_FROM_PCDIR "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" QUOR_PC_PREFIX_FROM_PCDIR "${QUOR_PC_PREFIX_FROM_PCDIR}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/quor.pc.in" "${PROJECT_BINARY_DIR}/cmake/quor.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/cmake/quor.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
