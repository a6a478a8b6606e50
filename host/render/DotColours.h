// Which colour each dot of a picture has, the same for cairo's drawing
// (vector files) and quor's own dot drawing (every raster format).
//
// A dot's colour is an index: 0 .. kColourSteps are steps of the style's
// colour map, and the indices after them the series colours in turn. Dots
// are drawn in increasing index, so a higher colour value lies on top.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "host/render/PlotView.h"

namespace quor {

// Colour values are drawn in kColourSteps + 1 steps of the colour map,
// finer than 8-bit channels can show.
inline constexpr std::size_t kColourSteps = 1024;

// Series colours, in turn, as 0xRRGGBB.
inline constexpr std::array<std::uint32_t, 8> kSeriesColours = {0x1f77b4, 0xff7f0e, 0x2ca02c, 0xd62728,
                                                                0x9467bd, 0x8c564b, 0xe377c2, 0x17becf};

inline constexpr std::size_t kDotColours = kColourSteps + 1 + kSeriesColours.size();

// True when a picture colours its dots by their colour values.
inline bool colouredDots(const PlotData& data) { return data.view != PlotView::Series && !data.colourLabel.empty(); }

// The colour index of a point of series `series`, its colour value mapped
// over `range`.
inline std::size_t dotColourIndex(const PlotData& data, const PlotRange& range, const PlotPoint& point,
                                  std::size_t series) {
    if (data.view == PlotView::Series) return kColourSteps + 1 + series % kSeriesColours.size();
    if (!colouredDots(data)) return kColourSteps + 1;
    if (range.empty() || !(range.max - range.min > 0) || !std::isfinite(range.max - range.min))
        return kColourSteps / 2;
    const double t = std::clamp((point.colour - range.min) / (range.max - range.min), 0.0, 1.0);
    return std::isnan(t) ? 0 : static_cast<std::size_t>(std::lround(t * kColourSteps));
}

}  // namespace quor
