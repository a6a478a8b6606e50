// An animated GIF, built frame by frame in memory and looping for ever.
// Each frame is reduced to its own palette of up to 256 colours (median cut)
// and shown for a whole number of hundredths of a second.
#pragma once

#include <string>

#include "host/render/Renderer.h"

struct GifFileType;

namespace quor {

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

    void addFrame(const Image& frame);
    // The bytes of the whole file; no frames can follow.
    std::string finish();

private:
    std::string bytes_;
    GifFileType* gif_ = nullptr;
    int width_, height_, delay_;
};

}  // namespace quor
