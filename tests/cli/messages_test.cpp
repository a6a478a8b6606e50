// What quor says about what it was given: names and values from input
// quoted with escapes and cut, numbers in their shortest form, and inputs
// outside the grammar refused with a message that says what is wanted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/QuorRun.h"

namespace quor::test {
namespace {

const char* const kNoise = "_Quor_PerlinNoise";

// Options for runs that may draw: the drawing libraries' own lasting
// allocations are no leak of quor's.
QuorOptions drawing(std::filesystem::path folder = {}) {
    QuorOptions options;
    options.workingFolder = std::move(folder);
    // getenv gives null when the variable is unset, and a std::string must not be built from null,
    // so an empty text stands in below.
    const char* lsan = std::getenv("LSAN_OPTIONS");
    // Settings already in the environment stay in front and the new ones follow after a colon,
    // which separates sanitizer options. print_suppressions=0 keeps the list of matched
    // suppressions out of the standard error, whose length and content the tests check.
    options.environment["LSAN_OPTIONS"] =
        std::string(lsan ? lsan : "") + ":print_suppressions=0:suppressions=" QUOR_RENDER_LSAN_SUPPRESSIONS;
    return options;
}

TEST(Messages, InputIsQuotedWithEscapesAndCut) {
    TempFolder dir;
    const std::string nul = dir.write("nul.json", R"({"patches": {"a": {"class": "_Quor_MATH_1DStructure\u0000junk"}}})")
                                .string();
    // The escape sits in the name of a patch that exists, while the output asks for a patch b that
    // does not. A message that also lists the known names has to quote them too, or the escape
    // goes out raw.
    const std::string escape =
        dir.write("escape.json", R"({"patches": {"a\u001b[31m": {"class": "_Quor_PerlinNoise"}}, "outputs": ["b.x"]})")
            .string();
    const std::string longKey = dir.write("key.json", R"({"patches": {"n": {"class": "_Quor_PerlinNoise", "inputs": {")" +
                                                          std::string(100000, 'k') + R"(": 1}}}})")
                                    .string();
    const std::string big(50000, 'x');
    // In the row for a file name the literal is split after \x1b, because a hex escape takes in
    // all the hex digits that follow and would swallow the f of file. Long values are expected to
    // end in "... and their full length, such as (50000 bytes), so the reader knows how much was
    // cut.
    const struct {
        std::vector<std::string> args;
        std::string words;
    } table[] = {
        // A NUL neither cuts the message short nor names the class before it.
        {{"run", nul}, "unknown class \"_Quor_MATH_1DStructure\\0junk\""},
        {{"run", escape}, "no patch named \"b\""},
        {{"eval", kNoise, "Se\x1b[31med=1"}, "unknown port \"Se\\x1b[31med\""},
        {{"eval", kNoise, big + "=1"}, "\"... (50000 bytes)"},
        {{"eval", kNoise, "Seed=" + big}, "\"... (50000 bytes) is not a whole number"},
        {{"eval", kNoise, "Min=\x1b]0;title\x07"}, "\"\\x1b]0;title\\x07\" is not a number"},
        {{"eval", "_Quor_MATH_1DStructure", "Operand=\x1b"}, "\"\\x1b\" is not a whole number"},
        {{"eval", kNoise + std::string("\x1b"), "-f", "json"}, "unknown patch \"_Quor_PerlinNoise\\x1b\""},
        {{"eval", kNoise, "-f", "json\x1b[2J"}, "json\\x1b[2J"},
        {{"eval", kNoise, "--time", big}, "\"... (50000 bytes) is not a number"},
        {{"run", "no\x1b" "file.json"}, "\"no\\x1bfile.json\": no such file"},
        {{"eval", "_Quor_MATH_1DStructure", "Structure_A=@a\x1b.json"}, "a\\x1b.json"},
        {{"run", longKey}, "(100000 bytes)"},
        {{"render", kNoise, "-o", "x.png", "--view", "\x1b"}, "--view: \\x1b not in"},
        {{"eval", kNoise, big}, "\"... (50000 bytes) is not a port assignment"},
        {{big}, "(50000 bytes)"},
    };
    const QuorOptions options = drawing(dir.path());
    for (const auto& c : table) {
        const QuorResult r = expectQuor(c.args, 2, {c.words}, options);
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "a raw escape reached the terminal";
        EXPECT_EQ(r.err.find('\0'), std::string::npos);
        // Inputs run up to 100,000 bytes, so this bound fails if one long name or value is printed
        // whole.
        EXPECT_LT(r.err.size(), 1500u) << r.err.substr(0, 300);
    }
}

TEST(Messages, NumbersAreGivenAsWrittenInTheirShortestForm) {
    TempFolder dir;
    const std::string noise = dir.write("n.json", R"({"patches": {"n": {"class": "_Quor_PerlinNoise"}}})").string();
    // The values are read and written out again, not echoed: 1e8 must come back as 100000000 and
    // 1e308 as 1e+308. Multiplying 1e308 by 1e308 overflows a double to infinity, while 0.1 frames
    // a second over 1e8 seconds is 10,000,000 frames; both are too many. The height 1e300 fits no
    // integer type, so the size has to be checked while it is still a floating-point number.
    const struct {
        std::vector<std::string> args;
        std::string words;
    } table[] = {
        {{"run", noise, "--duration", "inf", "--fps", "1"}, "--duration must be a positive finite number"},
        {{"run", noise, "--duration", "1", "--fps", "-inf"}, "--fps must be a positive finite number"},
        {{"run", noise, "--fps", "1e308", "--duration", "1e308"}, "--duration 1e+308 at --fps 1e+308 is more than"},
        {{"run", noise, "--fps", "0.1", "--duration", "1e8"}, "--duration 100000000 at --fps 0.1 is more than"},
        {{"render", noise, "-o", "x.png", "--width", "16384"}, "--width 16384: a picture is 32 to 10000 pixels"},
        {{"render", noise, "-o", "x.png", "--height", "1e300"}, "--height 1e+300: a picture is 32 to 10000 pixels"},
        {{"render", noise, "-o", "x.png", "--height", "8"}, "--height 8: a picture is 32 to 10000 pixels"},
    };
    const QuorOptions inDir = drawing(dir.path());  // where a wrongly accepted picture would go
    for (const auto& c : table) {
        const QuorResult r = expectQuor(c.args, 2, {c.words}, inDir);
        EXPECT_LT(r.err.size(), 300u) << r.err;
    }
    // One frame left from a longer run is one frame that "is" left.
    const std::string frames = (dir.path() / "f_%d.png").string();
    // Three seconds at one frame a second write f_0.png, f_1.png and f_2.png. The two-second run
    // after it rewrites the first two, so exactly one file is left over; the warning depends on
    // this order of the runs.
    expectQuor({"render", noise, "-o", frames, "--duration", "3", "--fps", "1", "--width", "32", "--height", "32"}, 0,
               {}, inDir);
    expectQuor({"render", noise, "-o", frames, "--duration", "2", "--fps", "1", "--width", "32", "--height", "32"}, 0,
               {"f_2.png (1 frame) is left from an earlier run"}, inDir);
}

TEST(Messages, EmptyAndOutOfGrammarInputsAreRefused) {
    TempFolder dir;
    const std::string noise = dir.write("n.json", R"({"patches": {"n": {"class": "_Quor_PerlinNoise"}}})").string();
    // Bytes after a NUL at the end of a composition are not ignored.
    std::string tail = R"({"patches": {"n": {"class": "_Quor_PerlinNoise"}}})";
    // The length is given because the constructor without it would stop at the leading NUL and
    // append nothing. One NUL and the 11 characters of {"more": 1} make 12. The text before them
    // is 50 characters long, which is where column 51 in the expected message comes from.
    tail += std::string("\0{\"more\": 1}", 12);
    const std::string nulTail = dir.write("tail.json", tail).string();
    // 1e-400 is below the smallest double and would turn into 0, a whole number, if only the
    // converted value were looked at. The 0e-400 further down has nothing but zero before its
    // exponent, so it is accepted.
    const struct {
        std::vector<std::string> args;
        std::string words;
    } table[] = {
        {{"eval", kNoise, "-o", ""}, "--output: is empty: give a file name, or - for standard output"},
        {{"run", noise, "-o", ""}, "--output: is empty"},
        {{"render", noise, "-o", ""}, "--output: is empty"},
        {{"run", noise, "--duration", "1", "--fps", "2", "--frames", ""}, "--frames: is empty"},
        {{"render", noise, "-o", "x.gif", "--duration", "1", "--fps", "2", "--frames", ""}, "--frames: is empty"},
        {{"eval", "_Quor_MATH_1DStructure", "Structure_A=@"}, "\"@\" names no file"},
        {{"run", nulTail}, "tail.json:1:51: malformed JSON: a NUL byte"},
        // Too small for a double is no whole number, as the smallest double is none.
        {{"eval", kNoise, "Iterations=1e-400"}, "\"1e-400\" is not a whole number"},
        {{"eval", kNoise, "Iterations=4.9e-324"}, "\"4.9e-324\" is not a whole number"},
        {{"eval", "_Quor_MATH_1DStructure", "Operand=0.001e-400"}, "is not a whole number"},
    };
    const QuorOptions inDir = drawing(dir.path());  // where a wrongly accepted output would go
    for (const auto& c : table) expectQuor(c.args, 2, {c.words}, inDir);
    // Zero written in any form is still zero, and spaces around a number
    // are part of the grammar (documented), for options as for ports.
    expectQuor({"eval", "_Quor_MATH_1DStructure", "Operand=0e-400", "Structure_A=[1]", "Structure_B=[2]"}, 0, {});
    const QuorResult spaced = expectQuor({"eval", kNoise, "--time", " 1 ", "Seed= 2"}, 0, {});
    EXPECT_EQ(spaced.out, expectQuor({"eval", kNoise, "--time", "1", "Seed=2"}, 0, {}).out);
}

// Each bound is a finite double and is accepted as an input, but the span from Min to Max is
// 2e308, above the largest double of about 1.8e308, so arithmetic over the range overflows.
const std::string kInfinite = R"({"patches": {"n": {"class": "_Quor_PerlinNoise",
    "inputs": {"Iterations": 3, "Min": -1e308, "Max": 1e308}}}})";

TEST(Warnings, OutputsWithNaNOrInfinityAreNamedInEveryFormat) {
    TempFolder dir;
    const std::string infinite = dir.write("inf.json", kInfinite).string();
    const std::string finite = dir.write("n.json", R"({"patches": {"n": {"class": "_Quor_PerlinNoise"}}})").string();
    const std::vector<std::string> once = {"n.Perlin Structure: 3 of 3 members hold NaN or an infinity"};
    // One second at 4 frames a second gives the 4 frames, and Iterations 3 gives the 3 members.
    // The frames are summed up in one line, which names the first one affected.
    const std::vector<std::string> frames = {
        "n.Perlin Structure: 4 of 4 frames hold NaN or an infinity (the first, frame 0 at time 0, in 3 of 3 members)"};
    // Rows that leave out Iterations get its default of 1 and so the singular, "1 of 1 member
    // holds". The point cloud formats word it differently, as non-finite coordinates.
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> words;
    } table[] = {
        {{"eval", kNoise, "Iterations=3", "Min=-1e308", "Max=1e308"},
         {"_Quor_PerlinNoise: 3 of 3 members hold NaN or an infinity"}},
        {{"eval", kNoise, "Min=-1e308", "Max=1e308", "-f", "json"}, {"1 of 1 member holds"}},
        {{"eval", kNoise, "Min=-1e308", "Max=1e308", "-f", "csv"}, {"1 of 1 member holds"}},
        {{"eval", kNoise, "Min=-1e308", "Max=1e308", "-f", "ply"}, {"non-finite coordinates"}},
        {{"run", infinite}, once},
        {{"run", infinite, "-f", "json"}, once},
        {{"run", infinite, "-f", "csv", "--duration", "1", "--fps", "4"}, frames},
        {{"run", infinite, "-f", "text", "--duration", "1", "--fps", "4"}, frames},
        {{"run", infinite, "-f", "obj"}, {"non-finite coordinates"}},
        {{"run", infinite, "--realtime", "--duration", "0.2", "--fps", "10"}, {"frames hold NaN or an infinity"}},
    };
    for (const auto& c : table) {
        const QuorResult r = expectQuor(c.args, 0, c.words);
        EXPECT_NE(r.err.find("quor: warning: "), std::string::npos);
        std::vector<std::string> quiet = c.args;
        // The flag goes in front of the command. The exit code must stay 0 and the error output be
        // empty, so -q has to silence every warning the first run gave.
        quiet.insert(quiet.begin(), "-q");
        EXPECT_EQ(expectQuor(quiet, 0, {}).err, "");
    }
    for (const char* format : {"text", "json", "csv"})
        EXPECT_EQ(expectQuor({"run", finite, "-f", format, "--duration", "1", "--fps", "2"}, 0, {}).err, "");
}

TEST(Warnings, TimesBeyondTheMovingRangeAreNamedGivingTheLimit) {
    TempFolder dir;
    const std::string noise = dir.write("n.json", R"({"patches": {"n": {"class": "_Quor_PerlinNoise"}}})").string();
    // Patches that do not follow time take any finite time.
    const std::string math =
        dir.write("m.json", R"({"patches": {"m": {"class": "_Quor_MATH_1DStructure", "inputs": {"Structure_A": [1]}}}})")
            .string();
    const std::string limit = "beyond 16777216 s (2^24) either side of 0";
    // Each row expects the option that leads out of range to be named. 3e7 seconds at 1e-6 frames
    // a second is 30 frames a million seconds apart, the last at 29,000,000 s, beyond 16,777,216.
    // With --loop the time itself may be small, as 5 is in the fourth row, and the loop length is
    // still named.
    const struct {
        std::vector<std::string> args;
        std::string words;
    } warned[] = {
        {{"eval", kNoise, "--time", "1e10"}, "--time 10000000000 evaluates _Quor_PerlinNoise at 10000000000 s"},
        {{"eval", kNoise, "--time", "-3.5e38"}, "--time -3.5e+38"},
        {{"run", noise, "--time", "16777216.5"}, "--time 16777216.5"},
        {{"run", noise, "--loop", "1e300", "--time", "5"}, "--loop 1e+300"},
        {{"run", noise, "--duration", "3e7", "--fps", "1e-6"}, "--duration 30000000"},
        {{"run", noise, "--realtime", "--fps", "10", "--duration", "0.1", "--loop", "1e9"}, "--loop 1000000000"},
        {{"render", noise, "-o", "x.png", "--time", "2e7", "--width", "32", "--height", "32"}, "--time 20000000"},
        {{"render", noise, "-o", "x.ply", "--time", "1", "--loop", "1e9"}, "--loop 1000000000"},
    };
    const QuorOptions inDir = drawing(dir.path());
    for (const auto& c : warned) expectQuor(c.args, 0, {c.words, limit}, inDir);
    // The limit itself passes without a word, with either sign and as a loop length, so the
    // comparison must be strict; 16777216.5 above is already past it.
    for (const std::vector<std::string>& quiet : {std::vector<std::string>{"run", noise, "--time", "16777216"},
                                                  {"run", noise, "--time", "-16777216", "--loop", "16777216"},
                                                  {"run", math, "--time", "1e300"}})
        EXPECT_EQ(expectQuor(quiet, 0, {}).err, "");
}

TEST(Warnings, UnequalMemberCountsNameBothCounts) {
    TempFolder dir;
    // n yields 3 members into Structure_A, against the 2 points of Structure_B. Both n and m are
    // listed as outputs, so a run evaluates the two together.
    const std::string wired = dir.write("w.json", R"({"patches": {
        "n": {"class": "_Quor_PerlinNoise", "inputs": {"Iterations": 3}},
        "m": {"class": "_Quor_MATH_3DStructure", "inputs": {"Structure_B": [[1, 2, 3], [4, 5, 6]]}}},
        "wires": [{"from": "n.Perlin Structure", "to": "m.Structure_A"}],
        "outputs": ["m.Result", "n.Perlin Structure"]})")
                                   .string();
    // The patch's own result is kept: the 1-D patch gives A back.
    const QuorResult one = expectQuor({"eval", "_Quor_MATH_1DStructure", "Structure_A=[1,2,3]", "Structure_B=[5,6]"},
                                      0, {"Structure_A has 3 members and Structure_B has 2 members"});
    EXPECT_EQ(one.out, expectQuor({"eval", "_Quor_MATH_1DStructure", "Structure_A=[1,2,3]"}, 0, {}).out);
    expectQuor({"eval", "_Quor_MATH_3DStructure", "Structure_A=[[1,2,3]]", "Structure_B=[]"}, 0,
               {"Structure_A has 1 member and Structure_B has 0 members"});
    // Over frames, once per patch.
    const QuorResult run = expectQuor({"run", wired, "--duration", "1", "--fps", "3", "-f", "json"}, 0,
                                      {"m: Structure_A has 3 members and Structure_B has 2 members"});
    // Searching on from just past the first "warning" finds a second one if there is any; three
    // frames must not give three lines.
    EXPECT_EQ(run.err.find("warning", run.err.find("warning") + 1), std::string::npos) << run.err;
    // render of a composition gives run's line, once over its frames.
    const std::string line = run.err.substr(0, run.err.find('\n') + 1);
    const std::string drawn = (dir.path() / "f.gif").string();
    // The port drawn belongs to n, yet the mismatch lies in m, so the warning must not depend on
    // which output is drawn. Other lines may be printed as well, so the checks look for run's line
    // inside the error output and then for no second one after it.
    const QuorResult render = expectQuor({"render", wired, "--output-port", "n.Perlin Structure", "-o", drawn,
                                          "--duration", "1", "--fps", "3", "--width", "32", "--height", "32"},
                                         0, {});
    EXPECT_NE(render.err.find(line), std::string::npos) << render.err;
    EXPECT_EQ(render.err.find("Structure_A has", render.err.find(line) + line.size()), std::string::npos)
        << render.err;
    EXPECT_EQ(expectQuor({"eval", "_Quor_MATH_1DStructure", "Structure_A=[1,2]", "Structure_B=[5,6]"}, 0, {}).err, "");
}

TEST(EvalOutputs, PointCloudOptionsAreRunsOptions) {
    TempFolder dir;
    const std::string noise =
        dir.write("n.json", R"({"patches": {"n": {"class": "_Quor_PerlinNoise", "inputs": {"Iterations": 20}}}})")
            .string();
    const std::string evalFile = (dir.path() / "e.ply").string(), runFile = (dir.path() / "r.ply").string();
    for (const std::vector<std::string>& style :
         {std::vector<std::string>{"--ply", "binary"}, {"--colormap", "magma"}, {"--ply", "ascii", "--colormap", "gray"}}) {
        // Both commands must describe the same structure: 20 iterations, with the other ports at
        // their defaults. The same style options are then added to each, so a difference between
        // the files comes from how eval and run treat them.
        std::vector<std::string> e = {"eval", kNoise, "Iterations=20", "-f", "ply", "-o", evalFile};
        std::vector<std::string> r = {"run", noise, "-f", "ply", "-o", runFile};
        e.insert(e.end(), style.begin(), style.end());
        r.insert(r.end(), style.begin(), style.end());
        expectQuor(e, 0, {});
        expectQuor(r, 0, {});
        EXPECT_EQ(readFile(evalFile), readFile(runFile)) << style.front();
    }
    // The style options are refused where they would have no effect: with no format named, or with
    // one other than PLY. Once ply is named, an unknown colour map is refused with its own
    // message.
    expectQuor({"eval", kNoise, "--ply", "binary"}, 2, {"--ply sets how PLY files are written"});
    expectQuor({"eval", kNoise, "-f", "json", "--colormap", "magma"}, 2, {"--colormap sets how PLY files"});
    expectQuor({"eval", kNoise, "-f", "ply", "--colormap", "nope"}, 2, {"unknown colour map \"nope\""});
}

}  // namespace
}  // namespace quor::test
