// Drawing a plot: a picture file (PNG, SVG, PDF) or the pixels of an image,
// for animation frames. Cairo draws vector pictures and everything in a
// raster picture but its dots, in the drawing library, which the first
// picture loads (DrawingLibrary.h); the dots of a raster picture are quor's
// own (FrameDrawer.h). Sizes, colours, formats and the plot area are worked
// out here.
//
// The picture has a plot area framed by light axes with round-numbered
// ticks, the points (filled dots, coloured by their colour value on the
// style's colour map, viridis unless chosen, and drawn in order of that
// value so higher values lie on top; or one colour per series),
// optionally the polyline through them in member order, and a legend: the
// text lines given, and a colour bar or the series' names. Points outside the
// bounds are not drawn; lines are cut at the plot area's edges.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/output/ColourMap.h"
#include "host/render/PlotView.h"

namespace quor {

// "white", "black", "#rrggbb" or "#rgb"; raises UsageError otherwise.
Rgb parseColour(std::string_view text);

// The default colour map at t in [0, 1] (clamped): dark violet through blue
// and green to yellow, rising evenly in lightness.
Rgb colourmap(double t) noexcept;

struct RenderStyle {
    int width = 800, height = 800;  // pixels, kMinSide..kMaxSide
    double pointSize = 4;           // dot diameter in pixels
    bool lines = false;             // the polyline through the points
    Rgb background;
    const ColourMap* colours = &defaultColourMap();  // for the points' colour values

    static constexpr int kMinSide = 32, kMaxSide = 10000;
};

// Raises UsageError for a size or point size out of range.
void checkStyle(const RenderStyle& style);

struct Picture {
    const PlotData* data = nullptr;
    PlotBounds bounds;
    PlotRange colourRange;            // maps colour values onto the colormap
    std::vector<std::string> legend;  // text lines at the top left
    RenderStyle style;
};

// Where the plot area lies in a picture, and how data maps into it (y up).
struct PlotArea {
    double left = 0, top = 0, width = 0, height = 0;
    PlotBounds bounds;

    double px(double x) const noexcept { return left + (x - bounds.xmin) / (bounds.xmax - bounds.xmin) * width; }
    double py(double y) const noexcept { return top + (bounds.ymax - y) / (bounds.ymax - bounds.ymin) * height; }
};

PlotArea plotArea(const RenderStyle& style, const PlotBounds& bounds);

enum class PictureFormat { Png, Svg, Pdf, Gif };

// By the file's extension, ignoring case; nullopt for any other extension.
std::optional<PictureFormat> pictureFormatOf(const std::filesystem::path& file);

// The bytes of a PNG, SVG or PDF file of the picture.
std::string renderPicture(const Picture& picture, PictureFormat format);

// Opaque pixels, row by row, each 0xAARRGGBB.
struct Image {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;

    std::uint32_t at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    }
};

// The picture's pixels, as a PNG of it holds them: cairo draws the axes,
// labels, legend and lines, quor's own dot drawing the dots (DotSplat.h).
Image renderImage(const Picture& picture);
// The bytes of a PNG file of the pixels.
std::string pngFile(const Image& image);

// The same picture all drawn by cairo, dots included: how pictures were
// drawn before, kept to compare with.
Image renderImageWithCairo(const Picture& picture);

}  // namespace quor
