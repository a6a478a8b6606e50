// Animations and sequences through quor render and quor run: frames drawn on
// several threads, frame ranges, colour maps, SVG sizes and seamless loops.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/output/ColourMap.h"
#include "host/render/FramePipeline.h"
#include "tests/support/QuorRun.h"

namespace fs = std::filesystem;
using quor::test::readFile;

namespace {

quor::test::QuorResult quor(std::vector<std::string> args, const fs::path& folder) {
    const char* lsan = std::getenv("LSAN_OPTIONS");
    quor::test::QuorOptions options;
    options.environment["LSAN_OPTIONS"] =
        std::string(lsan ? lsan : "") + ":print_suppressions=0:suppressions=" QUOR_RENDER_LSAN_SUPPRESSIONS;
    options.workingFolder = folder;
    return quor::test::runQuor(args, options);
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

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

TEST(Animation, AnyNumberOfJobsWritesTheSameBytes) {
    quor::test::TempFolder dir;
    for (const char* jobs : {"1", "3", "8"}) {
        const std::string j(jobs);
        auto gif = quor(with(kNoise, {"--jobs", j, "-o", "a" + j + ".gif"}), dir.path());
        ASSERT_EQ(gif.exitCode, 0) << gif.err;
        auto png = quor(with(kNoise, {"--jobs", j, "-o", "p" + j + "/f_%02d.png"}), dir.path());
        ASSERT_EQ(png.exitCode, 0) << png.err;
    }
    const std::string gif = readFile(dir.path() / "a1.gif");
    EXPECT_EQ(readFile(dir.path() / "a3.gif"), gif);
    EXPECT_EQ(readFile(dir.path() / "a8.gif"), gif);
    for (int k = 0; k < 8; ++k) {
        const std::string name = "f_0" + std::to_string(k) + ".png";
        const std::string png = readFile(dir.path() / "p1" / name);
        ASSERT_FALSE(png.empty()) << name;
        EXPECT_EQ(readFile(dir.path() / "p3" / name), png) << name;
        EXPECT_EQ(readFile(dir.path() / "p8" / name), png) << name;
    }
    for (const char* bad : {"0", "1.5", "many"})
        quor::test::expectQuor(with(kNoise, {"--jobs", bad, "-o", "x.gif"}), 2, {"--jobs"});
}

}  // namespace
