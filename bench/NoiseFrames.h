// Frames of a 10000-point noise structure for the picture benchmarks,
// evaluated once: their plot data, and a picture with the bounds and colours
// of the whole run, as quor render gives them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/core/PatchInstance.h"
#include "host/core/PatchRegistry.h"
#include "host/core/PortAssignment.h"
#include "host/output/NumericTable.h"
#include "host/render/PlotView.h"
#include "host/render/Renderer.h"

namespace quor::bench {

struct NoiseFrames {
    std::vector<std::shared_ptr<const PlotData>> data;
    Picture picture;
};

// count frames at times k * step; frequency as the patch's input text, or
// empty for its default.
inline NoiseFrames noiseFrames(int count, double step, const std::string& frequency = {}) {
    const PatchRegistry registry = PatchRegistry::load({QUOR_BUILD_PLUGIN_DIR});
    PatchInstance noise(registry.get("_Quor_PerlinNoise"));
    std::vector<std::string> warnings;
    assignFromText(noise, noise.patchClass().port("Iterations"), "10000", ".", warnings);
    if (!frequency.empty()) assignFromText(noise, noise.patchClass().port("Frequency"), frequency, ".", warnings);
    NoiseFrames out;
    PlotRange x, y, colour;
    for (int k = 0; k < count; ++k) {
        noise.execute(k * step);
        auto data = std::make_shared<const PlotData>(plotData(numericTable(noise.output()), PlotView::XY));
        x.include(data->xRange);
        y.include(data->yRange);
        colour.include(data->colourRange);
        out.data.push_back(std::move(data));
    }
    out.picture.bounds = boundsAround(x, y);
    out.picture.colourRange = colour;
    out.picture.legend = {"noise", "10000 members"};
    return out;
}

}  // namespace quor::bench
