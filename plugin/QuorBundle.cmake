# quor_add_bundle(NAME SOURCES ... [OBJECTS target ...])
# Builds a loadable plug-in bundle NAME.plugin. Symbols are hidden by default
# and the version script bundle.map beside this file limits the exports to the
# bundle entry and the names the system publishes.
#
# Works in quor's own build and from an installed quor (find_package(quor)):
# in quor's build the bundle goes to the build's plug-in folder; elsewhere to
# QUOR_BUILD_PLUGIN_DIR if set, else <build>/plugins, a folder that
# QUOR_PLUGIN_PATH can name. It installs to QUOR_PLUGIN_INSTALL_DIR: from an
# installed quor, by default that quor's own plug-in folder (whatever the
# install prefix), where it loads the bundle without a path; in quor's build,
# lib/quor/plugins below the prefix. The folder is two below the platform
# library, which the bundle's RUNPATH names.
set(QUOR_BUNDLE_VERSION_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/bundle.map")

function(quor_add_bundle name)
  cmake_parse_arguments(ARG "" "" "SOURCES;OBJECTS" ${ARGN})
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "quor_add_bundle(${name}): no SOURCES given")
  endif()
  add_library(${name} MODULE ${ARG_SOURCES})
  foreach(obj IN LISTS ARG_OBJECTS)
    target_sources(${name} PRIVATE $<TARGET_OBJECTS:${obj}>)
    target_include_directories(${name} PRIVATE $<TARGET_PROPERTY:${obj},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  target_link_libraries(${name} PRIVATE quor::platform)
  target_compile_features(${name} PRIVATE cxx_std_20)
  # Exported names are called directly (and inlined) inside the bundle itself.
  target_compile_options(${name} PRIVATE -fno-semantic-interposition)

  set(output_dir "${QUOR_BUILD_PLUGIN_DIR}")
  if(NOT output_dir)
    set(output_dir "${CMAKE_BINARY_DIR}/plugins")
  endif()
  set(install_dir "${QUOR_PLUGIN_INSTALL_DIR}")
  if(NOT install_dir)
    include(GNUInstallDirs)
    set(install_dir "${CMAKE_INSTALL_LIBDIR}/quor/plugins")
  endif()
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ".plugin"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY "${output_dir}"
    # The platform library sits two folders up once installed.
    INSTALL_RPATH "$ORIGIN/../.."
    LINK_DEPENDS "${QUOR_BUNDLE_VERSION_SCRIPT}")
  # quor's build tree mirrors the installed layout, so the same RUNPATH serves both.
  get_target_property(platform_imported quor::platform IMPORTED)
  if(NOT platform_imported)
    set_target_properties(${name} PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
  endif()
  target_link_options(${name} PRIVATE
    "LINKER:--version-script=${QUOR_BUNDLE_VERSION_SCRIPT}"
    "LINKER:--no-undefined")
  install(TARGETS ${name} LIBRARY DESTINATION "${install_dir}")
endfunction()
