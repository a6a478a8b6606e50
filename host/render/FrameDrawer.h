// The pixels of a render's pictures: the parts that stay the same from frame
// to frame drawn once by cairo, and each frame's dots drawn over a copy of
// them with quor's own dot drawing (DotSplat.h), into frames that are used
// again once let go.
//
// Per frame: the background is copied into a frame of the ring, cairo draws
// the polyline and the legend lines onto it, and the dots are drawn last, in
// the order cairo would draw them (series after series, each by colour value
// from low to high, equal values in member order), cut to the plot area.
// The background is drawn again when a frame's axes, labels, bounds or
// colour range differ from the last one's.
//
// draw() may be called from several threads at once. A frame goes back to
// the ring when the last copy of its pointer is dropped, so a render whose
// frames in flight are bounded makes no new buffers once warm.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/render/DotSplat.h"
#include "host/render/Renderer.h"

namespace quor {

class FrameDrawer {
public:
    using Frame = std::shared_ptr<Image>;

    // For pictures of this style's size and point size; raises UsageError
    // for a style out of range.
    explicit FrameDrawer(const RenderStyle& style);
    FrameDrawer(const FrameDrawer&) = delete;
    FrameDrawer& operator=(const FrameDrawer&) = delete;

    // The picture's pixels; picture.style must be the drawer's.
    Frame draw(const Picture& picture);

private:
    struct Ring;

    std::shared_ptr<const Image> backgroundFor(const Picture& picture);

    RenderStyle style_;
    DotSplat splat_;
    std::shared_ptr<Ring> ring_;
    std::mutex mutex_;  // guards the two below
    std::string backgroundKey_;
    std::shared_ptr<const Image> background_;
};

}  // namespace quor
