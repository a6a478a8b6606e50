# Pictures: plot views, drawing with cairo, animated GIFs with giflib.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QUOR_CAIRO REQUIRED IMPORTED_TARGET cairo)
find_package(GIF 5 REQUIRED)

target_sources(quor_host PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/PlotView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Renderer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GifWriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FramePattern.cpp)
target_link_libraries(quor_host PUBLIC PkgConfig::QUOR_CAIRO GIF::GIF)
