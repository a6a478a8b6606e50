# quor_add_bundle(NAME SOURCES ... [OBJECTS target ...])
# Builds a loadable plug-in bundle NAME.plugin into the build's plug-in folder.
# Symbols are hidden by default and the version script in plugin/bundle.map
# limits the exports to the bundle entry and the names the system publishes.
function(quor_add_bundle name)
  cmake_parse_arguments(ARG "" "" "SOURCES;OBJECTS" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  foreach(obj IN LISTS ARG_OBJECTS)
    target_sources(${name} PRIVATE $<TARGET_OBJECTS:${obj}>)
    target_include_directories(${name} PRIVATE $<TARGET_PROPERTY:${obj},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  target_link_libraries(${name} PRIVATE quor_platform)
  # Exported names are called directly (and inlined) inside the bundle itself.
  target_compile_options(${name} PRIVATE -fno-semantic-interposition)
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ".plugin"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY "${QUOR_BUILD_PLUGIN_DIR}"
    # The platform library sits two folders up, in the build tree as installed.
    INSTALL_RPATH "$ORIGIN/../.." BUILD_WITH_INSTALL_RPATH ON
    LINK_DEPENDS "${PROJECT_SOURCE_DIR}/plugin/bundle.map")
  target_link_options(${name} PRIVATE
    "LINKER:--version-script=${PROJECT_SOURCE_DIR}/plugin/bundle.map"
    "LINKER:--no-undefined")
  install(TARGETS ${name} LIBRARY DESTINATION "${QUOR_PLUGIN_INSTALL_DIR}")
endfunction()
