/*
 * Draws one structure as a picture, returned as PNG bytes or as pixels. Options are checked and
 * parsed before the structure is read, so a bad option is reported ahead of a structure that
 * cannot be drawn. The structure then becomes a numeric table and plot data, which supply the
 * bounds, colour range and legend counts handed to the renderer.
 */
#include "api/python/FramePicture.h"

#include <cstdio>

#include "host/core/HostError.h"
#include "host/output/ColourMap.h"
#include "host/output/NumericTable.h"
#include "host/render/DrawingLibrary.h"
#include "host/render/PlotView.h"

namespace quor::api {

namespace {

// A time as render's legend writes it.
std::string legendTime(double t) {
    // Six significant digits: 0.1 + 0.2 reads "0.3" and 1234567 reads "1.23457e+06". The longest
    // such text fits the buffer easily.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", t);
    return buf;
}

}  // namespace

FramePicture drawFrame(const NSObject* structure, const std::string& label, double time,
                       std::optional<std::uint64_t> seed, const PictureOptions& options, bool png,
                       std::vector<std::string>& warnings) {
    RenderStyle style;
    style.width = options.width;
    style.height = options.height;
    style.pointSize = options.pointSize;
    style.lines = options.lines;
    checkStyle(style);
    style.background = parseColour(options.background);
    if (!options.colormap.empty()) style.colours = &colourMapNamed(options.colormap);
    const PlotView view = options.view.empty() ? PlotView::Auto : parsePlotView(options.view);
    const std::optional<PlotBounds> fixed =
        options.bounds.empty() ? std::nullopt : std::optional<PlotBounds>(parsePlotBounds(options.bounds));
    drawingLibrary();

    PlotData data;
    // Only UsageError gains the label in front of its message; other exceptions pass through
    // unchanged.
    try {
        data = plotData(numericTable(structure), view);
    } catch (const UsageError& e) {
        throw UsageError("cannot draw " + label + ": " + e.what());
    }
    if (data.skipped > 0)
        warnings.push_back(std::to_string(data.skipped) + (data.skipped == 1 ? " member" : " members") +
                           " with non-finite coordinates " + (data.skipped == 1 ? "was" : "were") + " skipped");

    Picture picture;
    picture.style = style;
    // Bounds given in the options win; otherwise they are fitted to the data's ranges.
    picture.bounds = fixed ? *fixed : boundsAround(data.xRange, data.yRange);
    picture.colourRange = data.colourRange;
    std::string facts = "t = " + legendTime(time) + " s";
    if (seed) facts += "   seed " + std::to_string(*seed);
    facts += "   " + std::to_string(data.members) + (data.members == 1 ? " member" : " members");
    if (data.skipped) facts += " (" + std::to_string(data.skipped) + " not finite)";
    picture.legend = {label, facts};
    // The picture only points at data, so data must outlive the render call below.
    picture.data = &data;

    FramePicture out;
    // Just one member of the result is filled; the other keeps its default value.
    if (png)
        out.png = renderPicture(picture, PictureFormat::Png);
    else
        out.image = renderImage(picture);
    return out;
}

}  // namespace quor::api
