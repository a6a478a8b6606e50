// What a picture shows of a structure: its members as points on two axes.
//
// A projection view (xy, xz, yz) plots two coordinates of each member against
// each other and keeps the third as a colour value. The series view plots
// each coordinate against the member's index, one series per coordinate, and
// is the only view for members that are plain numbers. Coordinates are the
// columns named X, Y and Z when the members have them, else the first three
// columns in order. Members with a NaN or infinite coordinate in the view are
// left out and counted; the polyline through the points breaks where one was
// left out.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "host/output/NumericTable.h"

namespace quor {

// Auto is a projection onto X and Y for points, the series view for numbers.
enum class PlotView { Auto, XY, XZ, YZ, Series };

// "xy", "xz", "yz", "series"; raises UsageError otherwise.
PlotView parsePlotView(std::string_view name);

// A closed interval of values seen so far; empty until something is included.
struct PlotRange {
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();

    bool empty() const noexcept { return min > max; }
    void include(double v) noexcept;
    void include(const PlotRange& other) noexcept;
};

struct PlotPoint {
    double x = 0, y = 0;
    double colour = 0;    // the third coordinate of a projection
    bool joined = false;  // the polyline reaches this point from the one before
};

struct PlotSeries {
    std::string name;  // the coordinate's column name
    std::vector<PlotPoint> points;
};

struct PlotData {
    PlotView view = PlotView::XY;  // never Auto
    std::string xLabel, yLabel;
    std::string colourLabel;         // empty when points have no colour value
    std::vector<PlotSeries> series;  // one for a projection
    std::size_t members = 0;
    std::size_t skipped = 0;                // members left out for non-finite coordinates
    PlotRange xRange, yRange, colourRange;  // of the points drawn
};

// Raises UsageError for a table without members, and for a projection of
// members with too few coordinates (naming the series view for numbers).
PlotData plotData(const NumericTable& table, PlotView view);

// The region of the plane a picture shows.
struct PlotBounds {
    double xmin = 0, xmax = 1, ymin = 0, ymax = 1;
};

// "xmin,xmax,ymin,ymax", finite, each minimum below its maximum; raises
// UsageError otherwise.
PlotBounds parsePlotBounds(std::string_view text);

// A tick of an axis: its value and the label drawn at it.
struct AxisTick {
    double value = 0;
    std::string label;
};

// Round tick values over [low, high], about five of them in steps of 1, 2 or
// 5 times a power of ten, for any finite bounds, as wide as the doubles
// reach. Each label is the shortest text of its value rounded to the fewest
// significant digits (6 at least, 17 at most) at which every label differs
// from its neighbours. None when the range is empty or too narrow for its
// distance from 0 (ticks more than 1e15 steps from 0).
std::vector<AxisTick> axisTicks(double low, double high);

// Bounds holding both ranges with a margin of 5% each side. A single value
// is widened by half a unit or a tenth of its size, whichever is more, each
// side; an empty range becomes [0, 1].
PlotBounds boundsAround(const PlotRange& x, const PlotRange& y);

}  // namespace quor
