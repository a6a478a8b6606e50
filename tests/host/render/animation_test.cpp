// Animations and sequences through quor render and quor run: frames drawn on
// several threads, frame ranges, colour maps, SVG sizes and seamless loops.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/render/FramePipeline.h"
#include "host/render/Renderer.h"
#include "tests/host/render/PngImage.h"
#include "tests/host/render/RenderRun.h"
#include "tests/support/QuorRun.h"

namespace fs = std::filesystem;
using quor::test::readFile;

namespace {

const auto quor = [](const std::vector<std::string>& args, const fs::path& folder,
                     quor::test::QuorOptions options = {}) { return quor::test::renderQuor(args, folder, options); };
using quor::test::with;

// A drifting cloud of 400 points, small pictures.
const std::vector<std::string> kNoise = {"render",         "_Quor_PerlinNoise",
                                         "Iterations=400", "Frequency=0.01",
                                         "--width",        "96",
                                         "--height",       "80",
                                         "--duration",     "2",
                                         "--fps",          "4"};

TEST(FramePipeline, DeliversInOrderAndRaisesAFailureInItsTurn) {
    for (unsigned jobs : {1u, 3u}) {
        std::vector<int> seen;
        auto all = [&] {
            quor::FramePipeline<int> pipeline(jobs, [&](int&& v) { seen.push_back(v); });
            for (int k = 0; k < 40; ++k)
                pipeline.submit([k] {
                    if (k == 30) throw std::runtime_error("frame 30");
                    return k;
                });
            pipeline.finish();
        };
        // The results before frame 30 came in order, and its error came out
        // in its turn, before any later frame's result.
        EXPECT_THROW(all(), std::runtime_error) << jobs;
        EXPECT_EQ(seen.size(), 30u);
        for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], static_cast<int>(i));
    }
}

TEST(FramePipeline, DeliversInOrderWhenLaterFramesFinishFirst) {
    // The first frame of every few is slow, so later frames are done before
    // it every time; the results still come in submission order.
    for (unsigned jobs : {2u, 4u}) {
        std::vector<int> seen;
        quor::FramePipeline<int> pipeline(jobs, [&](int&& v) { seen.push_back(v); });
        for (int k = 0; k < 12; ++k)
            pipeline.submit([k, jobs] {
                if (k % static_cast<int>(jobs) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(40));
                return k;
            });
        pipeline.finish();
        ASSERT_EQ(seen.size(), 12u) << jobs;
        for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], static_cast<int>(i)) << jobs;
    }
}

// Pieces submitted and not yet delivered never exceed the limit given,
// whatever the number of jobs; the jobs themselves are cut to it.
TEST(FramePipeline, KeepsThePiecesInFlightWithinTheLimit) {
    for (const auto& [jobs, limit] : {std::pair{8u, 3u}, std::pair{2u, 1u}, std::pair{16u, 40u}}) {
        std::atomic<unsigned> inFlight{0}, most{0};
        std::vector<int> seen;
        quor::FramePipeline<int> pipeline(
            jobs,
            [&](int&& v) {
                seen.push_back(v);
                --inFlight;
            },
            limit);
        EXPECT_LE(pipeline.threads(), std::min(jobs, limit));
        for (int k = 0; k < 60; ++k) {
            most = std::max(most.load(), ++inFlight);
            pipeline.submit([k] {
                std::this_thread::sleep_for(std::chrono::microseconds(200 * (k % 3)));
                return k;
            });
        }
        pipeline.finish();
        EXPECT_LE(most.load(), limit) << jobs << " jobs";
        EXPECT_EQ(seen.size(), 60u);
        for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], static_cast<int>(i));
    }
}

TEST(Animation, AnyNumberOfJobsWritesTheSameBytes) {
    quor::test::TempFolder dir;
    const char* const numbered[] = {"png", "svg", "pdf"};
    const char* const whole[] = {"gif", "mp4", "webm"};
    for (const char* jobs : {"1", "3", "8"}) {
        const std::string j(jobs);
        for (const char* ext : whole) {
            auto r = quor(with(kNoise, {"--jobs", j, "-o", "a" + j + "." + ext}), dir.path());
            ASSERT_EQ(r.exitCode, 0) << r.err;
        }
        for (const char* ext : numbered) {
            auto r = quor(with(kNoise, {"--jobs", j, "-o", std::string(ext) + j + "/f_%02d." + ext}), dir.path());
            ASSERT_EQ(r.exitCode, 0) << r.err;
        }
    }
    for (const char* ext : whole) {
        const std::string one = readFile(dir.path() / ("a1." + std::string(ext)));
        ASSERT_FALSE(one.empty()) << ext;
        EXPECT_EQ(readFile(dir.path() / ("a3." + std::string(ext))), one) << ext;
        EXPECT_EQ(readFile(dir.path() / ("a8." + std::string(ext))), one) << ext;
    }
    for (const char* ext : numbered)
        for (int k = 0; k < 8; ++k) {
            const std::string name = "f_0" + std::to_string(k) + "." + ext;
            const std::string one = readFile(dir.path() / (std::string(ext) + "1") / name);
            ASSERT_FALSE(one.empty()) << name;
            EXPECT_EQ(readFile(dir.path() / (std::string(ext) + "3") / name), one) << name;
            EXPECT_EQ(readFile(dir.path() / (std::string(ext) + "8") / name), one) << name;
        }
    for (const char* bad : {"0", "1.5", "many"})
        quor::test::expectQuor(with(kNoise, {"--jobs", bad, "-o", "x.gif"}), 2, {"--jobs"});
}

// A PDF has no creation date of its own; SOURCE_DATE_EPOCH gives one.
TEST(Pictures, PdfsTakeTheirDateOnlyFromSourceDateEpoch) {
    quor::test::TempFolder dir;
    const std::vector<std::string> one = {"render", "_Quor_PerlinNoise", "Iterations=20", "--width", "96",
                                          "--height", "80", "-o"};
    quor::test::QuorOptions undated, dated;
    undated.environment["SOURCE_DATE_EPOCH"] = std::nullopt;
    dated.environment["SOURCE_DATE_EPOCH"] = "1700000000";  // 2023-11-14 22:13:20 UTC
    ASSERT_EQ(quor(with(one, {"a.pdf"}), dir.path(), undated).exitCode, 0);
    EXPECT_EQ(readFile(dir.path() / "a.pdf").find("CreationDate"), std::string::npos);
    ASSERT_EQ(quor(with(one, {"b.pdf"}), dir.path(), dated).exitCode, 0);
    EXPECT_NE(readFile(dir.path() / "b.pdf").find("/CreationDate (20231114221320Z)"), std::string::npos);
}

TEST(Animation, AFrameRangeWritesTheWholeRunsFilesForItsFrames) {
    quor::test::TempFolder dir;
    ASSERT_EQ(quor(with(kNoise, {"-o", "all/f_%02d.png"}), dir.path()).exitCode, 0);
    auto part = quor(with(kNoise, {"--frames", "2..4", "-o", "part/f_%02d.png"}), dir.path());
    ASSERT_EQ(part.exitCode, 0) << part.err;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path() / "part")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names, (std::vector<std::string>{"f_02.png", "f_03.png", "f_04.png"}));
    // Same bounds, colours, times and numbers as in the whole run.
    for (const std::string& name : names)
        EXPECT_EQ(readFile(dir.path() / "part" / name), readFile(dir.path() / "all" / name)) << name;
    // A later part leaves the frames of other parts alone: they are no earlier run's.
    auto last = quor(with(kNoise, {"--frames", "5..", "-o", "part/f_%02d.png"}), dir.path());
    ASSERT_EQ(last.exitCode, 0) << last.err;
    EXPECT_EQ(last.err.find("earlier run"), std::string::npos) << last.err;
    EXPECT_TRUE(fs::exists(dir.path() / "part/f_02.png"));
    // SVG pieces as well: cairo's surface numbers count the process's pictures.
    ASSERT_EQ(quor(with(kNoise, {"-o", "svg/f_%02d.svg"}), dir.path()).exitCode, 0);
    ASSERT_EQ(quor(with(kNoise, {"--frames", "3..5", "-o", "svgpart/f_%02d.svg"}), dir.path()).exitCode, 0);
    for (const char* name : {"f_03.svg", "f_05.svg"})
        EXPECT_EQ(readFile(dir.path() / "svgpart" / name), readFile(dir.path() / "svg" / name)) << name;
    // One frame of a range goes to a plain name.
    auto one = quor(with(kNoise, {"--frames", "3..3", "-o", "three.png"}), dir.path());
    ASSERT_EQ(one.exitCode, 0) << one.err;
    EXPECT_EQ(readFile(dir.path() / "three.png"), readFile(dir.path() / "all/f_03.png"));
}

// The 0xRRGGBB pixel at (x, y) of a PNG file.
std::uint32_t pixelAt(const fs::path& file, int x, int y) {
    const quor::Image image = quor::test::decodePng(readFile(file));
    if (x >= image.width || y >= image.height) return 0;
    return image.at(x, y) & 0xffffff;
}

TEST(ColourMaps, PicturesTakeThePublishedColoursAlongTheMap) {
    quor::test::TempFolder dir;
    // Each map's published samples at 0 and 1, and a colour between two
    // samples: linear between the published neighbours, chosen where no
    // channel lies near a rounding tie.
    struct Expected {
        const char* name;
        const char* middle;  // Z, as written in the input
        std::uint32_t atZero, atMiddle, atOne;
    };
    const Expected table[] = {
        {"viridis", "0.325", 0x440154, 0x32658d, 0xfde725},  // 3/4 of 0x355f8d, 1/4 of 0x2a788e
        {"magma", "0.05", 0x000004, 0x0a071d, 0xfcfdbf},     // halfway from 0x000004 to 0x140e36
        {"inferno", "0.325", 0x000004, 0x741b6c, 0xfcffa4},  // 3/4 of 0x6a176e, 1/4 of 0x932667
        {"gray", "0.05", 0x000000, 0x0d0d0d, 0xffffff},
        {"coolwarm", "0.85", 0x3b4cc0, 0xe26b56, 0xb40426},  // halfway from 0xee8468 to 0xd65244
    };
    quor::RenderStyle style;
    style.width = style.height = 200;
    const quor::PlotArea area = quor::plotArea(style, {0, 1, 0, 1});
    const int y = static_cast<int>(area.py(0.5));
    const int xs[] = {static_cast<int>(area.px(0.2)), static_cast<int>(area.px(0.5)), static_cast<int>(area.px(0.8))};
    for (const Expected& e : table) {
        SCOPED_TRACE(e.name);
        // Three big dots: Z at both ends of the colour range and in between.
        const std::string a = std::string(R"(Structure_A=[{"X":0.2,"Y":0.5,"Z":0},{"X":0.5,"Y":0.5,"Z":)") +
                              e.middle + R"(},{"X":0.8,"Y":0.5,"Z":1}])";
        const std::string file = std::string(e.name) + ".png";
        auto r = quor({"render", "_Quor_MATH_3DStructure", "Operand=0", a,
                       R"(Structure_B=[{"X":0,"Y":0,"Z":0},{"X":0,"Y":0,"Z":0},{"X":0,"Y":0,"Z":0}])", "--point-size",
                       "24", "--bounds", "0,1,0,1", "--width", "200", "--height", "200", "--colormap", e.name, "-o",
                       file},
                      dir.path());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::uint32_t want[] = {e.atZero, e.atMiddle, e.atOne};
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(pixelAt(dir.path() / file, xs[i], y), want[i]) << std::hex << want[i];
    }
    // Without the option, viridis.
    const std::vector<std::string> dots = {
        "render", "_Quor_MATH_3DStructure", "Operand=0", R"(Structure_A=[{"X":0.25,"Y":0.5,"Z":0}])",
        R"(Structure_B=[{"X":0,"Y":0,"Z":0}])", "--width", "200", "--height", "200"};
    ASSERT_EQ(quor(with(dots, {"-o", "default.png"}), dir.path()).exitCode, 0);
    ASSERT_EQ(quor(with(dots, {"--colormap", "viridis", "-o", "viridis.png"}), dir.path()).exitCode, 0);
    EXPECT_EQ(readFile(dir.path() / "default.png"), readFile(dir.path() / "viridis.png"));
    quor::test::expectQuor(with(dots, {"--colormap", "jet", "-o", "x.png"}), 2, {"jet", "viridis, magma"});
}

TEST(PointClouds, RenderWritesOneFilePerFrameColouredOverTheWholeRun) {
    quor::test::TempFolder dir;
    const fs::path composition = dir.write(
        "c.json", R"({"patches": {"n": {"class": "_Quor_PerlinNoise", "inputs": {"Seed": 2, "Iterations": 30}}},
                      "outputs": ["n.Perlin Structure"]})");
    const std::vector<std::string> run = {composition.string(), "--duration", "1", "--fps", "4"};
    auto json = quor::test::expectQuor(with({"run"}, with(run, {"-f", "json"})), 0, {});
    auto r = quor(with({"render"}, with(run, {"--ply", "binary", "--colormap", "inferno", "--frames", "1..", "-o",
                                              "clouds/f_%02d.ply"})),
                  dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(fs::exists(dir.path() / "clouds/f_00.ply"));

    // Z of every frame, frame 0 included: the range the colours are scaled over.
    std::vector<std::vector<double>> z;
    std::size_t from = 0;
    for (std::size_t end; (end = json.out.find('\n', from)) != std::string::npos; from = end + 1) {
        const std::string line = json.out.substr(from, end - from);
        z.emplace_back();
        for (std::size_t at = 0; (at = line.find("\"Z\": ", at)) != std::string::npos; at += 5)
            z.back().push_back(std::strtod(line.c_str() + at + 5, nullptr));
    }
    ASSERT_EQ(z.size(), 4u);
    double zmin = 1e300, zmax = -1e300;
    for (const auto& frame : z)
        for (double v : frame) zmin = std::min(zmin, v), zmax = std::max(zmax, v);
    // Colours are scaled over the whole run: only the frame that holds the
    // run's lowest Z gives a point inferno's first published colour, and
    // only the one with the highest its last.
    for (std::size_t k = 1; k < 4; ++k) {
        const std::string bytes = readFile(dir.path() / ("clouds/f_0" + std::to_string(k) + ".ply"));
        ASSERT_NE(bytes.find("format binary_little_endian 1.0\n"), std::string::npos) << k;
        const std::size_t body = bytes.find("end_header\n") + 11;
        ASSERT_EQ(bytes.size() - body, 30u * 27) << k;
        for (std::size_t v = 0; v < 30; ++v) {
            const char* p = bytes.data() + body + v * 27;
            double value;
            std::memcpy(&value, p + 16, 8);
            EXPECT_EQ(value, z[k][v]) << k << " " << v;
            const std::uint32_t rgb = static_cast<std::uint32_t>(static_cast<unsigned char>(p[24]) << 16 |
                                                                 static_cast<unsigned char>(p[25]) << 8 |
                                                                 static_cast<unsigned char>(p[26]));
            EXPECT_EQ(rgb == 0x000004, value == zmin) << k << " " << v << std::hex << " " << rgb;
            EXPECT_EQ(rgb == 0xfcffa4, value == zmax) << k << " " << v << std::hex << " " << rgb;
        }
    }
    // Literal Z values: the ends and a colour between inferno's samples.
    auto literal = quor({"render", "_Quor_MATH_3DStructure", "Operand=0",
                         R"(Structure_A=[{"X":0,"Y":0,"Z":-1},{"X":1,"Y":0,"Z":1},{"X":2,"Y":0,"Z":-0.35}])",
                         R"(Structure_B=[{"X":0,"Y":0,"Z":0},{"X":0,"Y":0,"Z":0},{"X":0,"Y":0,"Z":0}])",
                         "--colormap", "inferno", "-o", "literal.ply"},
                        dir.path());
    ASSERT_EQ(literal.exitCode, 0) << literal.err;
    const std::string ply = readFile(dir.path() / "literal.ply");
    EXPECT_NE(ply.find("end_header\n0 0 -1 0 0 4\n1 0 1 252 255 164\n2 0 -0.35 116 27 108\n"), std::string::npos)
        << ply;
}

TEST(Pictures, SvgSizesAreInPixels) {
    quor::test::TempFolder dir;
    auto r = quor({"render", "_Quor_PerlinNoise", "Iterations=20", "--width", "320", "--height", "240", "-o", "a.svg"},
                  dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string svg = readFile(dir.path() / "a.svg");
    EXPECT_NE(svg.find(R"(width="320px" height="240px" viewBox="0 0 320 240")"), std::string::npos)
        << svg.substr(0, 300);
}

}  // namespace
