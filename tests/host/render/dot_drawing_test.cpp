// quor's own dot drawing: the coverage of a dot, how it blends, and how far
// its pictures lie from cairo's drawing of the same dots.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "host/render/DotSplat.h"
#include "host/render/FrameDrawer.h"
#include "host/render/PlotView.h"
#include "host/render/Renderer.h"
#include "platform/NSArray.h"
#include "platform/NSDictionary.h"
#include "platform/NSNumber.h"
#include "platform/NSString.h"

namespace {

// The coverage of one dot, over every pixel it reaches.
long total(const quor::DotSplat& splat, int fx, int fy, int reach) {
    long sum = 0;
    for (int y = -reach; y <= reach; ++y)
        for (int x = -reach; x <= reach; ++x) sum += splat.coverage(fx, fy, x, y);
    return sum;
}

// A dot covers its disc's area to within the sampling's error, whatever its
// offset within the pixel; a pixel well inside is covered whole, one well
// outside not at all, and the dot is symmetric about its centre.
TEST(DotSplat, ADotCoversItsDiscsArea) {
    for (double diameter : {0.5, 1.0, 2.5, 4.0, 7.3, 24.0}) {
        SCOPED_TRACE(diameter);
        const quor::DotSplat splat(diameter);
        const int reach = static_cast<int>(diameter / 2) + 2;
        const double disc = std::numbers::pi * diameter * diameter / 4 * 256;
        for (int fx : {0, 5, 8, 15})
            for (int fy : {0, 3, 8}) {
                const long sum = total(splat, fx, fy, reach);
                // The samples lie 1/16 pixel apart: the edge's error is at
                // most a sample's width along the circumference, each side.
                EXPECT_NEAR(static_cast<double>(sum), disc, std::numbers::pi * diameter * 16 + 4)
                    << fx << "," << fy;
            }
        // Each pixel's share, counted sample by sample: the samples lie at
        // odd multiples of 1/32 pixel, the centre at 2 * offset / 32.
        const double r32 = diameter * 16;
        for (int fx : {0, 7, 15})
            for (int fy : {0, 9})
                for (int y = -reach; y <= reach; ++y)
                    for (int x = -reach; x <= reach; ++x) {
                        int inside = 0;
                        for (int t = 0; t < 16; ++t)
                            for (int u = 0; u < 16; ++u) {
                                const double dx = 32 * x + 2 * u + 1 - 2 * fx, dy = 32 * y + 2 * t + 1 - 2 * fy;
                                inside += dx * dx + dy * dy <= r32 * r32;
                            }
                        ASSERT_EQ(splat.coverage(fx, fy, x, y), inside) << fx << "," << fy << " pixel " << x << "," << y;
                    }
        // Centred on a pixel's centre (offset 8, 8): mirrored cells agree.
        for (int y = -reach; y <= reach; ++y)
            for (int x = -reach; x <= reach; ++x) EXPECT_EQ(splat.coverage(8, 8, x, y), splat.coverage(8, 8, -x, -y));
        if (diameter >= 4) {
            EXPECT_EQ(splat.coverage(8, 8, 0, 0), 256);
        }
        EXPECT_EQ(splat.coverage(8, 8, reach, 0), 0);
    }
}

// A dot blends its colour by its coverage, rounded to nearest per channel;
// a later dot lies over an earlier one; pixels outside the clip stay.
TEST(DotSplat, DotsBlendInOrderInsideTheClip) {
    const quor::DotSplat splat(6);
    quor::Image image{12, 12, std::vector<std::uint32_t>(144, 0xffffffffu)};
    const quor::PixelRect clip{0, 0, 6, 12};
    quor::SplatDot red, blue;
    ASSERT_TRUE(splat.place(6.5, 6.5, clip, red));  // centred on pixel (6, 6), half outside the clip
    EXPECT_EQ(red.x, 104);
    red.colour = 0xff0000;
    blue = red;
    blue.y += 32;  // two pixels down, on top
    blue.colour = 0x0000ff;
    const quor::SplatDot dots[] = {red, blue};
    splat.draw(dots, image, clip);
    EXPECT_EQ(image.at(6, 6), 0xffffffffu) << "outside the clip";
    EXPECT_EQ(image.at(5, 7), 0xff0000ffu) << "blue lies on red";
    // The edge of red alone, on white: a coverage of a of 256 gives
    // 255 + (0 - 255) * a / 256 in green and blue, rounded.
    const int a = splat.coverage(8, 8, -2, -2);
    ASSERT_GT(a, 0);
    ASSERT_LT(a, 256);
    const std::uint32_t faded = static_cast<std::uint32_t>((255 * (256 - a) + 128) >> 8);
    EXPECT_EQ(image.at(4, 4), 0xffff0000u | faded << 8 | faded);
    quor::SplatDot far;
    EXPECT_FALSE(splat.place(-20, 6, clip, far));
    EXPECT_FALSE(splat.place(std::nan(""), 6, clip, far));
}

Ref<NSArray> cloud(std::size_t count, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<Ref<NSObject>> members;
    const Ref<NSString> x = NSString::stringWithUTF8String("X"), y = NSString::stringWithUTF8String("Y"),
                        z = NSString::stringWithUTF8String("Z");
    for (std::size_t i = 0; i < count; ++i) {
        // Some members beyond the bounds, so that dots are cut at the edges.
        const auto cx = NSNumber::numberWithDouble(unit(random) * 1.1 - 0.05),
                   cy = NSNumber::numberWithDouble(unit(random) * 1.1 - 0.05),
                   cz = NSNumber::numberWithDouble(unit(random));
        members.push_back(NSDictionary::dictionaryWithObjectsAndKeys(
            {{cx.get(), x.get()}, {cy.get(), y.get()}, {cz.get(), z.get()}}));
    }
    return NSArray::arrayWithVector(std::move(members));
}

// The dots differ from cairo's drawing of the same picture only on their
// anti-aliased edges: at most kLargest of 255 in any channel of any pixel,
// and a mean over every channel of every pixel of at most kMean. Cairo
// samples coverage on another grid and fills dots of one colour as one
// shape, where quor blends each dot on its own.
TEST(DotSplat, PicturesStayWithinToleranceOfCairosDots) {
    constexpr int kLargest = 48;
    constexpr double kMean = 1.0;
    struct Case {
        double pointSize;
        bool lines;
        quor::PlotView view;
        std::size_t count;
    } cases[] = {
        {4, false, quor::PlotView::XY, 3000},
        {1, false, quor::PlotView::XY, 3000},
        {9.5, true, quor::PlotView::XY, 400},
        {3, false, quor::PlotView::Series, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "point size " << c.pointSize << (c.lines ? ", lines" : ""));
        const Ref<NSArray> structure = cloud(c.count, 7);
        const quor::PlotData data = quor::plotData(quor::numericTable(structure.get()), c.view);
        quor::Picture picture;
        picture.data = &data;
        picture.bounds = c.view == quor::PlotView::Series ? quor::boundsAround(data.xRange, data.yRange)
                                                          : quor::PlotBounds{0, 1, 0, 1};
        picture.colourRange = data.colourRange;
        picture.legend = {"cloud", "t = 0 s"};
        picture.style.width = 320;
        picture.style.height = 240;
        picture.style.pointSize = c.pointSize;
        picture.style.lines = c.lines;
        const quor::Image ours = quor::renderImage(picture), cairo = quor::renderImageWithCairo(picture);
        ASSERT_EQ(ours.pixels.size(), cairo.pixels.size());
        int largest = 0;
        double sum = 0;
        std::size_t differing = 0;
        for (std::size_t i = 0; i < ours.pixels.size(); ++i) {
            bool differs = false;
            for (int shift : {0, 8, 16}) {
                const int d = std::abs(static_cast<int>((ours.pixels[i] >> shift) & 0xff) -
                                       static_cast<int>((cairo.pixels[i] >> shift) & 0xff));
                largest = std::max(largest, d);
                sum += d;
                differs = differs || d != 0;
            }
            differing += differs;
        }
        const double mean = sum / (3.0 * static_cast<double>(ours.pixels.size()));
        EXPECT_LE(largest, kLargest);
        EXPECT_LE(mean, kMean);
        EXPECT_GT(differing, 0u) << "the same pixels: the test compares cairo with itself";
    }
}

// One drawer for a whole render draws each picture as a drawer of its own
// would, whatever changed since the last: the legend, the bounds, the colour
// range, the axis labels or the series.
TEST(FrameDrawer, ReusedBackgroundsGiveEachPicturesOwnPixels) {
    const Ref<NSArray> structure = cloud(300, 3);
    const quor::PlotData points = quor::plotData(quor::numericTable(structure.get()), quor::PlotView::XY);
    quor::PlotData relabelled = points;
    relabelled.xLabel = "another label";
    const quor::PlotData series = quor::plotData(quor::numericTable(structure.get()), quor::PlotView::Series);
    quor::Picture base;
    base.data = &points;
    base.bounds = {0, 1, 0, 1};
    base.colourRange = points.colourRange;
    base.legend = {"cloud", "t = 0 s"};
    base.style.width = 160;
    base.style.height = 120;
    // Each picture differs from the one before in one thing.
    std::vector<quor::Picture> pictures(6, base);
    pictures[1].legend = {"cloud", "t = 1 s"};
    pictures[2] = pictures[1];
    pictures[2].colourRange = {0.25, 0.5};
    pictures[3] = pictures[2];
    pictures[3].bounds = {-1, 2, 0, 1};
    pictures[4] = pictures[3];
    pictures[4].data = &relabelled;
    pictures[5] = pictures[4];
    pictures[5].data = &series;
    quor::FrameDrawer drawer(base.style);
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "picture " << i << ", pass " << pass);
            const quor::Image fresh = quor::renderImage(pictures[i]);
            EXPECT_TRUE(drawer.draw(pictures[i])->pixels == fresh.pixels);
        }
}

}  // namespace
