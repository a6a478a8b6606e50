// Drawing a plot with cairo, inside the drawing library: the picture file
// (PNG, SVG, PDF) or the pixels of a picture whose layout and colours the
// caller has worked out (DrawingFunctions.h), whole or in the layers that
// quor's own dot drawing goes between. Style and data are taken as
// given: the caller checks them.
#pragma once

#include <string>

#include "host/render/DrawingFunctions.h"

namespace quor {

std::string paintPicture(const PictureDrawing& drawing, PictureFormat format);
Image paintImage(const PictureDrawing& drawing);
void paintBackground(const PictureDrawing& drawing, Image& out);
void paintOverlay(const PictureDrawing& drawing, Image& onto);
std::string pngOf(const Image& image);

}  // namespace quor
