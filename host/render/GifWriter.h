// An animated GIF, built frame by frame in memory and looping for ever.
//
// Each frame is first reduced to a palette of its own (`reduce`), then
// encoded against the frame before it (`encode`), both free to run on any
// thread, and appended in order. The first
// frame is stored whole; every later one only as the rectangle that changed
// since the frame before it, with the pixels that did not change left
// transparent, so a viewer shows exactly the reduced frames.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/render/Renderer.h"

namespace quor {

// A frame as a GIF stores it: an index per pixel into at most 255 colours
// (0xRRGGBB); index 255 is kept for transparency.
struct GifFrame {
    int width = 0, height = 0;
    std::vector<std::uint8_t> indices;
    std::vector<std::uint32_t> palette;

    std::uint32_t colourAt(std::size_t pixel) const { return palette[indices[pixel]]; }
};

class GifWriter {
public:
    // Frames of width x height, shown at fps (at most 50: a GIF counts in
    // hundredths and viewers slow anything faster than two of them). The
    // encoding is giflib's, in the drawing library.
    GifWriter(int width, int height, double fps);

    // The frame delay in hundredths of a second for fps.
    static int delayFor(double fps) noexcept;

    // The frame's palette and indices. A frame of at most 255 colours keeps
    // them exactly; otherwise its most frequent colour (the background) stays
    // exact and the rest is reduced by median cut.
    static GifFrame reduce(const Image& frame);
    // The reduction of a frame of more than 255 colours: common, its most
    // frequent colour, exact in the last slot, the rest by median cut.
    static GifFrame medianCut(const Image& frame, std::uint32_t common);

    // The frame's blocks as the file stores them after `previous` (null for
    // the first frame): the rectangle that changed, with transparency.
    // Reads nothing but the writer's size and delay, so frames may be
    // encoded on any thread.
    std::string encode(const GifFrame* previous, const GifFrame& frame) const;
    // Appends encoded frames in order; each must have been encoded after
    // the one appended before it.
    void addEncoded(std::string_view blocks);

    // Encodes the frame after the last one added, and appends it.
    void addFrame(const GifFrame& frame);
    void addFrame(const Image& frame) { addFrame(reduce(frame)); }
    // The bytes of the whole file; no frames can follow.
    std::string finish();

private:
    std::string bytes_;
    bool finished_ = false;
    int width_, height_, delay_;
    // The last frame added through addFrame.
    std::optional<GifFrame> last_;
};

}  // namespace quor
