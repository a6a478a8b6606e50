// One frame drawn as `quor render SOURCE --time T -o FILE.png` draws it, for
// the Python module's render(): the same view, bounds (the frame's own),
// colours, legend and pixels, given the structure an evaluation published.
// Call it under the evaluation lock: the structure is the core's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/render/Renderer.h"
#include "platform/NSObject.h"

namespace quor::api {

// The options of quor render that shape one picture, with its defaults.
struct PictureOptions {
    std::string view;        // "xy", "xz", "yz", "series"; empty: xy for points, series for numbers
    std::string bounds;      // "xmin,xmax,ymin,ymax"; empty: the frame's own
    std::string background = "white";
    std::string colormap;    // empty: viridis
    bool lines = false;
    double pointSize = 4;
    int width = 800, height = 800;
};

struct FramePicture {
    std::string png;  // the PNG file's bytes, when asked for
    Image image;      // else the pixels
};

// label names the source in the legend, as render does: a patch's name, or
// "FILE: OUTPUT" for a composition; seed is the drawn patch's Seed input.
// Raises UsageError with render's words for options or a structure it
// cannot draw; adds render's warning of skipped non-finite members.
FramePicture drawFrame(const NSObject* structure, const std::string& label, double time,
                       std::optional<std::uint64_t> seed, const PictureOptions& options, bool png,
                       std::vector<std::string>& warnings);

}  // namespace quor::api
