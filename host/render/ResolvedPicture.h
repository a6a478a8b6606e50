// A picture with what drawing it needs worked out: its layout, its ticks and
// the colour map at every step it may draw. Internal to host/render.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "host/render/DrawingFunctions.h"
#include "host/render/Renderer.h"

namespace quor::detail {

// Margins and text size, scaled with the picture and never more than half
// of it, so even a small picture keeps a plot area.
inline PictureLayout layoutOf(const RenderStyle& style) {
    const double w = style.width, h = style.height;
    PictureLayout l;
    l.scale = std::clamp(std::min(w, h) / 800.0, 0.75, 4.0);
    l.left = 72 * l.scale;
    l.right = 28 * l.scale;
    l.top = 60 * l.scale;
    l.bottom = 52 * l.scale;
    const double fit = std::min({1.0, 0.5 * w / (l.left + l.right), 0.5 * h / (l.top + l.bottom)});
    l.scale *= fit;
    l.left *= fit;
    l.right *= fit;
    l.top *= fit;
    l.bottom *= fit;
    l.font = 12 * l.scale;
    return l;
}

// The picture with what the drawing library needs worked out: its layout,
// and the colour map at every step it may draw.
struct Resolved {
    std::array<Rgb, kColourSteps + 1> steps;
    std::array<std::uint32_t, kColourSteps + 1> hexSteps;  // the same as 0xRRGGBB
    std::vector<AxisTick> xTicks, yTicks;
    PictureDrawing drawing;

    explicit Resolved(const Picture& picture) : drawing{&picture, layoutOf(picture.style), {}, steps, {}, {}} {
        if (picture.data == nullptr) throw std::logic_error("a picture needs plot data");
        drawing.area = plotArea(picture.style, picture.bounds);
        xTicks = axisTicks(drawing.area.bounds.xmin, drawing.area.bounds.xmax);
        yTicks = axisTicks(drawing.area.bounds.ymin, drawing.area.bounds.ymax);
        drawing.xTicks = xTicks;
        drawing.yTicks = yTicks;
        // Rounded to 8-bit channels as PLY colours are: cairo takes k / 255
        // to the byte k, so pictures show the map's colours exactly.
        for (std::size_t i = 0; i <= kColourSteps; ++i) {
            const std::uint32_t hex = picture.style.colours->hexAt(static_cast<double>(i) / kColourSteps);
            hexSteps[i] = hex;
            steps[i] = {((hex >> 16) & 0xff) / 255.0, ((hex >> 8) & 0xff) / 255.0, (hex & 0xff) / 255.0};
        }
    }
    Resolved(const Resolved&) = delete;
    Resolved& operator=(const Resolved&) = delete;
};

}  // namespace quor::detail
