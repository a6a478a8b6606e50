// Pictures through the C++ interface: what a view takes from a structure,
// where dots land in the pixels, the file formats, GIF frames and numbered
// output names.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cairo.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "tool/FramePattern.h"
#include "host/render/GifWriter.h"
#include "host/core/HostError.h"
#include "host/output/NumericTable.h"
#include "host/render/PlotView.h"
#include "host/render/Renderer.h"
#include "platform/NSArray.h"
#include "platform/NSDictionary.h"
#include "platform/NSNumber.h"
#include "platform/NSString.h"
#include "tests/host/render/PngImage.h"

namespace {

using quor::PlotView;

// These go in as coordinates to check that members with them are left out of a plot; kNaN also
// asks the colourmap for its fallback colour.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A structure of point members {X, Y, Z}, as the noise patch publishes them.
Ref<NSArray> points(const std::vector<std::array<double, 3>>& coordinates) {
    std::vector<Ref<NSObject>> members;
    const Ref<NSString> x = NSString::stringWithUTF8String("X"), y = NSString::stringWithUTF8String("Y"),
                        z = NSString::stringWithUTF8String("Z");
    for (const auto& c : coordinates) {
        const auto cx = NSNumber::numberWithDouble(c[0]), cy = NSNumber::numberWithDouble(c[1]),
                   cz = NSNumber::numberWithDouble(c[2]);
        // Each pair is object first, key second, the reverse of a C++ map initialiser. The pairs
        // hold raw pointers, so cx, cy and cz must stay in scope until the dictionary is built.
        members.push_back(NSDictionary::dictionaryWithObjectsAndKeys(
            {{cx.get(), x.get()}, {cy.get(), y.get()}, {cz.get(), z.get()}}));
    }
    return NSArray::arrayWithVector(std::move(members));
}

// Members that are arrays of numbers: coordinates by position.
Ref<NSArray> rows(const std::vector<std::vector<double>>& values) {
    std::vector<Ref<NSObject>> members;
    for (const auto& row : values) {
        std::vector<Ref<NSObject>> numbers;
        for (double v : row) numbers.push_back(NSNumber::numberWithDouble(v));
        members.push_back(NSArray::arrayWithVector(std::move(numbers)));
    }
    return NSArray::arrayWithVector(std::move(members));
}

// A structure whose members are bare numbers, so it has no second coordinate to project onto.
Ref<NSArray> numbers(const std::vector<double>& values) {
    std::vector<Ref<NSObject>> members;
    for (double v : values) members.push_back(NSNumber::numberWithDouble(v));
    return NSArray::arrayWithVector(std::move(members));
}

// The tests often pass get() of a temporary, which is released at the end of that statement. They
// go on reading the result afterwards, so PlotData has to hold its own values and not point back
// into the structure.
quor::PlotData plot(const NSArray* structure, PlotView view) {
    return quor::plotData(quor::numericTable(structure), view);
}

// --- What a view takes from a structure ---------------------------------

TEST(PlotView, ProjectionsTakeTwoCoordinatesAndColourByTheThird) {
    // px, py and pc are what the first member {1, 2, 3} must become in each view. Under XZ, for
    // example, x is 1, y is 3 and the colour is the left-over Y, 2.
    struct Case {
        PlotView view;
        const char *x, *y, *colour;
        double px, py, pc;
    } cases[] = {
        {PlotView::XY, "X", "Y", "Z", 1, 2, 3},
        {PlotView::Auto, "X", "Y", "Z", 1, 2, 3},
        {PlotView::XZ, "X", "Z", "Y", 1, 3, 2},
        {PlotView::YZ, "Y", "Z", "X", 2, 3, 1},
    };
    for (const Case& c : cases) {
        for (bool named : {true, false}) {
            SCOPED_TRACE(std::string(c.x) + c.y + (named ? " named" : " by position"));
            // Both forms hold the same values, so a view has to find X, Y and Z by key in one and
            // as columns 0, 1 and 2 in the other. Labels are compared for the named form only.
            const Ref<NSArray> s = named ? points({{1, 2, 3}, {4, 5, 6}}) : rows({{1, 2, 3}, {4, 5, 6}});
            const quor::PlotData d = plot(s.get(), c.view);
            ASSERT_EQ(d.series.size(), 1u);
            ASSERT_EQ(d.series[0].points.size(), 2u);
            const quor::PlotPoint& p = d.series[0].points[0];
            EXPECT_EQ(p.x, c.px);
            EXPECT_EQ(p.y, c.py);
            EXPECT_EQ(p.colour, c.pc);
            EXPECT_TRUE(d.series[0].points[1].joined);
            if (named) {
                EXPECT_EQ(d.xLabel, c.x);
                EXPECT_EQ(d.yLabel, c.y);
                EXPECT_EQ(d.colourLabel, c.colour);
            }
            // The second member is larger in every coordinate, so the first member's colour value
            // is the minimum in each view.
            EXPECT_EQ(d.colourRange.min, c.pc);
        }
    }
}

TEST(PlotView, SeriesPlotsEachCoordinateAgainstTheIndex) {
    const quor::PlotData d = plot(points({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}).get(), PlotView::Series);
    ASSERT_EQ(d.series.size(), 3u);
    // Series 1 holds the Y values 2, 5 and 8, so its point 2 is index 2 with value 8. The x range
    // covers the indexes 0 to 2, and the y range spans all three series, 1 to 9.
    EXPECT_EQ(d.series[1].name, "Y");
    EXPECT_EQ(d.series[1].points[2].x, 2);
    EXPECT_EQ(d.series[1].points[2].y, 8);
    EXPECT_EQ(d.xRange.min, 0);
    EXPECT_EQ(d.xRange.max, 2);
    EXPECT_EQ(d.yRange.min, 1);
    EXPECT_EQ(d.yRange.max, 9);

    // Numbers take the series view unless told otherwise, and only it.
    const Ref<NSArray> n = numbers({5, 7});
    const quor::PlotData auto1d = plot(n.get(), PlotView::Auto);
    // The view field reports the view that Auto was resolved to, not the one asked for.
    EXPECT_EQ(auto1d.view, PlotView::Series);
    ASSERT_EQ(auto1d.series.size(), 1u);
    EXPECT_EQ(auto1d.series[0].points[1].y, 7);
    for (PlotView v : {PlotView::XY, PlotView::XZ, PlotView::YZ}) {
        // The exception is caught by hand because its text is checked too: the message has to tell
        // the user which option would work.
        try {
            plot(n.get(), v);
            ADD_FAILURE() << "a projection of numbers was drawn";
        } catch (const quor::UsageError& e) {
            EXPECT_NE(std::string(e.what()).find("--view series"), std::string::npos) << e.what();
        }
    }
    // Two coordinates project onto xy without colour, but have no Z to show.
    const Ref<NSArray> flat = rows({{1, 2}, {3, 4}});
    EXPECT_TRUE(plot(flat.get(), PlotView::XY).colourLabel.empty());
    EXPECT_THROW(plot(flat.get(), PlotView::XZ), quor::UsageError);
}

TEST(PlotView, NonFiniteMembersAreSkippedCountedAndBreakTheLine) {
    // Members 1, 3 and 4 each have a non-finite coordinate, which leaves members 0, 2 and 5.
    // Member 3 is bad only in Z, which xy uses merely as colour, and still it has to be dropped
    // whole.
    const Ref<NSArray> s = points({{0, 0, 0}, {kNaN, 1, 1}, {2, 2, 2}, {3, 3, kInf}, {4, -kInf, 4}, {5, 5, 5}});
    for (PlotView v : {PlotView::XY, PlotView::Series}) {
        const quor::PlotData d = plot(s.get(), v);
        EXPECT_EQ(d.members, 6u);
        EXPECT_EQ(d.skipped, 3u);
        const auto& pts = d.series[0].points;
        ASSERT_EQ(pts.size(), 3u);
        EXPECT_FALSE(pts[1].joined);  // member 2 follows a skipped one
        EXPECT_FALSE(pts[2].joined);
        // Both views give 5 for different reasons: xy reads the coordinate X, series the index.
        // The index counts skipped members, so renumbering the remaining points would give 2 here.
        EXPECT_EQ(pts[2].x, v == PlotView::XY ? 5 : 5 /* the member's index */);
        EXPECT_EQ(d.yRange.min, 0);
        EXPECT_EQ(d.yRange.max, 5);
    }
    const quor::PlotData xy = plot(s.get(), PlotView::XY);
    EXPECT_EQ(xy.xRange.min, 0);
    EXPECT_EQ(xy.xRange.max, 5);
    // The infinite Z of member 3 must not reach the colour range; the values that count are 0, 2
    // and 5.
    EXPECT_EQ(xy.colourRange.max, 5);

    // With no members there is nothing to scale the axes by, so an empty structure is a usage
    // error and not a blank picture.
    EXPECT_THROW(plot(NSArray::array().get(), PlotView::Auto), quor::UsageError);
}

TEST(PlotView, BoundsFromDataAndFromText) {
    // A span of 10 gets a margin of a twentieth, 0.5, at either end. A single value has no span
    // and is widened instead, 3 by 0.5 and 100 by 10 each way. An empty range falls back to 0 to
    // 1.
    struct Case {
        quor::PlotRange range;
        double low, high;
    } cases[] = {
        {{0, 10}, -0.5, 10.5},
        {{3, 3}, 2.5, 3.5},
        {{100, 100}, 90, 110},
        {{}, 0, 1},
        {{-1e308, 1e308}, -1e308, 1e308},  // margins would overflow
    };
    for (const Case& c : cases) {
        const quor::PlotBounds b = quor::boundsAround(c.range, c.range);
        EXPECT_DOUBLE_EQ(b.xmin, c.low);
        EXPECT_DOUBLE_EQ(b.xmax, c.high);
        EXPECT_DOUBLE_EQ(b.ymin, c.low);
    }

    // The order is xmin, xmax, ymin, ymax. Blanks around a number and exponents are accepted.
    const quor::PlotBounds b = quor::parsePlotBounds("-1, 2.5,0,1e3");
    EXPECT_EQ(b.xmin, -1);
    EXPECT_EQ(b.xmax, 2.5);
    EXPECT_EQ(b.ymax, 1000);
    // Refused are a wrong count, text that is not a number, an empty field, and a minimum that is
    // not below its maximum, equal ones included. nan, inf and 0x1 are on the list because strtod
    // would take them as numbers.
    for (const char* bad : {"", "0,1,2", "0,1,2,3,4", "0,1,2,3,x", "a,1,2,3", "1,0,2,3", "0,1,3,3", "0,1,nan,3",
                            "0,1,2,inf", "0,,1,2", "0x1,2,3,4"})
        EXPECT_THROW(quor::parsePlotBounds(bad), quor::UsageError) << bad;
}

TEST(PlotView, ColoursAndViewNames) {
    EXPECT_EQ(quor::parsePlotView("yz"), PlotView::YZ);
    EXPECT_THROW(quor::parsePlotView("zx"), quor::UsageError);
    // The short form repeats each digit, so #0ff means 00ffff: red 0, blue 1. Channels are scaled
    // by 255, which makes 0x80 equal to 128/255.
    const quor::Rgb grey = quor::parseColour("#808080"), cyan = quor::parseColour("#0ff");
    EXPECT_DOUBLE_EQ(grey.g, 128 / 255.0);
    EXPECT_DOUBLE_EQ(cyan.r, 0);
    EXPECT_DOUBLE_EQ(cyan.b, 1);
    // Colour names, a lost #, digits that are not hexadecimal and any length here other than three
    // or six digits are refused.
    for (const char* bad : {"red", "#12345", "#ggg", "808080", "#1234567", ""})
        EXPECT_THROW(quor::parseColour(bad), quor::UsageError) << bad;
}

// --- Pixels --------------------------------------------------------------

using quor::test::decodePng;

// Opaque white, alpha in the top byte. Comparisons with it cover alpha as well, so a transparent
// pixel would not count as background.
constexpr std::uint32_t kWhite = 0xffffffff;

// A place in the image in pixels, fractions included, with y growing downwards as rows do.
struct Dot {
    double x, y;
};

// Pixels of the plot area (inside its frame) that lie farther than reach
// from every dot and every segment, yet are not background.
int strayPixels(const quor::Image& image, const quor::PlotArea& area, const std::vector<Dot>& dots,
                const std::vector<std::pair<Dot, Dot>>& segments, double reach) {
    int stray = 0;
    // Staying two pixels inside the edges keeps the frame's own line from being counted as stray.
    for (int y = static_cast<int>(area.top) + 2; y < static_cast<int>(area.top + area.height) - 2; ++y)
        for (int x = static_cast<int>(area.left) + 2; x < static_cast<int>(area.left + area.width) - 2; ++x) {
            // Distances are measured from the middle of the pixel, half a pixel in from its
            // corner.
            const double cx = x + 0.5, cy = y + 0.5;
            bool near = false;
            for (const Dot& d : dots) near = near || std::hypot(cx - d.x, cy - d.y) <= reach;
            for (const auto& [a, b] : segments) {
                const double dx = b.x - a.x, dy = b.y - a.y;
                // t is where the pixel's projection falls along the segment, held to 0 to 1 so
                // that beyond an end the distance is to that end. From (0, 0) to (10, 0), a centre
                // at (12.5, 0.5) gives 1.25, cut to 1, and a distance of about 2.55. The two ends
                // must differ, since the squared length is the divisor.
                const double t = std::clamp(((cx - a.x) * dx + (cy - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
                near = near || std::hypot(cx - (a.x + t * dx), cy - (a.y + t * dy)) <= reach;
            }
            // Only paint in the wrong place counts. A near pixel may still be white, so the tests
            // check separately that dots and lines were drawn.
            if (!near && image.at(x, y) != kWhite) ++stray;
        }
    return stray;
}

// The largest difference among red, green and blue, on a scale of 0 to 1. Alpha is ignored.
double channelDistance(std::uint32_t pixel, const quor::Rgb& c) {
    const double r = ((pixel >> 16) & 0xff) / 255.0, g = ((pixel >> 8) & 0xff) / 255.0, b = (pixel & 0xff) / 255.0;
    return std::max({std::abs(r - c.r), std::abs(g - c.g), std::abs(b - c.b)});
}

// The picture keeps a pointer to data, so data must be a named object that outlives it. Bounds are
// given by the caller, which lets a test know the scale exactly.
quor::Picture picture(const quor::PlotData& data, quor::PlotBounds bounds, double pointSize, bool lines) {
    quor::Picture p;
    p.data = &data;
    p.bounds = bounds;
    p.colourRange = data.colourRange;
    p.legend = {"a legend line", "t = 0 s"};
    p.style.width = 240;
    p.style.height = 200;
    p.style.pointSize = pointSize;
    p.style.lines = lines;
    return p;
}

TEST(Renderer, DotsLandWhereThePointsFallInTheirColours) {
    // The last point lies far outside the bounds and must not be drawn.
    const quor::PlotData data =
        plot(points({{2, 2, 0}, {5, 8, 5}, {8, 3, 10}, {1e300, -1e300, 10}}).get(), PlotView::XY);
    // The colour range still comes from the data, Z from 0 to 10, so the three visible points sit
    // at 0, 0.5 and 1 of the colourmap.
    const quor::Picture pic = picture(data, {0, 10, 0, 10}, 8, false);
    // Going through the encoded PNG and back checks the file format along with the drawing.
    const quor::Image image = decodePng(quor::renderPicture(pic, quor::PictureFormat::Png));
    ASSERT_EQ(image.width, 240);
    ASSERT_EQ(image.height, 200);

    const quor::PlotArea area = quor::plotArea(pic.style, pic.bounds);
    ASSERT_GT(area.width, 100);
    ASSERT_GT(area.height, 80);
    std::vector<Dot> dots;
    const double colours[] = {0, 0.5, 1};
    for (int i = 0; i < 3; ++i) {
        const auto& p = data.series[0].points[static_cast<std::size_t>(i)];
        const Dot d{area.px(p.x), area.py(p.y)};
        dots.push_back(d);
        // Cutting off the fraction picks the pixel that contains the dot's centre, which is well
        // inside a dot 8 pixels wide. Three levels of 255 are allowed per channel.
        const std::uint32_t centre = image.at(static_cast<int>(d.x), static_cast<int>(d.y));
        EXPECT_LT(channelDistance(centre, quor::colourmap(colours[i])), 3 / 255.0)
            << "point " << i << std::hex << " " << centre;
    }
    // The first point has y = 2 and the second y = 8; rows count downwards, so the lower value has
    // the larger pixel y.
    EXPECT_GT(dots[0].y, dots[1].y) << "y grows upwards";
    // The reach is half the point size of 8 plus 1.5 pixels for softened edges. If the far-off
    // fourth point were pulled back to the border and drawn there, it would show up as stray.
    EXPECT_EQ(strayPixels(image, area, dots, {}, 4 + 1.5), 0);

    EXPECT_LT(channelDistance(0xff440154, quor::colourmap(0)), 1e-9);
    EXPECT_LT(channelDistance(0xfffde725, quor::colourmap(1)), 1e-9);
    // A colour value that is not a number takes the colour of the low end.
    EXPECT_LT(channelDistance(0xff440154, quor::colourmap(kNaN)), 1e-9);
}

TEST(Renderer, LinesJoinMembersInOrderAndBreakAtSkippedOnes) {
    struct Case {
        bool lines, gap;
    } cases[] = {{false, false}, {true, false}, {true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lines ? "lines" : "dots") + (c.gap ? ", a skipped member between" : ""));
        std::vector<std::array<double, 3>> coords = {{1, 1, 0}, {9, 9, 1}};
        // The NaN member goes between the two ends, so it is skipped and the second end no longer
        // counts as joined.
        if (c.gap) coords.insert(coords.begin() + 1, {kNaN, 5, 0});
        const quor::PlotData data = plot(points(coords).get(), PlotView::XY);
        const quor::Picture pic = picture(data, {0, 10, 0, 10}, 4, c.lines);
        const quor::Image image = quor::renderImage(pic);
        const quor::PlotArea area = quor::plotArea(pic.style, pic.bounds);
        const Dot a{area.px(1), area.py(1)}, b{area.px(9), area.py(9)};
        const bool joined = c.lines && !c.gap;
        // (5, 5) lies halfway between (1, 1) and (9, 9), far from both dots, so only a connecting
        // line can paint it.
        const std::uint32_t middle = image.at(static_cast<int>(area.px(5)), static_cast<int>(area.py(5)));
        EXPECT_EQ(middle != kWhite, joined);
        // The segment is passed only when a line is expected; otherwise any trace of one counts as
        // stray. The reach is half the point size of 4 plus 1.5.
        EXPECT_EQ(
            strayPixels(image, area, {a, b},
                        joined ? std::vector<std::pair<Dot, Dot>>{{a, b}} : std::vector<std::pair<Dot, Dot>>{}, 3.5),
            0);
    }
}

TEST(Renderer, ExtremeCoordinatesStayInsideThePicture) {
    // Bounds from data this wide overflow any plain difference of coordinates.
    const quor::PlotData data =
        plot(points({{-1e308, -1e308, 0}, {1e-300, 0, 1}, {1e308, 1e308, 2}}).get(), PlotView::XY);
    // The span, 2e308, is beyond the largest double. As no margin is added at this size, the outer
    // points lie exactly on the corners of the plot area.
    quor::Picture pic = picture(data, quor::boundsAround(data.xRange, data.yRange), 6, true);
    const quor::Image image = quor::renderImage(pic);
    const quor::PlotArea area = quor::plotArea(pic.style, pic.bounds);
    // Against bounds of 1e308 either way, 1e-300 and 0 both fall in the middle, so the three
    // points lie on the rising diagonal.
    const Dot low{area.left, area.top + area.height}, mid{area.left + area.width / 2, area.top + area.height / 2},
        high{area.left + area.width, area.top};
    EXPECT_NE(image.at(static_cast<int>(mid.x), static_cast<int>(mid.y)), kWhite);
    EXPECT_EQ(strayPixels(image, area, {low, mid, high}, {{low, mid}, {mid, high}}, 4.5), 0);
}

TEST(PlotView, AxisTicksAreLabelledSoThatNeighboursDiffer) {
    auto labels = [](double low, double high) {
        std::vector<std::string> out;
        for (const quor::AxisTick& t : quor::axisTicks(low, high)) out.push_back(t.label);
        return out;
    };
    using L = std::vector<std::string>;
    EXPECT_EQ(labels(0, 1), (L{"0", "0.2", "0.4", "0.6", "0.8", "1"}));
    // Ticks are multiples of the step, here 0.02, and need not start at the lower bound: -0.05
    // itself gets none.
    EXPECT_EQ(labels(-0.05, 0.05), (L{"-0.04", "-0.02", "0", "0.02", "0.04"}));
    EXPECT_EQ(labels(-1e308, 1e308), (L{"-1e+308", "-5e+307", "0", "5e+307", "1e+308"}));
    EXPECT_EQ(labels(-1.7e308, 1.7e308),
              (L{"-1.5e+308", "-1e+308", "-5e+307", "0", "5e+307", "1e+308", "1.5e+308"}));
    // The step is 2e293, so a label needs eight significant digits before neighbours differ.
    EXPECT_EQ(labels(1e300, 1.000001e300),
              (L{"1.0000002e+300", "1.0000004e+300", "1.0000006e+300", "1.0000008e+300", "1.000001e+300"}));
    // All seven digits have to appear; the six that %g gives by default would make this
    // 1.23457e+06.
    EXPECT_EQ(labels(1234567, 1234568).front(), "1234567");
    // Around a large value the labels differ however close the ticks.
    for (const double centre : {1e300, -3e200, 12345.678, 1e-300}) {
        SCOPED_TRACE(centre);
        // The absolute value keeps the upper end above the lower one for the negative centre too.
        const auto ticks = quor::axisTicks(centre, centre + std::abs(centre) * 1e-12);
        ASSERT_GE(ticks.size(), 2u);
        for (std::size_t i = 1; i < ticks.size(); ++i) EXPECT_NE(ticks[i].label, ticks[i - 1].label);
    }
    // A span of zero or a reversed one gives no ticks.
    EXPECT_TRUE(quor::axisTicks(1, 1).empty());
    EXPECT_TRUE(quor::axisTicks(1, 0).empty());
    EXPECT_TRUE(quor::axisTicks(1e300, std::nextafter(1e300, 2e300)).empty());  // 1e15 steps from 0 and more
}

// Well-formed XML, roughly: every element closed in order, one root.
bool wellFormed(const std::string& xml, std::string& root) {
    std::vector<std::string> open;
    int roots = 0;
    for (std::size_t i = xml.find('<'); i != std::string::npos; i = xml.find('<', i)) {
        // A comment may hold < and > freely, so it is passed over whole before any tag is looked
        // for.
        if (xml.compare(i, 4, "<!--") == 0) {
            i = xml.find("-->", i);
            if (i == std::string::npos) return false;
            continue;
        }
        std::size_t end = i + 1;
        // Holds the quote character that is open, or 0. A > inside an attribute value does not end
        // the tag, and the other kind of quote inside a value does not close it.
        char quote = 0;
        for (; end < xml.size() && (quote || xml[end] != '>'); ++end)
            if (xml[end] == '"' || xml[end] == '\'') quote = quote == xml[end] ? 0 : quote ? quote : xml[end];
        if (end >= xml.size()) return false;
        const std::string tag = xml.substr(i + 1, end - i - 1);
        i = end;
        // Declarations such as <?xml ...?> neither open nor close an element.
        if (tag.empty() || tag[0] == '?' || tag[0] == '!') continue;
        if (tag[0] == '/') {
            // The name runs from after the slash to the first blank. For "/svg " the blank is at
            // 4, so three characters are taken; with no blank the count is huge and substr takes
            // the rest.
            if (open.empty() || open.back() != tag.substr(1, tag.find_first_of(" \t\n", 1) - 1)) return false;
            open.pop_back();
            continue;
        }
        const std::string name = tag.substr(0, tag.find_first_of(" \t\n/"));
        // An element met while nothing is open is a root. The first one gives the name; a second
        // raises the count to 2, which fails the final check.
        if (open.empty() && ++roots == 1) root = name;
        // A self-closing element has no end tag to wait for, so it is not pushed.
        if (tag.back() != '/') open.push_back(name);
    }
    return open.empty() && roots == 1;
}

TEST(Renderer, SvgAndPdfFilesAreWhole) {
    const quor::PlotData data = plot(points({{2, 2, 0}, {5, 8, 5}, {8, 3, 10}}).get(), PlotView::XY);
    quor::Picture pic = picture(data, {0, 10, 0, 10}, 8, true);
    // The bytes ff and fe never occur in UTF-8. Text that is not UTF-8 puts a cairo context into
    // an error state, in which it ignores all later drawing.
    pic.legend = {"<&> \xff\xfe not UTF-8", "t = 0 s"};  // must neither break the XML nor stop cairo

    const std::string svg = quor::renderPicture(pic, quor::PictureFormat::Svg);
    std::string root;
    EXPECT_TRUE(wellFormed(svg, root));
    EXPECT_EQ(root, "svg");
    // The closing quote is left out of the search, so a unit after the number, as in 240pt, is
    // accepted.
    EXPECT_NE(svg.find("width=\"240"), std::string::npos);

    const std::string pdf = quor::renderPicture(pic, quor::PictureFormat::Pdf);
    EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u);
    // Line ends after the marker are allowed. last is the position of the final F, so the marker's
    // five characters begin at last - 4.
    const std::size_t last = pdf.find_last_not_of("\r\n");
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(pdf.substr(last - 4, 5), "%%EOF");
    EXPECT_NE(pdf.find("/Type /Page"), std::string::npos);

    // A width of 10 leaves no room for a plot and has to be refused as a usage error.
    pic.style.width = 10;
    EXPECT_THROW(quor::renderPicture(pic, quor::PictureFormat::Png), quor::UsageError);
}

TEST(Renderer, FormatsByExtension) {
    // Upper and lower case are alike in the extension.
    EXPECT_EQ(quor::pictureFormatOf("a/b.PNG"), quor::PictureFormat::Png);
    EXPECT_EQ(quor::pictureFormatOf("b.svg"), quor::PictureFormat::Svg);
    EXPECT_EQ(quor::pictureFormatOf("b.Pdf"), quor::PictureFormat::Pdf);
    EXPECT_EQ(quor::pictureFormatOf("b.gif"), quor::PictureFormat::Gif);
    // Only the end of the file name counts: in ".png/x" the extension belongs to a directory, and
    // "png" has no dot.
    for (const char* bad : {"b.jpg", "b", "png", "b.png.txt", ".png/x"})
        EXPECT_FALSE(quor::pictureFormatOf(bad)) << bad;
}

// --- GIF -----------------------------------------------------------------

int readGifBytes(GifFileType* gif, GifByteType* data, int length) {
    // giflib hands back the pointer given to DGifOpen, here a view of the bytes not yet read. Each
    // call shortens it from the front, and a short count at the end makes giflib fail on a
    // truncated file.
    auto* rest = static_cast<std::string_view*>(gif->UserData);
    const std::size_t n = std::min(rest->size(), static_cast<std::size_t>(length));
    std::memcpy(data, rest->data(), n);
    rest->remove_prefix(n);
    return static_cast<int>(n);
}

// What a viewer shows after each frame: every frame drawn over the last,
// its transparent pixels letting the one before show through.
std::vector<std::vector<std::uint32_t>> composite(const std::string& bytes, int& width, int& height,
                                                  std::vector<int>& delays, std::vector<int>& areas) {
    std::string_view rest(bytes);
    int error = 0;
    GifFileType* gif = DGifOpen(&rest, readGifBytes, &error);
    if (gif == nullptr || DGifSlurp(gif) != GIF_OK) {
        if (gif) DGifCloseFile(gif, &error);
        // An empty result stands for a file that cannot be read; the caller notices it by the
        // number of frames.
        return {};
    }
    width = gif->SWidth;
    height = gif->SHeight;
    std::vector<std::vector<std::uint32_t>> shown;
    // The canvas starts at 0 and not at white, so a first frame that left white pixels undrawn
    // would differ from what is expected.
    std::vector<std::uint32_t> canvas(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    for (int k = 0; k < gif->ImageCount; ++k) {
        GraphicsControlBlock control;
        DGifSavedExtensionToGCB(gif, k, &control);
        delays.push_back(control.DelayTime);
        const SavedImage& image = gif->SavedImages[k];
        const GifImageDesc& d = image.ImageDesc;
        areas.push_back(d.Width * d.Height);
        // A frame's own colour table takes precedence over the one shared by the file.
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        for (int y = 0; y < d.Height; ++y)
            for (int x = 0; x < d.Width; ++x) {
                const int index = image.RasterBits[y * d.Width + x];
                if (index == control.TransparentColor) continue;
                const GifColorType& c = map->Colors[index];
                // A frame covers only its own rectangle, so its pixels are shifted by Left and
                // Top. The result carries no alpha, which is why it is compared with the lower 24
                // bits of a source pixel.
                canvas[static_cast<std::size_t>((d.Top + y) * width + d.Left + x)] =
                    (std::uint32_t{c.Red} << 16) | (std::uint32_t{c.Green} << 8) | c.Blue;
            }
        shown.push_back(canvas);
    }
    DGifCloseFile(gif, &error);
    return shown;
}

TEST(GifWriter, StoresChangedRectanglesThatReadBackAsTheReducedFrames) {
    // A white frame with a black dot, the dot moved, nothing changed, then a
    // frame of many colours that must be reduced.
    const int w = 40, h = 32;
    std::vector<quor::Image> frames;
    for (int k = 0; k < 3; ++k) {
        quor::Image frame{w, h, std::vector<std::uint32_t>(w * h, 0xffffffff)};
        // Index 5 is (5, 0). Rows are 40 wide, so 41 further on is one right and one down, (6, 1).
        // Frames 1 and 2 come out identical.
        frame.pixels[5 + (k > 0 ? 41 : 0)] = 0xff000000;
        frames.push_back(frame);
    }
    quor::Image many{w, h, {}};
    // The largest value, 1279 * 977 = 1249583, fits in 24 bits, so alpha is untouched and all 1280
    // colours differ, far more than the 256 a GIF colour table can hold.
    for (int i = 0; i < w * h; ++i) many.pixels.push_back(0xff000000u | static_cast<std::uint32_t>(i * 977));
    // Three equal pixels make this the one colour that occurs more than once.
    many.pixels[0] = many.pixels[1] = many.pixels[2] = 0xff123456;
    frames.push_back(many);

    quor::GifWriter writer(w, h, 4);
    std::vector<quor::GifFrame> reduced;
    for (const quor::Image& f : frames) {
        // The reduced frames are kept because they, and not the sources, are what the file must
        // reproduce. Frames have to be added in showing order, since each is stored as its
        // difference from the one before.
        reduced.push_back(quor::GifWriter::reduce(f));
        writer.addFrame(reduced.back());
    }
    const std::string bytes = writer.finish();
    EXPECT_EQ(bytes.rfind("GIF89a", 0), 0u);

    int width = 0, height = 0;
    std::vector<int> delays, areas;
    const auto shown = composite(bytes, width, height, delays, areas);
    EXPECT_EQ(width, w);
    EXPECT_EQ(height, h);
    ASSERT_EQ(shown.size(), frames.size());
    for (std::size_t k = 0; k < frames.size(); ++k) {
        // 4 frames per second make 25 hundredths of a second each.
        EXPECT_EQ(delays[k], 25) << k;
        for (std::size_t i = 0; i < shown[k].size(); ++i)
            ASSERT_EQ(shown[k][i], reduced[k].colourAt(i)) << "frame " << k << " pixel " << i;
    }
    // Few colours are kept exactly, white included.
    for (std::size_t k = 0; k < 3; ++k)
        for (std::size_t i = 0; i < shown[k].size(); ++i)
            ASSERT_EQ(shown[k][i], frames[k].pixels[i] & 0xffffffu) << "frame " << k << " pixel " << i;
    // The most frequent colour of a reduced frame stays exact.
    EXPECT_EQ(shown[3][0], 0x123456u);
    // Only what changed is stored: the moved dot's rectangle, then one pixel.
    EXPECT_EQ(areas[0], w * h);
    // The rectangle must hold the dot's old place, which turns white again, as well as the new
    // one.
    EXPECT_EQ(areas[1], 2 * 2);  // (5, 0) to (6, 1)
    // A frame without changes still needs an image to carry its delay, so a single pixel is
    // stored.
    EXPECT_EQ(areas[2], 1);
}

TEST(GifWriter, DelaysAreWholeHundredths) {
    // 100/30 is cut to 3. 120 frames per second would need less than one hundredth and is held at
    // 2, and 0.001 would need 100000, more than the 16-bit field holds, so it stops at 65535.
    EXPECT_EQ(quor::GifWriter::delayFor(30), 3);
    EXPECT_EQ(quor::GifWriter::delayFor(120), 2);
    EXPECT_EQ(quor::GifWriter::delayFor(0.001), 65535);
}

// --- Numbered names ------------------------------------------------------

TEST(FramePattern, NumbersFramesAndRefusesEveryOtherPercent) {
    // The width is a minimum: 7 under %04d becomes 0007, while 123456 keeps all its digits. %%
    // stands for a plain percent sign and does not make a name numbered, so such a name is the
    // same for every frame.
    struct Case {
        const char* name;
        std::uint64_t frame;
        const char* file;
        bool numbered;
    } cases[] = {
        {"frames/noise_%04d.png", 7, "frames/noise_0007.png", true},
        {"f%04d.png", 123456, "f123456.png", true},
        {"%d.png", 12, "12.png", true},
        {"%3d.png", 5, "  5.png", true},
        {"100%%_%d.png", 3, "100%_3.png", true},
        {"plain.png", 9, "plain.png", false},
        {"50%%.gif", 9, "50%.gif", false},
    };
    for (const Case& c : cases) {
        const quor::FramePattern p(c.name);
        EXPECT_EQ(p.numbered(), c.numbered) << c.name;
        EXPECT_EQ(p.fileFor(c.frame), c.file) << c.name;
    }
    // Accepted is one %d, with at most a modest width that may start with 0. Other conversions, a
    // second number, flags, length letters, precision and large widths are refused. In "%%%.png"
    // the first two signs pair up and the third is left with no conversion.
    for (const char* bad : {"%s.png", "%n.png", "%d_%d.png", "a%", "%x.png", "%-4d.png", "%0d.png", "%123d.png",
                            "%21d.png", "%ld.png", "%.3d.png", "%%%.png"})
        EXPECT_THROW(quor::FramePattern{bad}, quor::UsageError) << bad;
}

}  // namespace
