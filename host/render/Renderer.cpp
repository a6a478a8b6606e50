/*
 * Validates a picture's style and works out its layout, ticks and colour steps before passing them
 * to the drawing library. File output and raw pixels take the same route: check the style, build
 * the resolved drawing, then make one library call while that object is alive. The plot area comes
 * from the same layout function as the drawing, so callers that map data themselves agree with
 * what is drawn. Colour names and file extensions are parsed here without the library.
 */
#include "host/core/QuotedText.h"
#include "host/render/Renderer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "host/core/HostError.h"
#include "host/render/DrawingLibrary.h"

namespace quor {

namespace {

// Margins and text size, scaled with the picture and never more than half
// of it, so even a small picture keeps a plot area.
PictureLayout layoutOf(const RenderStyle& style) {
    const double w = style.width, h = style.height;
    PictureLayout l;
    // The shorter side decides: 800 pixels give scale 1, and 400 would give 0.5 but is held at
    // 0.75.
    l.scale = std::clamp(std::min(w, h) / 800.0, 0.75, 4.0);
    l.left = 72 * l.scale;
    l.right = 28 * l.scale;
    l.top = 60 * l.scale;
    l.bottom = 52 * l.scale;
    // At 100x100 the top and bottom margins would take 84 pixels, so everything shrinks by 50/84
    // and they take 50. The font is derived afterwards to shrink along with them.
    const double fit = std::min({1.0, 0.5 * w / (l.left + l.right), 0.5 * h / (l.top + l.bottom)});
    l.scale *= fit;
    l.left *= fit;
    l.right *= fit;
    l.top *= fit;
    l.bottom *= fit;
    l.font = 12 * l.scale;
    return l;
}

std::string pointSizeText(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// The picture with what the drawing library needs worked out: its layout,
// and the colour map at every step it may draw.
struct Resolved {
    std::array<Rgb, kColourSteps + 1> steps;
    std::vector<AxisTick> xTicks, yTicks;
    PictureDrawing drawing;

    // The drawing stores the picture's address, so the picture must outlive this object. It is
    // also given the steps before the loop below fills them, and the member order ensures they
    // exist by then.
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
            // Dividing by the step count over one more entry than that makes the first entry
            // exactly 0 and the last exactly 1, so both ends of the map are reached.
            const std::uint32_t hex = picture.style.colours->hexAt(static_cast<double>(i) / kColourSteps);
            steps[i] = {((hex >> 16) & 0xff) / 255.0, ((hex >> 8) & 0xff) / 255.0, (hex & 0xff) / 255.0};
        }
    }
    Resolved(const Resolved&) = delete;
    Resolved& operator=(const Resolved&) = delete;
};

}  // namespace

void checkStyle(const RenderStyle& style) {
    auto fits = [](int side) { return side >= RenderStyle::kMinSide && side <= RenderStyle::kMaxSide; };
    if (!fits(style.width) || !fits(style.height))
        throw UsageError("a picture is " + std::to_string(RenderStyle::kMinSide) + " to " +
                         std::to_string(RenderStyle::kMaxSide) + " pixels wide and high, not " +
                         std::to_string(style.width) + "x" + std::to_string(style.height));
    // Written as a negated range so that NaN, which fails every comparison, is rejected too.
    if (!(style.pointSize > 0 && style.pointSize <= 100))
        throw UsageError("the point size is more than 0 and at most 100 pixels, not " + pointSizeText(style.pointSize));
}

Rgb parseColour(std::string_view text) {
    if (text == "white") return {1, 1, 1};
    if (text == "black") return {0, 0, 0};
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // The length is tested first, so empty text never reaches the look at its front character, and
    // the digit loop runs only on a plausible shape.
    const bool shape = (text.size() == 7 || text.size() == 4) && text.front() == '#';
    bool digits = shape;
    for (std::size_t i = 1; digits && i < text.size(); ++i) digits = hex(text[i]) >= 0;
    if (!digits)
        throw UsageError("unknown colour " + quotedText(text) + "; expected white, black, #rrggbb or #rgb");
    // Multiplying by 17 repeats the digit: 8 becomes 136, which is 88 in hexadecimal, and f
    // becomes 255, so #fff equals white.
    if (text.size() == 4) return {hex(text[1]) * 17 / 255.0, hex(text[2]) * 17 / 255.0, hex(text[3]) * 17 / 255.0};
    return {(hex(text[1]) * 16 + hex(text[2])) / 255.0, (hex(text[3]) * 16 + hex(text[4])) / 255.0,
            (hex(text[5]) * 16 + hex(text[6])) / 255.0};
}

Rgb colourmap(double t) noexcept { return defaultColourMap().at(t); }

PlotArea plotArea(const RenderStyle& style, const PlotBounds& bounds) {
    const PictureLayout l = layoutOf(style);
    return {l.left, l.top, style.width - l.left - l.right, style.height - l.top - l.bottom, bounds};
}

std::optional<PictureFormat> pictureFormatOf(const std::filesystem::path& file) {
    // A file named just ".png" counts as having no extension and yields no format.
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".png") return PictureFormat::Png;
    if (ext == ".svg") return PictureFormat::Svg;
    if (ext == ".pdf") return PictureFormat::Pdf;
    if (ext == ".gif") return PictureFormat::Gif;
    return std::nullopt;
}

std::string renderPicture(const Picture& picture, PictureFormat format) {
    checkStyle(picture.style);
    // Refused before anything is resolved, since a GIF needs a sequence of frames and this call
    // has a single picture.
    if (format == PictureFormat::Gif) throw std::logic_error("a GIF is written frame by frame by GifWriter");
    const Resolved resolved(picture);
    return drawingLibrary().picture(resolved.drawing, format);
}

Image renderImage(const Picture& picture) {
    checkStyle(picture.style);
    const Resolved resolved(picture);
    return drawingLibrary().image(resolved.drawing);
}

}  // namespace quor
