/*
 * Builds a frame in three layers: a cached background, the polyline and legend, then the dots.
 * draw copies what backgroundFor returns into a buffer of the ring, has overlay draw on it, maps
 * the points to pixels and gives the splat each series sorted by colour index. The cached
 * background and its key are guarded by mutex_, the free buffers by the ring's own mutex.
 */
#include "host/render/FrameDrawer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "host/render/DotColours.h"
#include "host/render/DrawingLibrary.h"
#include "host/render/ResolvedPicture.h"

namespace quor {

// Shared by the drawer and the deleter of each frame, so a frame may outlive the drawer. mutex
// guards free.
struct FrameDrawer::Ring {
    std::mutex mutex;
    std::vector<std::unique_ptr<Image>> free;
};

namespace {

// Data to pixels in doubles, rounded the same on every machine (this file is
// compiled without contractions). Halves are taken first, so that the
// difference of any two finite doubles stays finite.
struct Mapping {
    double left, top, width, height, xmin, xspan, ymax, yspan;

    explicit Mapping(const PlotArea& a)
        : left(a.left),
          top(a.top),
          width(a.width),
          height(a.height),
          xmin(a.bounds.xmin * 0.5),
          xspan(a.bounds.xmax * 0.5 - a.bounds.xmin * 0.5),
          ymax(a.bounds.ymax * 0.5),
          yspan(a.bounds.ymax * 0.5 - a.bounds.ymin * 0.5) {}
    // xmin and xspan are already halved, so v is halved too: with bounds 0 to 10, left 50 and
    // width 200, v = 5 gives 50 + 2.5 / 5 * 200 = 150.
    double x(double v) const noexcept { return left + (v * 0.5 - xmin) / xspan * width; }
    double y(double v) const noexcept { return top + (ymax - v * 0.5) / yspan * height; }
};

// The pixels whose centres lie in the plot area.
PixelRect clipOf(const PlotArea& a) {
    // Pixel i has its centre at i + 0.5, so a left edge of 10.5 gives first pixel 10, and a right
    // edge of 20.5 gives the exclusive end 21.
    return {static_cast<int>(std::ceil(a.left - 0.5)), static_cast<int>(std::ceil(a.top - 0.5)),
            static_cast<int>(std::floor(a.left + a.width - 0.5)) + 1,
            static_cast<int>(std::floor(a.top + a.height - 0.5)) + 1};
}

void appendBits(std::string& key, double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%a;", v);
    key += text;
}

// What the background shows, besides the style: two pictures with the same
// key have the same background.
std::string backgroundKey(const Picture& p) {
    const PlotData& d = *p.data;
    std::string key = std::to_string(static_cast<int>(d.view)) + ';';
    // Lengths go first so that neighbouring texts cannot run together: "ab", "c" gives 2:ab1:c
    // while "a", "bc" gives 1:a2:bc.
    for (const std::string* text : {&d.xLabel, &d.yLabel, &d.colourLabel}) key += std::to_string(text->size()) + ':' + *text;
    key += std::to_string(d.series.size()) + ';';
    if (d.view == PlotView::Series)
        for (const PlotSeries& s : d.series) key += std::to_string(s.name.size()) + ':' + s.name;
    for (double v : {p.bounds.xmin, p.bounds.xmax, p.bounds.ymin, p.bounds.ymax, p.colourRange.min, p.colourRange.max})
        appendBits(key, v);
    return key;
}

}  // namespace

FrameDrawer::FrameDrawer(const RenderStyle& style)
    : style_((checkStyle(style), style)), splat_(style.pointSize), ring_(std::make_shared<Ring>()) {}

std::shared_ptr<const Image> FrameDrawer::backgroundFor(const Picture& picture) {
    const std::string key = backgroundKey(picture);
    // Held while drawing too, so threads that need the same new background wait for one drawing
    // instead of each making their own.
    std::lock_guard lock(mutex_);
    if (background_ && key == backgroundKey_) return background_;
    Picture bare = picture;
    // The key leaves the legend out, so its lines must not enter the cached image; overlay adds
    // them for each frame.
    bare.legend.clear();
    const detail::Resolved resolved(bare);
    auto image = std::make_shared<Image>();
    drawingLibrary().background(resolved.drawing, *image);
    // Replacing the pointer leaves the older background alive for threads still copying from it.
    background_ = std::move(image);
    backgroundKey_ = key;
    return background_;
}

FrameDrawer::Frame FrameDrawer::draw(const Picture& picture) {
    if (picture.data == nullptr) throw std::logic_error("a picture needs plot data");
    // backgroundKey leaves the style out and only these three fields are compared, so keeping the
    // other style fields equal is up to the caller.
    if (picture.style.width != style_.width || picture.style.height != style_.height ||
        picture.style.pointSize != style_.pointSize)
        throw std::logic_error("a picture of another size than its frame drawer's");
    const std::shared_ptr<const Image> background = backgroundFor(picture);

    std::unique_ptr<Image> image;
    {
        std::lock_guard lock(ring_->mutex);
        if (!ring_->free.empty()) {
            image = std::move(ring_->free.back());
            ring_->free.pop_back();
        }
    }
    if (!image) image = std::make_unique<Image>();
    image->width = background->width;
    image->height = background->height;
    image->pixels.resize(background->pixels.size());
    std::memcpy(image->pixels.data(), background->pixels.data(), background->pixels.size() * sizeof(std::uint32_t));
    Frame frame(image.release(), [ring = ring_](Image* done) {
        std::unique_ptr<Image> back(done);
        std::lock_guard lock(ring->mutex);
        ring->free.push_back(std::move(back));
    });

    const detail::Resolved resolved(picture);
    drawingLibrary().overlay(resolved.drawing, *frame);

    // The dots of each series by colour index, in member order within one
    // index: a counting sort, stable as cairo's order is.
    const PlotArea& area = resolved.drawing.area;
    const Mapping map(area);
    const PixelRect clip = clipOf(area);
    std::vector<SplatDot> dots, sorted;
    std::vector<std::uint32_t> indices;
    std::vector<std::size_t> starts(kDotColours + 1);
    for (std::size_t s = 0; s < picture.data->series.size(); ++s) {
        const PlotSeries& series = picture.data->series[s];
        dots.clear();
        indices.clear();
        std::fill(starts.begin(), starts.end(), 0);
        for (const PlotPoint& point : series.points) {
            SplatDot dot;
            if (!splat_.place(map.x(point.x), map.y(point.y), clip, dot)) continue;
            const std::size_t index = dotColourIndex(*picture.data, picture.colourRange, point, s);
            dot.colour = index <= kColourSteps ? resolved.hexSteps[index] : kSeriesColours[index - kColourSteps - 1];
            dots.push_back(dot);
            indices.push_back(static_cast<std::uint32_t>(index));
            ++starts[index + 1];
        }
        // Counts were entered one place up, so the running sum turns starts[i] into the first slot
        // of index i. Indices 2, 0, 2 give starts 0, 1, 1, 3, and the dots go to slots 1, 0 and 2,
        // keeping the order of equals.
        for (std::size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
        sorted.resize(dots.size());
        for (std::size_t i = 0; i < dots.size(); ++i) sorted[starts[indices[i]]++] = dots[i];
        splat_.draw(sorted, *frame, clip);
    }
    return frame;
}

}  // namespace quor
