// GIF encoding with giflib, inside the drawing library: a looping file's
// header and trailer, one frame's image block, and the median cut that
// reduces a frame with too many colours (DrawingFunctions.h).
#pragma once

#include <string>

#include "host/render/DrawingFunctions.h"

namespace quor {

std::string gifHeader(int width, int height);
std::string gifImage(const GifImageBlock& block);
std::string gifTrailer();
void gifQuantize(GifQuantizing& q);

}  // namespace quor
