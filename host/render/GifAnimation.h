// An animated GIF drawn from pictures on several threads.
//
// Pictures are added in frame order with the plot data they show. Workers
// draw each one, reduce it to its palette and encode it against the frame
// before it; the encoded frames are appended in order. The file is the same
// for any number of jobs.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "host/render/FrameDrawer.h"
#include "host/render/FramePipeline.h"
#include "host/render/GifWriter.h"
#include "host/render/PlotView.h"
#include "host/render/Renderer.h"

namespace quor {

class GifAnimation {
public:
    // onFrame, when given, is called on the adding thread as each frame is
    // appended, in order. inFlight, when not 0, caps the frames being drawn
    // and the frames being encoded, each.
    GifAnimation(int width, int height, double fps, unsigned jobs, std::function<void()> onFrame = {},
                 std::size_t inFlight = 0);

    // picture.data is set to data for drawing; picture.style gives the size.
    void add(Picture picture, std::shared_ptr<const PlotData> data);
    // Waits for every frame; the bytes of the whole file.
    std::string finish();

    // The worker threads running, and why fewer started than asked for (empty when all did).
    unsigned threads() const noexcept { return drawing_.threads() + encoding_.threads(); }
    const std::string& startError() const noexcept {
        return drawing_.startError().empty() ? encoding_.startError() : drawing_.startError();
    }

private:
    using Reduced = std::shared_ptr<const GifFrame>;

    GifWriter writer_;
    std::function<void()> onFrame_;
    std::unique_ptr<FrameDrawer> drawer_;  // made with the first picture, which gives the style
    FramePipeline<std::string> encoding_;  // declared before drawing_: drawing_ delivers into it
    FramePipeline<Reduced> drawing_;
    Reduced last_;
};

}  // namespace quor
