// What the drawing library offers the rest of quor: one table of functions,
// reached through a single C entry whose name carries the table's version.
//
// The drawing library (libquor_drawing.so) is the only part of quor that
// calls cairo and giflib. It is loaded on first use (DrawingLibrary.h), so a
// command that draws nothing never loads them. Only plain data crosses: a
// picture with its layout and colours already worked out, pixels, palettes
// and bytes. The library links nothing of quor, so it holds no state of the
// host; errors come back as std::runtime_error or std::logic_error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "host/output/ColourMap.h"
#include "host/render/DotColours.h"
#include "host/render/Renderer.h"

namespace quor {

// Margins and text size of a picture, in pixels.
struct PictureLayout {
    double scale = 1, font = 12, left = 0, right = 0, top = 0, bottom = 0;
};

// A picture as the drawing library takes it.
struct PictureDrawing {
    const Picture* picture = nullptr;  // with its data
    PictureLayout layout;
    PlotArea area;
    // The style's colour map at i / kColourSteps, for i = 0 .. kColourSteps.
    std::span<const Rgb, kColourSteps + 1> steps;
    // The ticks of the axes over the area's bounds, labels worked out.
    std::span<const AxisTick> xTicks, yTicks;
};

// One frame's image block of a GIF: a rectangle of palette indices.
struct GifImageBlock {
    int screenWidth = 0, screenHeight = 0;  // of the whole file
    int left = 0, top = 0, width = 0, height = 0;
    int delay = 0;                           // hundredths of a second
    int transparent = -1;                    // the transparent index, or -1 for none
    std::span<const std::uint32_t> palette;  // 0xRRGGBB, at most 256
    std::span<const std::uint8_t> indices;   // width x height, row by row
};

// Median cut of an image's pixels: channels in, indices and palette out.
struct GifQuantizing {
    int width = 0, height = 0;
    std::uint8_t *red = nullptr, *green = nullptr, *blue = nullptr;  // width x height each
    std::uint8_t* indices = nullptr;                                 // width x height, written
    int colours = 0;                                                 // at most this many; on return, how many were made
    std::uint32_t palette[256] = {};                                 // 0xRRGGBB, written
};

struct DrawingFunctions {
    std::uint32_t version;  // kDrawingVersion
    // The bytes of an SVG or PDF file, or of a PNG file all drawn by cairo.
    std::string (*picture)(const PictureDrawing& drawing, PictureFormat format);
    // The whole picture drawn by cairo, dots included.
    Image (*image)(const PictureDrawing& drawing);
    // The parts of a picture that stay the same from frame to frame: the
    // background, axes, labels, colour bar or series key; no dots, lines or
    // legend lines. `out` is resized to the picture's size.
    void (*background)(const PictureDrawing& drawing, Image& out);
    // The polyline and the legend lines, drawn onto a picture's background.
    void (*overlay)(const PictureDrawing& drawing, Image& onto);
    // The bytes of a PNG file of the pixels.
    std::string (*png)(const Image& image);
    // A looping GIF's header (screen of width x height), one image block
    // with its graphics control, and the trailer.
    std::string (*gifHeader)(int width, int height);
    std::string (*gifImage)(const GifImageBlock& block);
    std::string (*gifTrailer)();
    // Safe to call from several threads at once.
    void (*gifQuantize)(GifQuantizing& q);
};

inline constexpr std::uint32_t kDrawingVersion = 3;
inline constexpr char kDrawingEntry[] = "quor_drawing_functions_3";

}  // namespace quor

// The drawing library's one exported symbol, named by kDrawingEntry.
extern "C" const quor::DrawingFunctions* quor_drawing_functions_3();
