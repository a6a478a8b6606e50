/*
 * Turns a table of members into plottable series, and works out the bounds and axis ticks to show
 * them with. Plot data starts by resolving the automatic view, then goes either to a projection of
 * two columns or to one series per column. Both paths gather ranges only from the members they
 * keep, and those ranges can then be padded into bounds. Ticks are computed from the final bounds
 * alone, so they work equally for bounds parsed from text.
 */
#include "host/core/QuotedText.h"
#include "host/render/PlotView.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "host/core/HostError.h"
#include "platform/ShortestText.h"
#include "host/core/PortAssignment.h"

namespace quor {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The leftmost column matching either spelling wins, and the names are compared whole.
std::size_t findColumn(const NumericTable& table, const char* upper, const char* lower) {
    for (std::size_t c = 0; c < table.width(); ++c)
        if (table.columns[c] == upper || table.columns[c] == lower) return c;
    return kNone;
}

// The columns holding X, Y and Z: by name when the members have X and Y,
// else by position. kNone where the members have no such coordinate.
struct Axes {
    std::size_t x = kNone, y = kNone, z = kNone;
};

Axes axesOf(const NumericTable& table) {
    Axes named{findColumn(table, "X", "x"), findColumn(table, "Y", "y"), findColumn(table, "Z", "z")};
    // Z may stay absent here even if the table has a third column: columns a, X, Y give x = 1, y =
    // 2 and no colour, rather than falling back to position.
    if (named.x != kNone && named.y != kNone) return named;
    Axes positional;
    if (table.width() > 0) positional.x = 0;
    if (table.width() > 1) positional.y = 1;
    if (table.width() > 2) positional.z = 2;
    return positional;
}

const char* viewName(PlotView view) {
    switch (view) {
        case PlotView::XZ:
            return "xz";
        case PlotView::YZ:
            return "yz";
        default:
            return "xy";
    }
}

PlotData projection(const NumericTable& table, PlotView view) {
    const Axes axes = axesOf(table);
    // The two plotted columns are h and v, and the one left over becomes the colour. XZ therefore
    // plots x against z and colours by y.
    std::size_t h = axes.x, v = axes.y, c = axes.z;
    if (view == PlotView::XZ) std::swap(v, c);
    if (view == PlotView::YZ) {
        h = axes.y;
        v = axes.z;
        c = axes.x;
    }
    // Tested before the missing-column check, so that plain numbers get the message meant for them
    // and not the one that counts coordinates.
    if (table.columns == std::vector<std::string>{"value"})
        throw UsageError(std::string("--view ") + viewName(view) +
                         " needs members with coordinates; these members are numbers: use --view series");
    if (h == kNone || v == kNone)
        throw UsageError(std::string("--view ") + viewName(view) + " needs members with " +
                         (view == PlotView::XY ? "two" : "three") + " coordinates; these have " +
                         std::to_string(table.width()) + ": use " + (table.width() > 1 ? "--view xy or " : "") +
                         "--view series");
    PlotData data;
    data.view = view;
    data.xLabel = table.columns[h];
    data.yLabel = table.columns[v];
    if (c != kNone) data.colourLabel = table.columns[c];
    data.members = table.rows();
    PlotSeries& series = data.series.emplace_back();
    series.name = data.xLabel + data.yLabel;
    series.points.reserve(table.rows());
    bool joined = false;
    for (std::size_t r = 0; r < table.rows(); ++r) {
        PlotPoint p{table.at(r, h), table.at(r, v), c == kNone ? 0.0 : table.at(r, c), joined};
        // A non-finite colour value drops the member too, even when its position could be drawn.
        // Without a third column the colour is 0 and passes.
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.colour)) {
            ++data.skipped;
            joined = false;
            continue;
        }
        series.points.push_back(p);
        data.xRange.include(p.x);
        data.yRange.include(p.y);
        if (c != kNone) data.colourRange.include(p.colour);
        joined = true;
    }
    return data;
}

PlotData seriesView(const NumericTable& table) {
    PlotData data;
    data.view = PlotView::Series;
    data.xLabel = "member";
    data.yLabel = table.width() == 1 ? table.columns.front() : "coordinate";
    data.members = table.rows();
    data.series.resize(table.width());
    for (std::size_t c = 0; c < table.width(); ++c) {
        data.series[c].name = table.columns[c];
        data.series[c].points.reserve(table.rows());
    }
    bool joined = false;
    for (std::size_t r = 0; r < table.rows(); ++r) {
        // One bad coordinate removes the member from every series, which keeps all series the same
        // length and broken at the same places.
        bool finite = true;
        for (std::size_t c = 0; c < table.width(); ++c) finite = finite && std::isfinite(table.at(r, c));
        if (!finite) {
            ++data.skipped;
            joined = false;
            continue;
        }
        // The index counts skipped members as well: if row 2 holds a NaN, the points lie at 0, 1
        // and 3, and the one at 3 is not joined.
        const double index = static_cast<double>(r);
        data.xRange.include(index);
        for (std::size_t c = 0; c < table.width(); ++c) {
            data.series[c].points.push_back({index, table.at(r, c), 0.0, joined});
            data.yRange.include(table.at(r, c));
        }
        joined = true;
    }
    return data;
}

// A range as shown: margins each side, and some width however narrow the data.
void widen(const PlotRange& range, double& low, double& high) {
    if (range.empty()) {
        low = 0;
        high = 1;
        return;
    }
    low = range.min;
    high = range.max;
    const double span = high - low;
    // A lone value of 100 is shown as 90 to 110, and a lone 0 as -0.5 to 0.5, so the bounds do not
    // collapse to zero width.
    if (span == 0) {
        const double half = std::max(0.5, std::abs(low) * 0.1);
        low -= half;
        high += half;
        return;
    }
    // Margins only where they stay finite: a range as wide as the doubles
    // is shown as it is.
    if (std::isfinite(span) && std::isfinite(low - span * 0.05) && std::isfinite(high + span * 0.05)) {
        low -= span * 0.05;
        high += span * 0.05;
    }
}

}  // namespace

PlotView parsePlotView(std::string_view name) {
    if (name == "xy") return PlotView::XY;
    if (name == "xz") return PlotView::XZ;
    if (name == "yz") return PlotView::YZ;
    if (name == "series") return PlotView::Series;
    throw UsageError("unknown view " + quotedText(name) + "; expected xy, xz, yz or series");
}

// The two tests are independent because the first value has to set both ends. NaN fails both and
// leaves the range as it was.
void PlotRange::include(double v) noexcept {
    if (v < min) min = v;
    if (v > max) max = v;
}

void PlotRange::include(const PlotRange& other) noexcept {
    // An empty range holds +infinity and -infinity as its ends; including those would stretch this
    // range over everything.
    if (other.empty()) return;
    include(other.min);
    include(other.max);
}

PlotData plotData(const NumericTable& table, PlotView view) {
    if (table.rows() == 0) throw UsageError("the structure has no members to draw");
    if (view == PlotView::Auto)
        view = table.columns == std::vector<std::string>{"value"} ? PlotView::Series : PlotView::XY;
    return view == PlotView::Series ? seriesView(table) : projection(table, view);
}

PlotBounds parsePlotBounds(std::string_view text) {
    // The loop below eats the view from the front, so the whole text is kept for the error
    // messages.
    const std::string original(text);
    std::vector<double> values;
    bool readable = true;
    for (;;) {
        const std::size_t comma = text.find(',');
        auto v = readNumber(text.substr(0, comma));
        if (!v || !std::isfinite(*v)) {
            readable = false;
            break;
        }
        values.push_back(*v);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    if (!readable || values.size() != 4)
        throw UsageError("--bounds " + quotedText(original) + ": expected four finite numbers xmin,xmax,ymin,ymax");
    // Equal limits are refused as well, since mapping data into the plot area divides by their
    // difference.
    if (!(values[0] < values[1]) || !(values[2] < values[3]))
        throw UsageError("--bounds " + quotedText(original) + ": each minimum must be below its maximum");
    return {values[0], values[1], values[2], values[3]};
}

PlotBounds boundsAround(const PlotRange& x, const PlotRange& y) {
    PlotBounds b;
    widen(x, b.xmin, b.xmax);
    widen(y, b.ymin, b.ymax);
    return b;
}

std::vector<AxisTick> axisTicks(double low, double high) {
    if (!(low < high) || !std::isfinite(low) || !std::isfinite(high)) return {};
    // A fifth of the span, formed without overflow for bounds as wide as ±1e308.
    const double raw = high / 5 - low / 5;
    // The largest power of ten not above the raw step. Bounds of 0 and 10 give a raw step of 2,
    // magnitude 1 and ratio 2, hence step 2 and six ticks.
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    // For extremely narrow bounds the raw step or its power of ten can underflow to 0, and
    // dividing by that would be meaningless.
    if (!(magnitude > 0) || !std::isfinite(magnitude)) return {};
    const double r = raw / magnitude;
    const double step = (r < 1.5 ? 1 : r < 3 ? 2 : r < 7 ? 5 : 10) * magnitude;
    // Ticks are whole multiples of the step inside the bounds: -0.5 to 10.5 with step 2 runs from
    // multiple 0 to multiple 5.
    const double first = std::ceil(low / step), last = std::floor(high / step);
    if (!std::isfinite(first) || !std::isfinite(last) || last - first > 20 || last < first) return {};
    // Ticks this many steps from zero cannot be told apart.
    if (std::abs(first) > 1e15 || std::abs(last) > 1e15) return {};
    std::vector<AxisTick> ticks;
    for (double k = first; k <= last; k += 1) {
        // Multiplying anew for each tick keeps rounding errors from adding up along the axis.
        const double v = k * step;
        if (!std::isfinite(v)) continue;  // a step of 10^308 may pass the largest double
        // Values that are zero but for rounding become plain 0, and so does the negative zero that
        // rounding up a small negative bound yields.
        ticks.push_back({std::abs(v) < step * 1e-9 ? 0.0 : v, {}});
    }
    // The fewest significant digits at which neighbours differ.
    auto rounded = [](double v, int digits) {
        char text[40];
        // Scientific format counts digits after the point, hence one less. Reading the text back
        // and shortening it turns 0.30000000000000004 into 0.3 at six digits.
        const auto end = std::to_chars(text, text + sizeof text, v, std::chars_format::scientific, digits - 1).ptr;
        double back = v;
        std::from_chars(text, end, back);
        return shortestText(back);
    };
    for (int digits = 6; digits <= 17; ++digits) {
        for (AxisTick& t : ticks) t.label = rounded(t.value, digits);
        // Comparing neighbours is enough because the values ascend. Ticks 1000000 and 1000001 look
        // alike at six digits and differ at seven, so seven is used for all labels.
        bool distinct = true;
        for (std::size_t i = 1; i < ticks.size() && distinct; ++i) distinct = ticks[i].label != ticks[i - 1].label;
        if (distinct) break;
    }
    return ticks;
}

}  // namespace quor
