// An animated GIF, built frame by frame in memory and looping for ever.
//
// Each frame is first reduced to a palette of its own (`reduce`, a pure
// function that may run on any thread), then appended in order. The first
// frame is stored whole; every later one only as the rectangle that changed
// since the frame before it, with the pixels that did not change left
// transparent, so a viewer shows exactly the reduced frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/render/Renderer.h"

struct GifFileType;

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
    // hundredths and viewers slow anything faster than two of them).
    GifWriter(int width, int height, double fps);
    ~GifWriter();
    GifWriter(const GifWriter&) = delete;
    GifWriter& operator=(const GifWriter&) = delete;

    // The frame delay in hundredths of a second for fps.
    static int delayFor(double fps) noexcept;

    // The frame's palette and indices. A frame of at most 255 colours keeps
    // them exactly; otherwise its most frequent colour (the background) stays
    // exact and the rest is reduced by median cut.
    static GifFrame reduce(const Image& frame);

    void addFrame(const GifFrame& frame);
    void addFrame(const Image& frame) { addFrame(reduce(frame)); }
    // The bytes of the whole file; no frames can follow.
    std::string finish();

private:
    std::string bytes_;
    GifFileType* gif_ = nullptr;
    int width_, height_, delay_;
    // What a viewer shows after the last frame: one colour per pixel.
    std::vector<std::uint32_t> shown_;
};

}  // namespace quor
