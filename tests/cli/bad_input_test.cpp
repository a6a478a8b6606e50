// quor refuses bad usage and bad command-line values with a clear message:
// the exit code, words that name what was wrong, nothing on stdout, no file
// written, no crash. Values it can take (clamped, or read from files) give a
// warning or their output instead.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/LargeText.h"
#include "tests/support/QuorRun.h"

namespace fs = std::filesystem;

namespace quor::test {
namespace {

// Each row is one run of quor. Code 2 means that the command line, a value or a named file or
// folder was refused; 1 that the patch or the validation itself failed; 0 that quor went on, with
// a number clamped, a bad bundle skipped or its output checked.
TEST(QuorBadInput, EveryCommandLineValueGetsAClearAnswer) {
    // The working folder of each run, so relative names such as @points.json and out.json resolve
    // here, and its entries show at the end what the runs wrote.
    TempFolder work;
    // More than 10000 members, from files: too long for one argument.
    work.write("points.json", members(20000, "[1,2,3]"));
    // NaN and infinity are written as strings because JSON has no literals for them; a bare NaN is
    // refused as malformed in the table. Added to the points [1,2,3], each member gives nan, inf
    // and 3 + 1 = 4, so the last of the 20000, at index 19999, prints as "19999,nan,inf,4".
    work.write("special.json", members(20000, "[\"NaN\",\"Infinity\",1]"));
    fs::create_directory(work.path() / "foreign");
    // Plain text under a bundle's file name. The row that uses it lists the built plug-ins first,
    // so the noise patch is still found and the run succeeds with a warning about this file.
    const fs::path foreignFile = work.write("foreign/foreign.plugin", "this is no shared library\n");
    const std::string plugins = QUOR_BUILD_PLUGIN_DIR;
    // Named directly in --plugins this bundle stops the run with code 2, unlike the foreign file
    // found inside a folder, which costs only a warning. Given to validate, it is a failed
    // validation with code 1.
    const std::string wrongAbi = QUOR_WRONG_ABI_BUNDLE;
    // The two math patches differ in the members they take: math needs sequences of at least 3
    // numbers, while math1 needs bare numbers and fails on [[1,2,3]]. With 20000 members in A and
    // one in B, math1 passes A through, which is why its last line reads "19999 = 1;".
    const std::string noise = "_Quor_PerlinNoise", math = "_Quor_MATH_3DStructure", math1 = "_Quor_MATH_1DStructure";
    // The folder "missing" is never made, so the message must name this path. Had quor created the
    // folder, it would show in the entries compared at the end.
    const std::string intoMissing = (work.path() / "missing" / "out.json").string();

    // One row per run. The rows are independent: none needs a file that an earlier row produced.
    const struct {
        std::vector<std::string> args;
        // Form is judged before range, which decides between 2 and 0 for numbers: Iterations=2.5
        // is refused, while Iterations=99999999999999999999999 is a whole number and is clamped to
        // 10000. Frequency=1e999 and Frequency=inf are likewise clamped to 200, but 1e999 inside a
        // JSON structure is refused as an overflow.
        int code;
        // The words are chosen to tell causes apart. A hundred brackets properly closed and 100000
        // never closed must both report the depth limit of 64, so the limit has to act while the
        // text is being read, before the missing ends could be noticed.
        std::vector<std::string> err;  // each must appear on stderr
        // Left out by rows that make no claim about the output; the loop then skips the search.
        std::string out = {};          // must appear on stdout
    } table[] = {
        // Usage.
        {{}, 2, {"quor --help"}},
        {{"frobnicate"}, 2, {"unknown command", "frobnicate", "quor --help"}},
        {{"--frobnicate"}, 2, {"--frobnicate"}},
        {{"eval"}, 2, {"PATCH"}},
        {{"info"}, 2, {"PATCH"}},
        {{"info", "Nope"}, 2, {"unknown patch \"Nope\"", noise}},
        {{"list", "--colour"}, 2, {"--colour"}},
        {{"list", "--format", "x"}, 2, {"quor --help"}},
        {{"eval", "Nope", "-o", "out.json"}, 2, {"unknown patch \"Nope\"", noise}},
        {{"eval", "\xff\xfe"}, 2, {"unknown patch"}},
        {{"eval", noise, "--time", "soon", "-o", "out.json"}, 2, {"--time", "soon"}},
        {{"eval", noise, "--format", "xml", "-o", "out.json"}, 2, {"--format", "xml"}},
        // Every number option reads the one number grammar.
        {{"validate", "--repeat", "0x10"}, 2, {"--repeat", "\"0x10\" is not a number"}},
        {{"validate", "--repeat", "2.5"}, 2, {"--repeat", "whole number"}},
        {{"validate", "--budget", "0x1p3"}, 2, {"--budget", "is not a number"}},
        {{"render", noise, "-o", "out.png", "--bounds", "0x1,2,3,4"}, 2, {"--bounds", "four finite numbers"}},
        {{"eval", noise, "--format", "json", "-o", intoMissing}, 2, {intoMissing, "does not exist"}},
        // Port assignments.
        {{"eval", noise, "=5", "-o", "out.json"}, 2, {"=5", "not a port assignment", "PORT=VALUE"}},
        {{"eval", noise, "Seed", "-o", "out.json"}, 2, {"Seed", "not a port assignment", "PORT=VALUE"}},
        {{"eval", noise, "Nope=1", "-o", "out.json"}, 2, {"unknown port \"Nope\"", "Seed"}},
        {{"eval", noise, "\xff\xfe=1"}, 2, {"unknown port"}},
        {{"eval", noise, "Perlin Structure=1", "-o", "out.json"}, 2, {"Perlin Structure", "is an output port"}},
        {{"eval", noise, "outputStructure={}", "-o", "out.json"}, 2, {"Perlin Structure", "is an output port"}},
        // Index and number values.
        {{"eval", noise, "Seed="}, 2, {"is not a whole number"}},
        {{"eval", noise, "Seed=abc", "-o", "out.json"}, 2, {"Seed", "\"abc\" is not a whole number"}},
        {{"eval", noise, "Seed=-1"}, 2, {"\"-1\" is not a whole number"}},
        {{"eval", noise, "Seed=1.5"}, 2, {"\"1.5\" is not a whole number"}},
        {{"eval", noise, "Seed=0x10"}, 2, {"\"0x10\" is not a whole number"}},
        {{"eval", noise, "Seed=nan"}, 2, {"\"nan\" is not a whole number"}},
        {{"eval", noise, "Seed=1e400"}, 2, {"is not a whole number"}},
        {{"eval", noise, "Seed=" + repeated("9", 100000)}, 2, {"is not a whole number"}},
        {{"eval", noise, "Iterations=2.5", "-o", "out.json"}, 2, {"Iterations", "2.5"}},
        {{"eval", noise, "Iterations=-1", "-o", "out.json"}, 2, {"Iterations", "-1"}},
        {{"eval", noise, "Iterations=99999999999999999999999"}, 0, {"above the maximum 10000; using 10000"}},
        {{"eval", noise, "Octaves=3 4", "-o", "out.json"}, 2, {"Octaves", "3 4"}},
        {{"eval", noise, "Frequency=abc"}, 2, {"is not a number"}},
        {{"eval", noise, "Frequency=1.5x", "-o", "out.json"}, 2, {"Frequency", "1.5x"}},
        {{"eval", noise, "Min=1,5", "-o", "out.json"}, 2, {"Min", "1,5"}},
        {{"eval", noise, "Max=", "-o", "out.json"}, 2, {"Max"}},
        {{"eval", noise, "Frequency=1e999"}, 0, {"is above the maximum 200; using 200"}},
        {{"eval", noise, "Frequency=" + repeated("7", 100000)}, 0, {"is above the maximum 200; using 200"}},
        {{"eval", noise, "Frequency=inf"}, 0, {"above the maximum 200; using 200"}},
        {{"eval", noise, "Frequency=-inf"}, 0, {"below the minimum 0; using 0"}},
        {{"eval", math, "Operand=pow"}, 2, {"\"pow\" is not a whole number of 0 or more or one of"}},
        {{"eval", math, "Operand=11"}, 0, {"above the maximum 10; using 10"}},
        // Structure values.
        {{"eval", math, "Structure_A="}, 2, {"malformed JSON"}},
        {{"eval", math, "Structure_A=\"\""}, 2, {"expected a structure"}},
        {{"eval", math, "Structure_A=5"}, 2, {"expected a structure"}},
        {{"eval", math, "Structure_A=[1,null]"}, 2, {"member 1: null is not a structure member"}},
        {{"eval", math, "Structure_A=[[1,2,3]"}, 2, {"malformed JSON"}},
        {{"eval", math, "Structure_A=[1e999]"}, 2, {"number overflow"}},
        {{"eval", math, "Structure_A=NaN"}, 2, {"malformed JSON"}},
        {{"eval", math, "Structure_A=[\"\xff\"]"}, 2, {"ill-formed UTF-8"}},
        {{"eval", math, "Structure_A=\x01\x02\x03"}, 2, {"malformed JSON"}},
        {{"eval", math, "Structure_A=" + repeated("[", 100) + repeated("]", 100)},
         2,
         {"nested deeper than the limit of 64"}},
        {{"eval", math, "Structure_A=" + repeated("[", 100000)}, 2, {"nested deeper than the limit of 64"}},
        {{"eval", math, "Structure_A=@"}, 2, {"\"@\" names no file"}},
        {{"eval", math, "Structure_A=@."}, 2, {"is a folder"}},
        {{"eval", math, "Structure_A=@/dev/null"}, 2, {"/dev/null"}},
        {{"eval", math, "Structure_A=@absent.json"}, 2, {"absent.json: no such file"}},
        // Wrong shapes reach the patch, which fails cleanly.
        {{"eval", math, "Structure_A=[[1,2],[1,2,3,4]]", "Structure_B=[[1,2,3],[1]]"},
         1,
         {"member 0: expected a sequence of at least 3 numbers"}},
        {{"eval", math, "Structure_A=[[\"a\",\"b\",\"c\"]]", "Structure_B=[[1,2,3]]"},
         1,
         {"expected a number, got the string \"a\""}},
        {{"eval", math1, "Structure_A=[[1,2,3]]", "Structure_B=[1]"}, 1, {"expected a number, got a sequence of 3"}},
        // Long structures from files and inline: every member arrives.
        {{"eval", math, "Structure_A=@points.json", "Structure_B=@special.json", "-f", "csv"},
         0,
         {},
         "19999,nan,inf,4\n"},
        {{"eval", math1, "Structure_A=" + members(20000, "1"), "Structure_B=[2]"}, 0, {}, "    19999 = 1;\n}"},
        // Plug-in folders.
        {{"--plugins", "/nonexistent", "list"}, 2, {"/nonexistent: no such folder"}},
        {{"--plugins", "/nonexistent/quor-plugins", "eval", noise}, 2, {"/nonexistent/quor-plugins"}},
        {{"--plugins", "/dev/null", "list"}, 2, {"/dev/null"}},
        // A bad bundle in a folder is skipped with a warning that names it.
        {{"--plugins", plugins + ":" + (work.path() / "foreign").string(), "eval", noise},
         0,
         {"warning: plug-in bundle " + foreignFile.string() + ": not a loadable ELF shared library: no ELF signature"}},
        {{"--plugins", plugins + ":" + wrongAbi, "eval", noise, "-o", "out.json"},
         2,
         {wrongAbi, "built for plug-in ABI 99.0"}},
        // The validator's options.
        {{"validate", "/nonexistent.plugin"}, 2, {"/nonexistent.plugin: no such file or folder"}},
        {{"validate", "--budget", "nan"}, 2, {"--budget"}},
        {{"validate", "--budget", "-1"}, 2, {"--budget"}},
        {{"validate", "--repeat", "0"}, 2, {"--repeat"}},
        {{"validate", "--seed", "-3"}, 2, {"--seed: \"-3\" is not a whole number"}},
        {{"validate", "--seed", "99999999999999999999"}, 2, {"--seed"}},
        {{"validate", wrongAbi}, 1, {"validation failed"}},
    };
    QuorOptions inWork;
    inWork.workingFolder = work.path();
    for (const auto& row : table) {
        // Checks the exit code and the words on stderr. The result is kept because the text
        // expected on stdout is looked for separately, as a part of the output and not as the
        // whole.
        const QuorResult r = expectQuor(row.args, row.code, row.err, inWork);
        if (!row.out.empty()) {
            EXPECT_NE(r.out.find(row.out), std::string::npos) << "expected \"" << row.out << "\"";
        }
    }
    // Rows that name out.json or out.png all expect a refusal, and the successful runs are given
    // no output file, so only the three entries made above may remain. The check comes once, after
    // the last row, and therefore covers all the runs together.
    EXPECT_EQ(work.entries(), (std::vector<std::string>{"foreign", "points.json", "special.json"}))
        << "a refusal left a file behind";
}

}  // namespace
}  // namespace quor::test
