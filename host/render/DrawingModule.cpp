// The drawing library's entry: the table of its functions.
#include "host/render/CairoPainter.h"
#include "host/render/DrawingFunctions.h"
#include "host/render/GifEncoding.h"

extern "C" __attribute__((visibility("default"))) const quor::DrawingFunctions* quor_drawing_functions_3() {
    // The entries are matched to the fields of DrawingFunctions by position. paintBackground and
    // paintOverlay share a signature, so swapping them would still compile. The table is static,
    // so the returned pointer outlasts the call.
    static const quor::DrawingFunctions functions{quor::kDrawingVersion, quor::paintPicture,    quor::paintImage,
                                                  quor::paintBackground, quor::paintOverlay, quor::pngOf,
                                                  quor::gifHeader,       quor::gifImage,     quor::gifTrailer,
                                                  quor::gifQuantize};
    return &functions;
}
