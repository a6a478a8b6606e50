// Hostile input through the quor binary: every case ends with its exit code
// and a message on stderr, never with a signal or a sanitizer report, and a
// failed run leaves no output file behind (and an existing one unchanged).
// The command-line values are in bad_input_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/LargeText.h"
#include "tests/support/QuorRun.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;

// Runs quor in a fresh work folder.
class HostileCliTest : public testing::Test {
protected:
    // gtest builds a new fixture object for each test, so the folder starts empty every time.
    // Making it the working folder lets the tests name files without a path, in the arguments and
    // in the expected messages.
    void SetUp() override { options_.workingFolder = work_.path(); }

    fs::path file(const std::string& name, const std::string& content) const { return work_.write(name, content); }
    QuorResult quor(const std::vector<std::string>& args) const { return runQuor(args, options_); }
    // Wants this exit code and these words on standard error. Empty words put no demand on the
    // text, which the cases that succeed make use of.
    QuorResult expect(const std::vector<std::string>& args, int code, const std::string& words) const {
        return expectQuor(args, code, {words}, options_);
    }
    // The work folder holds exactly these names (no output, no temporary file).
    std::vector<std::string> workFiles() const { return work_.entries(); }
    const fs::path& dir() const { return work_.path(); }

private:
    TempFolder work_;
    QuorOptions options_;
};

// The inputs are pasted in as raw text, braces included, so a test can place values there that no
// JSON writer would produce, such as NaN.
std::string noiseWith(const std::string& inputs) {
    return R"({"patches": {"n": {"class": "_Quor_PerlinNoise", "inputs": )" + inputs + "}}}";
}

// The files are written first, and the table below then names each with the exit code and the
// words expected. 2 stands for input that is refused, 1 for an evaluation that fails, 0 for a run
// that succeeds.
TEST_F(HostileCliTest, CompositionFilesGetAClearError) {
    // The length is given because the text holds zero bytes, at which the string would otherwise
    // end after "ELF". The 24 counts the literal's own terminating zero too. The literal is split
    // after \x7f because the E would be read as another hex digit.
    file("junk.json", std::string("\x7f"
                                  "ELF\0\0\x01\xff binary junk \x00\x80",
                                  24));
    file("empty.json", "");
    // 100000 brackets that are never closed: the depth limit must stop the parser before it gets
    // to the missing end, so the message is about nesting and not about malformed JSON. The next
    // file is well formed and 100 deep, so only the limit of 64 can refuse it.
    file("deep.json", repeated("[", 100000));
    file("deep-object.json", repeated("{\"a\":", 100) + "1" + repeated("}", 100));
    file("nan.json", noiseWith(R"({"Seed": NaN})"));
    // Valid by JSON's grammar, but beyond the range of a double, so it gets a message of its own,
    // unlike NaN, which is not JSON at all.
    file("overflow.json", noiseWith(R"({"Seed": 1e999})"));
    // 1e300 fits a double, so this file is accepted and its values are clamped like those on the
    // command line: Seed to 100000, Frequency to 0.
    file("huge.json", noiseWith(R"({"Seed": 1e300, "Frequency": -1e300})"));
    file("text-seed.json", noiseWith(R"({"Seed": "abc"})"));
    file("null-seed.json", noiseWith(R"({"Seed": null})"));
    file("negative-seed.json", noiseWith(R"({"Seed": -1})"));
    file("array.json", "[1, 2, 3]");
    file("no-patches.json", R"({"patches": {}})");
    file("unknown-key.json", R"({"patches": {"n": {"class": "_Quor_PerlinNoise"}}, "wirez": []})");
    file("unknown-class.json", R"({"patches": {"n": {"class": "Nope"}}})");
    file("dotted-name.json", R"({"patches": {"a.b": {"class": "_Quor_PerlinNoise"}}})");
    file("empty-name.json", R"({"patches": {"": {"class": "_Quor_PerlinNoise"}}})");
    file("unknown-port.json", noiseWith(R"({"Nope": 1})"));
    file("output-constant.json", noiseWith(R"({"Perlin Structure": []})"));
    // Two patches without the enclosing braces, shared by the wire cases, which add their own
    // wires or outputs. Both names must stay "a" and "b", since the cycle message is compared with
    // them.
    const std::string twoMath = R"("a": {"class": "_Quor_MATH_3DStructure"}, "b": {"class": "_Quor_MATH_3DStructure"})";
    file("cycle.json", R"({"patches": {)" + twoMath + R"(}, "wires": [
        {"from": "a.Result", "to": "b.Structure_A"}, {"from": "b.Result", "to": "a.Structure_A"}]})");
    file("self-wire.json",
         R"({"patches": {)" + twoMath + R"(}, "wires": [{"from": "a.Result", "to": "a.Structure_B"}]})");
    file("duplicate-wire.json", R"({"patches": {)" + twoMath + R"(}, "wires": [
        {"from": "a.Result", "to": "b.Structure_A"}, {"from": "a.Result", "to": "b.Structure_A"}]})");
    file("wire-from-input.json",
         R"({"patches": {)" + twoMath + R"(}, "wires": [{"from": "a.Structure_A", "to": "b.Structure_A"}]})");
    file("wire-to-number.json",
         R"({"patches": {)" + twoMath + R"(}, "wires": [{"from": "a.Result", "to": "b.Lerp position"}]})");
    // Input Structure_A of b gets a constant and a wire. The constant is an empty list, which
    // still counts as given.
    file("wire-and-constant.json", R"({"patches": {"a": {"class": "_Quor_MATH_3DStructure"},
        "b": {"class": "_Quor_MATH_3DStructure", "inputs": {"Structure_A": []}}},
        "wires": [{"from": "a.Result", "to": "b.Structure_A"}]})");
    file("wire-not-object.json", R"({"patches": {)" + twoMath + R"(}, "wires": ["a.Result"]})");
    file("bad-output.json", R"({"patches": {)" + twoMath + R"(}, "outputs": ["a"]})");
    // "@" reads the value from a file, and "." is the work folder itself.
    file("folder-structure.json",
         R"({"patches": {"a": {"class": "_Quor_MATH_3DStructure", "inputs": {"Structure_A": "@."}}}})");
    // The second member of Structure_A has two numbers where three are needed. Members are counted
    // from 0, hence "member 1" in the message. The JSON is well formed, so this surfaces as an
    // evaluation error with exit code 1, not 2.
    file("ragged.json", R"({"patches": {"a": {"class": "_Quor_MATH_3DStructure",
        "inputs": {"Structure_A": [[1, 2, 3], [4, 5]], "Structure_B": [[1, 2, 3], [4, 5, 6]]}}}})");
    // A large file that must work: 20000 members on each side, with the sums 1+3, 2+2 and 3+1, so
    // every coordinate is 4. The table looks for the last member, 19999, to see that none was
    // dropped.
    file("big.json", R"({"patches": {"a": {"class": "_Quor_MATH_3DStructure", "inputs": {"Structure_A": )" +
                         members(20000, "[1,2,3]") + R"(, "Structure_B": )" + members(20000, "[3,2,1]") + "}}}}");
    {
        // The unnamed stream creates the file and closes it at the end of the statement, before
        // the resize. The size is 67108865 bytes, one more than 64 MiB.
        std::ofstream(dir() / "oversized.json");
        fs::resize_file(dir() / "oversized.json", (64u << 20) + 1);  // sparse: costs no disk
    }
    fs::create_directories(dir() / "folder.json");

    const struct {
        const char* file;
        int code;
        const char* words;  // on stderr
        // Text to find on standard output. The default empty string is found in any output, so
        // rows without it check only the exit code and the message.
        const char* out = "";
    } table[] = {
        {"junk.json", 2, "junk.json:1:1: malformed JSON"},
        {"empty.json", 2, "empty.json:1:1: malformed JSON"},
        {"deep.json", 2, "nested deeper than the limit of 64"},
        {"deep-object.json", 2, "nested deeper than the limit of 64"},
        {"nan.json", 2, "malformed JSON"},
        {"overflow.json", 2, "number overflow"},
        {"huge.json", 0, "", "X = 0.5;"},  // Frequency clamped to 0
        {"text-seed.json", 2, "\"abc\" is not a whole number"},
        {"null-seed.json", 2, "expected a whole number"},
        {"negative-seed.json", 2, "is not a whole number"},
        {"array.json", 2, "expected a JSON object"},
        {"no-patches.json", 2, "at least one patch"},
        {"unknown-key.json", 2, "unknown key \"wirez\""},
        {"unknown-class.json", 2, "unknown class \"Nope\""},
        {"dotted-name.json", 2, "hold no '.'"},
        {"empty-name.json", 2, "must be non-empty"},
        {"unknown-port.json", 2, "no port \"Nope\""},
        {"output-constant.json", 2, "is an output port"},
        {"cycle.json", 2, "cycle: \"a\" -> \"b\" -> \"a\""},
        {"self-wire.json", 2, "cycle"},
        {"duplicate-wire.json", 2, "already has a wire"},
        {"wire-from-input.json", 2, "wires start at an output"},
        {"wire-to-number.json", 2, "takes a number"},
        {"wire-and-constant.json", 2, "both a constant and a wire"},
        {"wire-not-object.json", 2, "wire 0"},
        {"bad-output.json", 2, "expected \"patch.port\""},
        {"folder-structure.json", 2, "is a folder"},
        {"ragged.json", 1, "member 1: expected a sequence of at least 3 numbers"},
        {"big.json", 0, "", "19999 = {\n    X = 4;\n    Y = 4;\n    Z = 4;\n}"},
        {"oversized.json", 2, "more than the limit"},
        {"folder.json", 2, "is a folder"},
        {"absent.json", 2, "no such file"},
    };
    // The refusals must be printed even with --quiet, which is given on each of these runs; it
    // silences warnings, not errors.
    for (const auto& row : table) {
        const QuorResult r = expect({"run", row.file, "--quiet"}, row.code, row.words);
        EXPECT_NE(r.out.find(row.out), std::string::npos) << row.file << ": expected \"" << row.out << "\"";
    }
    // --quiet hides the clamping warning; without it the warning is there.
    expect({"run", "huge.json"}, 0, "above the maximum 100000; using 100000");
    // A device in place of a regular file; the message must name the path.
    expect({"run", "/dev/null"}, 2, "/dev/null");
    // 1e9 seconds at 1e9 frames a second is 1e18 frames. The file itself runs without trouble
    // above, so it is the count that is refused, before any attempt to work through it.
    expect({"run", "big.json", "--duration", "1e9", "--fps", "1e9"}, 2, "frames");
}

// Each failing command runs twice, first with no out.json and then with one that holds known text.
// The first run must not create it, and the second must not touch it.
TEST_F(HostileCliTest, AFailedRunLeavesNoFileAndAnExistingOneUnchanged) {
    file("ragged.json", R"({"patches": {"a": {"class": "_Quor_MATH_3DStructure",
        "inputs": {"Structure_A": [[1, 2, 3], [4, 5]], "Structure_B": [[1, 2, 3], [4, 5, 6]]}}}})");
    // This composition evaluates without error. It fails only when its plain numbers are to be
    // written as points, so the failure comes after the work is done, when an output file could
    // already be open.
    file("line.json", R"({"patches": {"a": {"class": "_Quor_MATH_1DStructure", "inputs": {"Structure_A": [1, 2]}}}})");
    const std::string ragged = "Structure_A=[[1,2],[1,2,3]]";
    const std::vector<std::string> failing[] = {
        {"eval", "_Quor_MATH_3DStructure", ragged, "Structure_B=[[1,2,3]]", "-o", "out.json"},
        {"run", "ragged.json", "-o", "out.json"},
        {"run", "ragged.json", "--duration", "1", "--fps", "10", "-f", "csv", "-o", "out.json"},
        // Evaluates, then cannot write its points: a usage error after the work.
        {"run", "line.json", "-f", "ply", "-o", "out.json"},
        {"eval", "_Quor_MATH_1DStructure", "Structure_A=[1,2]", "-f", "obj", "-o", "out.json"},
    };
    for (const auto& args : failing) {
        // The round before left its "previous output" behind. In the first round there is nothing
        // to remove, which fs::remove reports by returning false and not by an error.
        fs::remove(dir() / "out.json");
        QuorResult r = quor(args);
        EXPECT_NE(r.exitCode, 0) << args[1];
        // A nonzero exit code alone does not tell an orderly error from a crash; no signal may
        // have ended the process.
        EXPECT_EQ(r.signal, 0);
        EXPECT_FALSE(fs::exists(dir() / "out.json")) << args[1];
        // Comparing the whole listing also catches a temporary file left under some other name.
        EXPECT_EQ(workFiles(), (std::vector<std::string>{"line.json", "ragged.json"})) << args[1];

        file("out.json", "the previous output\n");
        r = quor(args);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_EQ(readFile(dir() / "out.json"), "the previous output\n") << args[1];
        // Same listing with out.json added: the second run, too, may leave nothing beside it.
        EXPECT_EQ(workFiles(), (std::vector<std::string>{"line.json", "out.json", "ragged.json"})) << args[1];
    }
    // The same output file is written whole when the run succeeds.
    const QuorResult ok = quor({"eval", "_Quor_MATH_1DStructure", "Structure_A=[1,2]", "-f", "json", "-o", "out.json"});
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    // The last round left "the previous output" in the file, so the comparison also shows that the
    // old text is replaced and not appended to. The keys start at 0 here because the list given
    // was [1,2].
    EXPECT_EQ(readFile(dir() / "out.json"), "{\"0\": 1, \"1\": 2}\n");
}

// Two broken bundles go through one command, and both must be reported: the failure of the first
// does not end the validation.
TEST_F(HostileCliTest, ValidateReportsBrokenBundlesWithoutCrashing) {
    file("junk.plugin",
         "\x7f"
         "ELF, but nothing more");
    // The first file begins like an ELF file and has nothing behind that, so it cannot be loaded;
    // the second is refused for its ABI number, 99.0.
    QuorResult r = quor({"validate", "junk.plugin", QUOR_WRONG_ABI_BUNDLE, "--seed", "5", "--repeat", "1"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.out.find("FAIL  load"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("FAIL  abi version: built for plug-in ABI 99.0; this quor supports"), std::string::npos)
        << r.out;
    // The findings go to standard output and the closing error to standard error, so a script can
    // read the report apart from the message.
    EXPECT_NE(r.err.find("quor: error: validation failed:"), std::string::npos) << r.err;

    // With no bundle named, the ones quor finds by itself are validated, and these must pass.
    r = quor({"validate", "--seed", "5", "--repeat", "1", "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\"passed\": true"), std::string::npos);
    // The report repeats the seed it was given, so that a run can be done again with the same
    // value.
    EXPECT_NE(r.out.find("\"seed\": 5"), std::string::npos);
}

}  // namespace
}  // namespace quor::test
