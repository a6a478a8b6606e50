// quor render and the point-cloud exports through the executable: refusals,
// warnings, animations, shared frame bounds, and PLY/OBJ contents.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "host/render/PlotView.h"
#include "host/render/Renderer.h"
#include "tests/host/render/PngImage.h"
#include "tests/support/QuorRun.h"

namespace fs = std::filesystem;

namespace {

// Runs the built quor as a child process and judges it from outside, by exit code, both streams
// and the files it leaves. A command line is split into arguments, run in a chosen folder and
// reduced to a small result that the tests compare. Picture tests share a fixture giving each test
// a folder of its own, and read PNG and GIF files back to compare drawn pixels, frame counts and
// delays. Export tests parse PLY and OBJ text into vertices and hold them against the JSON that
// the same evaluation prints.
struct Result {
    int code = -1;
    std::string out, err;
};

// The words of a command line, split at spaces; a word in single quotes
// keeps its spaces.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> list;
    std::string word;
    // any records that a word has begun, apart from whether it has characters. So '' yields an
    // empty argument, while a run of spaces yields none.
    bool quoted = false, any = false;
    for (char c : line) {
        if (c == '\'') {
            // The quote is dropped and only toggles the state, so it may open in the middle of a
            // word: Structure_A='[1, 2]' becomes the single argument Structure_A=[1, 2]. Double
            // quotes are ordinary characters and there is no escape for a single quote.
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any) list.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    // The last word has no space after it to push it, so it is added here.
    if (any) list.push_back(word);
    return list;
}

// Runs quor in folder with the arguments of a command line, capturing both streams.
Result quor(const std::string& arguments, const fs::path& folder = fs::current_path()) {
    // getenv returns null for an unset variable, and a std::string must not be built from null,
    // hence the empty string below. Options already in the environment are kept, with the
    // suppressions appended after a colon.
    const char* lsan = std::getenv("LSAN_OPTIONS");
    quor::test::QuorOptions options;
    options.environment["LSAN_OPTIONS"] =
        std::string(lsan ? lsan : "") + ":print_suppressions=0:suppressions=" QUOR_RENDER_LSAN_SUPPRESSIONS;
    options.workingFolder = folder;
    const quor::test::QuorResult r = quor::test::runQuor(words(arguments), options);
    // A process ended by a signal gets the shell's form of code, so signal 11 gives 139. A crash
    // therefore can't pass for the 0 or 2 that the tests expect.
    return {r.exited ? r.exitCode : 128 + r.signal, r.out, r.err};
}

// The path comes back unquoted. Callers put single quotes around it in a command line so that
// words() keeps a folder name with spaces in one piece.
std::string example(const char* name) { return std::string(QUOR_EXAMPLES_DIR) + "/" + name; }

// Binary mode keeps PNG, GIF and PDF bytes unchanged on every platform. A file that can't be
// opened gives an empty string, which the readers below report as an empty mask or as -1 frames.
std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fresh empty folder per test, removed afterwards.
class RenderCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time apart, and the test name
        // does so for tests within one process.
        dir_ = fs::temp_directory_path() / ("quor-render-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was killed never reached TearDown, and process ids are reused, so leftovers
        // are cleared first; otherwise they would show up in files().
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::vector<std::string> files() const {
        std::vector<std::string> names;
        // The walk is recursive and lists folders as well as files, so a subfolder appears under
        // its own name beside its contents. Directory order is unspecified, hence the sort before
        // tests compare the whole list.
        for (const auto& e : fs::recursive_directory_iterator(dir_))
            names.push_back(fs::relative(e.path(), dir_).string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

// A PNG's size and, inside the rectangle, which pixels are not white.
struct Mask {
    int width = 0, height = 0;
    // Row by row, one entry for each pixel of the inset rectangle that readPng walks; empty when
    // no rectangle was asked for.
    std::vector<bool> set;
    // Compares size and pixels together, which lets EXPECT_EQ and EXPECT_NE take whole masks.
    bool operator==(const Mask&) const = default;
};

// With the default rectangle the loops run from 2 to below -2, so no pixel is visited and only the
// size is filled in. A given rectangle must lie within the picture, since its coordinates are not
// clipped here. Bytes that don't decode leave the size at 0 by 0.
Mask readPng(const fs::path& file, double left = 0, double top = 0, double width = 0, double height = 0) {
    const quor::Image image = quor::test::decodePng(slurp(file));
    Mask m;
    if (!image.pixels.empty()) {
        m.width = image.width;
        m.height = image.height;
        // Two pixels are left off each side so that whatever is drawn along the rectangle's edge
        // doesn't count as content. For a 120 by 100 rectangle at the origin, x runs from 2 to 117
        // and y from 2 to 97.
        for (int y = static_cast<int>(top) + 2; y < static_cast<int>(top + height) - 2; ++y)
            for (int x = static_cast<int>(left) + 2; x < static_cast<int>(left + width) - 2; ++x)
                m.set.push_back(image.at(x, y) != 0xffffffff);
    }
    return m;
}

// Only the size differs from the default style, so the plot area computed from it matches a run
// that is given just --width and --height.
quor::RenderStyle sized(int width, int height) {
    quor::RenderStyle style;
    style.width = width;
    style.height = height;
    return style;
}

int gifFrames(const fs::path& file, int& delay) {
    const std::string bytes = slurp(file);
    // giflib reads through this view, which the callback shortens as it goes. Both it and bytes
    // must outlive the DGifOpen handle.
    std::string_view rest(bytes);
    int error = 0;
    GifFileType* gif = DGifOpen(
        &rest,
        [](GifFileType* g, GifByteType* data, int length) {
            auto* r = static_cast<std::string_view*>(g->UserData);
            // Near the end fewer bytes may remain than giflib asks for. Returning the smaller
            // count tells it that the data ran out, so a truncated file fails to decode instead of
            // being read past its end.
            const std::size_t n = std::min(r->size(), static_cast<std::size_t>(length));
            std::memcpy(data, r->data(), n);
            r->remove_prefix(n);
            return static_cast<int>(n);
        },
        &error);
    if (gif == nullptr) return -1;
    // DGifOpen reads only the header; DGifSlurp decodes the images and fills ImageCount. The count
    // is copied out because closing frees the structure.
    int frames = DGifSlurp(gif) == GIF_OK ? gif->ImageCount : -1;
    GraphicsControlBlock control;
    // Only the first frame's delay is looked at, in the format's unit of hundredths of a second.
    // It is -1 when there are no frames or the first has no graphics control block.
    delay = frames > 0 && DGifSavedExtensionToGCB(gif, 0, &control) == GIF_OK ? control.DelayTime : -1;
    DGifCloseFile(gif, &error);
    return frames;
}

TEST_F(RenderCommand, RefusalsExitTwoWithAMessageAndLeaveNoFile) {
    const std::string noise = "_Quor_PerlinNoise Iterations=20 ";
    const std::string cloud = "'" + example("noise-cloud.json") + "' ";
    const std::string math = "_Quor_MATH_1DStructure Operand=+ ";
    struct Case {
        // message is a fragment expected somewhere in stderr, not the whole text.
        std::string arguments, message;
    } cases[] = {
        {noise + "-o out.jpg", "picture format"},
        {noise + "-o out", "picture format"},
        {noise + "-o missing/out.png", "folder missing does not exist"},
        {noise + "-o 'out_%s.png'", "is no frame number"},
        {noise + "--duration 1 --fps 2 -o out.png", "2 frames need a numbered name"},
        {noise + "--duration 1 --fps 2 -o 'out_%d.gif'", "GIF holds every frame"},
        {noise + "--duration 1 -o 'out_%d.png'", "fps"},
        {noise + "--bounds 0,1,2 -o out.png", "--bounds"},
        {noise + "--bounds 1,0,0,1 -o out.png", "below its maximum"},
        {noise + "--view zx -o out.png", "--view"},
        {noise + "--width 5 -o out.png", "pixels"},
        {noise + "--point-size 0 -o out.png", "point size"},
        {noise + "--background red -o out.png", "unknown colour"},
        {noise + "Nope=3 -o out.png", "Nope"},
        {noise + "Octaves=many -o out.png", "Octaves"},
        {noise + "--output-port x -o out.png", "composition's outputs"},
        {"NoSuchPatch -o out.png", "unknown patch"},
        {"missing.json -o out.png", "missing.json"},
        {cloud + "Seed=3 -o out.png", "PORT=VALUE"},
        {cloud + "--output-port noise.Nope -o out.png",
         "no output \"noise.Nope\"; it publishes noise.Perlin Structure"},
        {noise, "--output"},
        {math + "Structure_A='[]' Structure_B='[]' -o out.png",
         "cannot draw _Quor_MATH_1DStructure: the structure has no members"},
        {math + "Structure_A='[1,2]' Structure_B='[3,4]' --view xy -o out.png", "use --view series"},
    };
    for (const Case& c : cases) {
        const Result r = quor("render " + c.arguments, dir_);
        EXPECT_EQ(r.code, 2) << c.arguments << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.arguments << "\n" << r.err;
        // rfind with position 0 can only match at the start, so this demands that the error is the
        // very first output, with no warning ahead of it.
        EXPECT_EQ(r.err.rfind("quor: error: ", 0), 0u) << r.err;
        // All cases share one folder, so a file left by one refusal would fail the cases after it
        // too. The first case reported is the one to look at.
        EXPECT_EQ(files(), std::vector<std::string>{}) << c.arguments;
    }
}

TEST_F(RenderCommand, NonFiniteCoordinatesAreSkippedWithAWarning) {
    // Min=nan makes all seven points non-finite, so the picture has to be drawn with no data to
    // take bounds from.
    const Result r = quor("render _Quor_PerlinNoise Iterations=7 Min=nan --width 100 --height 90 -o nan.png", dir_);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("quor: warning: 7 members with non-finite coordinates were skipped"), std::string::npos)
        << r.err;
    // Nothing but the legend and axes: the plot area stays empty.
    const quor::PlotArea area = quor::plotArea(sized(100, 90), {});
    const Mask m = readPng(dir_ / "nan.png", area.left, area.top, area.width, area.height);
    EXPECT_EQ(m.width, 100);
    EXPECT_EQ(m.height, 90);
    EXPECT_EQ(std::count(m.set.begin(), m.set.end(), true), 0);

    // Of the quotients 1/1, 2/0, 5/3 and 0/0, the second is infinite and the fourth is not a
    // number, which makes two skipped members and two drawn ones.
    const Result some = quor(
        "render _Quor_MATH_1DStructure Operand=/ Structure_A='[1,2,5,0]' Structure_B='[1,0,3,0]' "
        "-o some.png",
        dir_);
    ASSERT_EQ(some.code, 0) << some.err;
    EXPECT_NE(some.err.find("quor: warning: 2 members with non-finite coordinates were skipped"), std::string::npos)
        << some.err;

    const Result quiet = quor("--quiet render _Quor_PerlinNoise Iterations=7 Min=nan -o nan2.png", dir_);
    EXPECT_EQ(quiet.code, 0);
    // Comparing the whole stream shows that --quiet removes the warning without turning the run
    // into a failure.
    EXPECT_EQ(quiet.err, "");
}

TEST_F(RenderCommand, PicturesInEachFormatFromACompositionOrAPatch) {
    const std::string cloud = "render '" + example("noise-cloud.json") + "' --width 300 --height 200 ";
    ASSERT_EQ(quor(cloud + "-o c.png", dir_).code, 0);
    ASSERT_EQ(quor(cloud + "--view yz --lines -o c.svg", dir_).code, 0);
    ASSERT_EQ(quor(cloud + "--view series --background '#101010' -o c.pdf", dir_).code, 0);
    // The upper-case extension must select PNG too. No size is given here, so the width of 800
    // checked below is the default.
    ASSERT_EQ(quor("render _Quor_PerlinNoisePlugIn --time 2.5 Seed=9 --view xz --bounds 0,1,0,1 -o p.PNG", dir_).code,
              0);
    const Mask png = readPng(dir_ / "c.png");
    EXPECT_EQ(png.width, 300);
    EXPECT_EQ(png.height, 200);
    EXPECT_EQ(readPng(dir_ / "p.PNG").width, 800);
    EXPECT_NE(slurp(dir_ / "c.svg").find("<svg"), std::string::npos);
    EXPECT_EQ(slurp(dir_ / "c.pdf").rfind("%PDF-", 0), 0u);
    EXPECT_EQ(files(), (std::vector<std::string>{"c.pdf", "c.png", "c.svg", "p.PNG"}));
}

TEST_F(RenderCommand, AnimationsWriteNumberedFramesOrOneGif) {
    const std::string noise =
        "render _Quor_PerlinNoise Iterations=300 Frequency=0.01 --width 120 --height 100 "
        "--duration 1 --fps 4 ";
    fs::create_directories(dir_ / "frames");
    const Result numbered = quor(noise + "-o 'frames/n_%02d.png'", dir_);
    ASSERT_EQ(numbered.code, 0) << numbered.err;
    const Result gif = quor(noise + "-o n.gif", dir_);
    ASSERT_EQ(gif.code, 0) << gif.err;
    EXPECT_EQ(files(), (std::vector<std::string>{"frames", "frames/n_00.png", "frames/n_01.png", "frames/n_02.png",
                                                 "frames/n_03.png", "n.gif"}));
    EXPECT_EQ(readPng(dir_ / "frames/n_03.png").width, 120);
    // The rectangle covers the whole picture, as the default one would leave both masks without
    // pixels and equal. The two frames are at 0 and 0.75 seconds.
    EXPECT_NE(readPng(dir_ / "frames/n_00.png", 0, 0, 120, 100), readPng(dir_ / "frames/n_03.png", 0, 0, 120, 100))
        << "the noise drifts with time";
    int delay = 0;
    EXPECT_EQ(gifFrames(dir_ / "n.gif", delay), 4);
    // Four frames a second last 0.25 seconds each, which is 25 hundredths.
    EXPECT_EQ(delay, 25);
}

TEST_F(RenderCommand, FramesShareTheBoundsOfAllFrames) {
    // Frame 1 of a sequence is drawn where a single picture of that time
    // would be with the bounds of both frames: compute those from the data.
    const std::string patch = "_Quor_PerlinNoise Iterations=400 Octaves=3 Frequency=0.02 Seed=5 ";
    // x and y gather both frames, x1 and y1 only the one at time 2.
    quor::PlotRange x, y, x1, y1;
    for (const char* t : {"0", "2"}) {
        const Result r = quor("eval " + patch + "--time " + t + " --format json");
        ASSERT_EQ(r.code, 0) << r.err;
        const nlohmann::ordered_json frame = nlohmann::ordered_json::parse(r.out);
        for (const auto& [key, p] : frame.items()) {
            x.include(p.at("X").get<double>());
            y.include(p.at("Y").get<double>());
            if (std::string(t) == "2") {
                x1.include(p.at("X").get<double>());
                y1.include(p.at("Y").get<double>());
            }
        }
    }
    ASSERT_TRUE(x.min < x1.min || x.max > x1.max || y.min < y1.min || y.max > y1.max)
        << "frame 0 must widen the bounds for this test to tell anything";
    // Applies the renderer's own rule for turning data ranges into bounds, so the values passed to
    // --bounds are those the sequence should arrive at by itself.
    const quor::PlotBounds b = quor::boundsAround(x, y);
    char bounds[160];
    // Seventeen significant digits bring a double back exactly, so the executable parses the same
    // bounds. A number takes at most 24 characters, so four with their commas fit well within the
    // buffer.
    std::snprintf(bounds, sizeof bounds, "%.17g,%.17g,%.17g,%.17g", b.xmin, b.xmax, b.ymin, b.ymax);

    const std::string size = "--width 300 --height 300 ";
    // Four seconds at 0.5 frames a second make two frames, at times 0 and 2, so seq_1.png is the
    // picture of time 2.
    ASSERT_EQ(quor("render " + patch + size + "--duration 4 --fps 0.5 -o 'seq_%d.png'", dir_).code, 0);
    ASSERT_EQ(quor("render " + patch + size + "--time 2 --bounds " + bounds + " -o shared.png", dir_).code, 0);
    ASSERT_EQ(quor("render " + patch + size + "--time 2 -o alone.png", dir_).code, 0);
    const quor::PlotArea area = quor::plotArea(sized(300, 300), b);
    auto plotMask = [&](const char* name) {
        return readPng(dir_ / name, area.left, area.top, area.width, area.height);
    };
    EXPECT_EQ(plotMask("seq_1.png"), plotMask("shared.png"));
    // Drawn with its own bounds, the same data lands elsewhere. Without this check the equality
    // above could hold even if shared bounds changed nothing.
    EXPECT_NE(plotMask("seq_1.png"), plotMask("alone.png"));
}

// --- Point-cloud exports ------------------------------------------------

struct Cloud {
    std::size_t declared = 0;  // the count the header announces
    std::vector<std::array<double, 3>> vertices;
};

Cloud parsePly(const std::string& text) {
    Cloud c;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    // EXPECT rather than ASSERT in both parsers, because gtest's fatal assertions can only be used
    // in functions that return void.
    EXPECT_EQ(line, "ply");
    std::getline(in, line);
    EXPECT_EQ(line, "format ascii 1.0");
    std::vector<std::string> properties;
    while (std::getline(in, line) && line != "end_header") {
        // "element vertex " is 15 characters long, so the count starts at index 15.
        if (line.rfind("element vertex ", 0) == 0) c.declared = std::stoul(line.substr(15));
        if (line.rfind("property ", 0) == 0) properties.push_back(line);
    }
    EXPECT_EQ(properties, (std::vector<std::string>{"property double x", "property double y", "property double z"}));
    while (std::getline(in, line)) {
        std::array<double, 3> v{};
        // strtod skips the blank before each number and moves end past it. After three numbers end
        // must be at the terminator, so a fourth value or stray text fails the check.
        char* end = line.data();
        for (double& d : v) d = std::strtod(end, &end);
        EXPECT_EQ(*end, '\0') << line;
        c.vertices.push_back(v);
    }
    return c;
}

Cloud parseObj(const std::string& text) {
    Cloud c;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        EXPECT_EQ(line.rfind("v ", 0), 0u) << line;
        std::array<double, 3> v{};
        // Starts just past the letter v, where strtod would otherwise stop without reading a
        // number.
        char* end = line.data() + 1;
        for (double& d : v) d = std::strtod(end, &end);
        EXPECT_EQ(*end, '\0') << line;
        c.vertices.push_back(v);
    }
    // OBJ has no header count, so the number of vertices read stands in for it and both formats
    // can go through the same checks.
    c.declared = c.vertices.size();
    return c;
}

TEST(Exports, PlyAndObjHoldEveryVertexExactly) {
    const std::string patch = "eval _Quor_PerlinNoise Iterations=57 Octaves=2 Seed=3 --time 1.25 ";
    const Result json = quor(patch + "--format json");
    ASSERT_EQ(json.code, 0) << json.err;
    std::vector<std::array<double, 3>> expected;
    // The ordered variant keeps members in the order they were printed. A plain json object sorts
    // its keys, and the vertices would then be compared in the wrong order.
    const nlohmann::ordered_json members = nlohmann::ordered_json::parse(json.out);
    for (const auto& [key, p] : members.items())
        expected.push_back({p.at("X").get<double>(), p.at("Y").get<double>(), p.at("Z").get<double>()});
    ASSERT_EQ(expected.size(), 57u);

    const Result ply = quor(patch + "--format ply"), obj = quor(patch + "--format obj");
    ASSERT_EQ(ply.code, 0) << ply.err;
    ASSERT_EQ(obj.code, 0) << obj.err;
    for (const Cloud& c : {parsePly(ply.out), parseObj(obj.out)}) {
        EXPECT_EQ(c.declared, 57u);
        EXPECT_EQ(c.vertices, expected);  // shortest round-trip text reads back bit for bit
    }

    // From a composition too, and the Min=nan coordinates written readably.
    const Result run = quor("run '" + example("noise-cloud.json") + "' --format ply");
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(parsePly(run.out).vertices.size(), 3000u);
    const Result nan = quor("eval _Quor_PerlinNoise Iterations=2 Min=nan --format obj");
    ASSERT_EQ(nan.code, 0) << nan.err;
    const Cloud c = parseObj(nan.out);
    ASSERT_EQ(c.vertices.size(), 2u);
    // NaN is unequal to itself, so isnan is needed here. strtod accepts the text nan, which lets
    // parseObj read such a line like any other.
    EXPECT_TRUE(std::isnan(c.vertices[1][2]));
}

}  // namespace
