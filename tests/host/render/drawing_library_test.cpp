// The drawing library is loaded only by what draws: quor's other commands
// start without cairo and giflib, and an installation that lacks the library,
// or holds another one under its name, fails to draw with a message and
// still does everything else.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/QuorRun.h"

namespace fs = std::filesystem;

namespace {

// Fontconfig's lasting allocations, for the quor processes that draw.
quor::test::QuorOptions drawingOptions() {
    const char* lsan = std::getenv("LSAN_OPTIONS");
    quor::test::QuorOptions options;
    options.environment["LSAN_OPTIONS"] =
        std::string(lsan ? lsan : "") + ":print_suppressions=0:suppressions=" QUOR_RENDER_LSAN_SUPPRESSIONS;
    options.environment["QUOR_PLUGIN_PATH"] = QUOR_BUILD_PLUGIN_DIR;
    return options;
}

TEST(DrawingLibrary, OnlyCommandsThatDrawLoadCairoAndGiflib) {
    quor::test::TempFolder folder;
    const std::string ply = (folder.path() / "cloud.ply").string(), png = (folder.path() / "p.png").string();
    struct Case {
        std::vector<std::string> args;
        bool draws;
    } cases[] = {
        {{"--version"}, false},
        {{"list"}, false},
        {{"eval", "_Quor_PerlinNoise", "Iterations=1", "--format", "json"}, false},
        {{"render", "_Quor_PerlinNoise", "Iterations=5", "-o", ply}, false},  // a point cloud draws nothing
        {{"render", "_Quor_PerlinNoise", "Iterations=5", "-o", png}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        quor::test::QuorOptions options = drawingOptions();
        options.environment["LD_DEBUG"] = "libs";  // the dynamic loader names every library it loads
        const quor::test::QuorResult r = quor::test::runQuor(c.args, options);
        ASSERT_TRUE(r.exited && r.exitCode == 0) << r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0);
        EXPECT_EQ(r.err.find("libcairo.so") != std::string::npos, c.draws);
        EXPECT_EQ(r.err.find("libgif.so") != std::string::npos, c.draws);
        EXPECT_EQ(r.err.find("libquor_drawing.so") != std::string::npos, c.draws);
    }
    EXPECT_TRUE(fs::exists(png));
}

// A copy of the built quor in a folder of its own, with the build's libraries
// beside it: all but the drawing library, and in its place, when given, a
// library of that name that is not it.
fs::path installWithout(const fs::path& root, const fs::path& impostor) {
    const fs::path built(QUOR_BINARY);
    fs::create_directories(root / "bin");
    fs::create_directories(root / "lib");
    std::error_code linked;
    fs::create_hard_link(built, root / "bin" / "quor", linked);
    if (linked) fs::copy_file(built, root / "bin" / "quor");
    for (const fs::directory_entry& e : fs::directory_iterator(built.parent_path().parent_path() / "lib"))
        if (e.is_regular_file() && e.path().filename() != "libquor_drawing.so")
            fs::create_symlink(e.path(), root / "lib" / e.path().filename());
    if (!impostor.empty()) fs::create_symlink(impostor, root / "lib" / "libquor_drawing.so");
    return root / "bin" / "quor";
}

TEST(DrawingLibrary, WithoutItPicturesFailWithAMessageAndTheRestWorks) {
    quor::test::TempFolder folder;
    const fs::path builtLib = fs::path(QUOR_BINARY).parent_path().parent_path() / "lib";
    struct Case {
        const char* installation;
        fs::path impostor;
        const char* reason;
    } cases[] = {
        {"missing", {}, "cannot open shared object file"},
        {"another library", builtLib / "libquor_platform.so", "belongs to another version of quor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.installation);
        const fs::path root = folder.path() / c.installation;
        const fs::path quor = installWithout(root, c.impostor);
        const std::string png = (root / "p.png").string(), gif = (root / "p.gif").string(),
                          ply = (root / "p.ply").string();

        const auto eval =
            quor::test::runProgram(quor.string(), {"eval", "_Quor_PerlinNoise", "Iterations=3"}, drawingOptions());
        EXPECT_TRUE(eval.exited && eval.exitCode == 0) << eval.err;
        const auto cloud = quor::test::runProgram(
            quor.string(), {"render", "_Quor_PerlinNoise", "Iterations=3", "-o", ply}, drawingOptions());
        EXPECT_TRUE(cloud.exited && cloud.exitCode == 0) << cloud.err;

        const std::vector<std::string> pictures[] = {{"-o", png}, {"--duration", "0.2", "--fps", "10", "-o", gif}};
        for (const std::vector<std::string>& picture : pictures) {
            const std::string& out = picture.back();
            std::vector<std::string> args{"render", "_Quor_PerlinNoise"};
            args.insert(args.end(), picture.begin(), picture.end());
            const auto r = quor::test::runProgram(quor.string(), args, drawingOptions());
            EXPECT_TRUE(r.exited) << "killed by signal " << r.signal;
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.err.rfind("quor: error: cannot load the drawing library", 0), 0u) << r.err;
            EXPECT_NE(r.err.find("libquor_drawing.so"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
            EXPECT_FALSE(fs::exists(out));
        }
    }
}

}  // namespace
