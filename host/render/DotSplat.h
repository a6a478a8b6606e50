// quor's own drawing of round dots into pixels, for every raster picture
// (PNG, GIF, the frames of a video).
//
// The dot model: a dot is a disc of the point size's diameter around the
// point's position, which is rounded to 1/16 of a pixel. A pixel is covered
// by the share of its 16 x 16 sample points that lie in the disc (the edge
// counts as inside), 0 to 256 of 256, and takes the dot's colour in that
// share over what lies under it, each 8-bit channel rounded to nearest. Dots
// are drawn one after another in the order given, each over the ones before,
// and only on the pixels whose centres lie in the clip rectangle.
//
// Everything is integer arithmetic once the positions are rounded, so the
// same dots give the same bytes on every machine and with every compiler.
// The coverage of every sub-pixel offset is worked out once, when the
// DotSplat is made; drawing then only blends. A DotSplat is read-only after
// construction and may draw on several threads at once.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quor {

struct Image;

// A dot to draw: its centre in 1/16 pixel (x to the right, y down, pixel
// (i, j) spanning [16i, 16i + 16) x [16j, 16j + 16)) and its colour, 0xRRGGBB.
struct SplatDot {
    std::int32_t x = 0, y = 0;
    std::uint32_t colour = 0;
};

// Pixels [x0, x1) x [y0, y1).
struct PixelRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

class DotSplat {
public:
    static constexpr int kSubpixels = 16;  // position steps a pixel, on each axis

    // diameter: in pixels, more than 0 and at most 100.
    explicit DotSplat(double diameter);

    // A position in pixels rounded to 1/16 pixel, or false when it lies
    // beyond the reach of any dot that could touch `clip` (or is not finite).
    bool place(double x, double y, const PixelRect& clip, SplatDot& dot) const noexcept;

    // Draws the dots in order onto the image, inside clip (cut to the image).
    void draw(std::span<const SplatDot> dots, Image& image, PixelRect clip) const;

    // How much of pixel (px, py) a dot at sub-pixel offset (fx, fy) of pixel
    // (0, 0) covers, 0 to 256; px and py are relative to that pixel.
    int coverage(int fx, int fy, int px, int py) const noexcept;

private:
    int reach_ = 0;  // pixels a dot reaches from its centre's pixel
    int side_ = 0;   // 2 * reach_ + 1
    std::vector<std::uint16_t> masks_;  // kSubpixels^2 masks of side_ x side_
};

}  // namespace quor
