/*
 * Checks a picture's style and routes it to the code that draws it. A PNG is drawn to pixels by
 * FrameDrawer and then packed by the drawing library, while SVG and PDF are resolved into a
 * drawing that the library writes directly. The style is checked before anything is drawn, so a
 * bad size raises UsageError first. Colour names, file extensions and the plot area are also
 * worked out here, without shared state.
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
#include "host/render/FrameDrawer.h"
#include "host/render/ResolvedPicture.h"

namespace quor {

namespace {

std::string pointSizeText(double v) {
    // Unlike std::to_string, %g drops trailing zeros, so 0.5 reads "0.5" and not "0.500000".
    char buf[40];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

}  // namespace

void checkStyle(const RenderStyle& style) {
    auto fits = [](int side) { return side >= RenderStyle::kMinSide && side <= RenderStyle::kMaxSide; };
    if (!fits(style.width) || !fits(style.height))
        throw UsageError("a picture is " + std::to_string(RenderStyle::kMinSide) + " to " +
                         std::to_string(RenderStyle::kMaxSide) + " pixels wide and high, not " +
                         std::to_string(style.width) + "x" + std::to_string(style.height));
    // Stated as the accepted range and negated, so that NaN is refused too.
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
    // The size is tested first because front() on empty text is undefined.
    const bool shape = (text.size() == 7 || text.size() == 4) && text.front() == '#';
    bool digits = shape;
    for (std::size_t i = 1; digits && i < text.size(); ++i) digits = hex(text[i]) >= 0;
    if (!digits)
        throw UsageError("unknown colour " + quotedText(text) + "; expected white, black, #rrggbb or #rgb");
    // Times 17 repeats a hex digit: 8 becomes 136, which is 0x88, so #f80 gives the same colour as
    // #ff8800.
    if (text.size() == 4) return {hex(text[1]) * 17 / 255.0, hex(text[2]) * 17 / 255.0, hex(text[3]) * 17 / 255.0};
    return {(hex(text[1]) * 16 + hex(text[2])) / 255.0, (hex(text[3]) * 16 + hex(text[4])) / 255.0,
            (hex(text[5]) * 16 + hex(text[6])) / 255.0};
}

Rgb colourmap(double t) noexcept { return defaultColourMap().at(t); }

PlotArea plotArea(const RenderStyle& style, const PlotBounds& bounds) {
    const PictureLayout l = detail::layoutOf(style);
    return {l.left, l.top, style.width - l.left - l.right, style.height - l.top - l.bottom, bounds};
}

std::optional<PictureFormat> pictureFormatOf(const std::filesystem::path& file) {
    // The extension includes its dot; a name without one gives an empty string and so nullopt.
    std::string ext = file.extension().string();
    // tolower is undefined for negative values other than EOF, hence the unsigned char.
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
    if (format == PictureFormat::Gif) throw std::logic_error("a GIF is written frame by frame by GifWriter");
    if (format == PictureFormat::Png) return drawingLibrary().png(renderImage(picture));
    // Kept in a named local because its drawing is used until the library call returns.
    const detail::Resolved resolved(picture);
    return drawingLibrary().picture(resolved.drawing, format);
}

Image renderImage(const Picture& picture) {
    checkStyle(picture.style);
    FrameDrawer drawer(picture.style);
    return std::move(*drawer.draw(picture));
}

std::string pngFile(const Image& image) { return drawingLibrary().png(image); }

Image renderImageWithCairo(const Picture& picture) {
    checkStyle(picture.style);
    const detail::Resolved resolved(picture);
    return drawingLibrary().image(resolved.drawing);
}

}  // namespace quor
