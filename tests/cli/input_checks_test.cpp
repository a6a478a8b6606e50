// Input quor must not take silently: a port or key given twice, a repeated
// output, an output over its own composition, numbers outside the one
// grammar; and input from standard input, FIFOs and process substitution.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "tests/cli/ShellRun.h"
#include "tests/support/QuorRun.h"

using quor::test::readFile;
using quor::test::runShell;
using quor::test::TempFolder;

namespace {

// A composition of one noise patch with the given inputs (JSON text).
std::string noiseWith(const std::string& inputs, const std::string& rest = "") {
    // The pieces are joined as plain text, so an object with the same key twice reaches quor as
    // written; a JSON value built in memory would keep one of the two. The two braces after inputs
    // close the patch and the patches object, so rest lands at the top level and must begin with a
    // comma.
    return R"({"patches": {"n": {"class": "_Quor_PerlinNoise", "inputs": )" + inputs + "}}" + rest + "}";
}

const std::string kNoise = "$QUOR eval _Quor_PerlinNoise ";
// Adding the single point 0,0,0 leaves Structure_A's numbers as they were read, so the JSON output
// shows how a member was understood. The single quotes keep the shell from touching the brackets.
const std::string kAdd = "$QUOR eval _Quor_MATH_3DStructure Operand=+ Structure_B='[[0,0,0]]' --format json ";

}  // namespace

TEST(InputChecks, WhatIsGivenTwiceOrOutOfGrammarIsRefused) {
    TempFolder folder;
    folder.write("same-key.json", noiseWith(R"({"Seed": 1, "Seed": 2})"));
    folder.write("key-and-name.json", noiseWith(R"({"Seed": 1, "inputSeed": 2})"));
    folder.write("same-patch.json", R"({"patches": {"n": {"class": "_Quor_PerlinNoise"},
                                                    "n": {"class": "_Quor_PerlinNoise"}}})");
    // The display name and the key stand for the same port, so this list repeats one output under
    // two spellings.
    folder.write("same-output.json", noiseWith("{}", R"(, "outputs": ["n.Perlin Structure", "n.outputStructure"])"));
    folder.write("noise.json", noiseWith("{}"));
    // The repeats come as the same JSON key twice, the same port argument twice, and a key beside
    // its display name. Comparing spellings cannot catch the last, since "Seed" and "inputSeed"
    // differ as text.
    const struct {
        std::string command;
        std::string words;  // in the message
    } table[] = {
        {kNoise + "Iterations=3 Iterations=2", "Iterations: given twice"},
        {kNoise + "Seed=3 inputSeed=2", "Seed: given twice (as \"Seed\" and \"inputSeed\")"},
        {"$QUOR run same-key.json", "the key \"Seed\" appears twice in the object at patches.n.inputs"},
        {"$QUOR run same-patch.json", "the key \"n\" appears twice in the object at patches"},
        {"$QUOR run key-and-name.json", "Seed is given twice (as \"Seed\" and \"inputSeed\")"},
        {"$QUOR run same-output.json", "output \"n.outputStructure\" is listed twice"},
        {kAdd + "Structure_A='[{\"X\": 1, \"X\": 2}]'", "the key \"X\" appears twice"},
        {"$QUOR run noise.json -o noise.json", "is the composition noise.json itself"},
        {"ln -s noise.json alias.json && $QUOR run alias.json -o noise.json", "itself"},
        {kNoise + "--time nan", "--time must be a finite number"},
        {kNoise + "--time -inf", "--time must be a finite number"},
        {kNoise + "--time 1e999", "--time must be a finite number"},
        {kNoise + "--time 0x10", "--time: \"0x10\" is not a number"},
        {"$QUOR run noise.json --duration 1 --fps 0x10", "--fps: \"0x10\" is not a number"},
        {"$QUOR run noise.json --time 1,5", "--time: \"1,5\" is not a number"},
        {kNoise + "Iterations=0x10", "\"0x10\" is not a whole number"},
        {kNoise + "Min=0x10", "\"0x10\" is not a number"},
        {kNoise + "Min=1e", "\"1e\" is not a number"},
        {kNoise + "Min=.", "\".\" is not a number"},
        {"$QUOR render noise.json -o x.png --width 0x40", "--width: \"0x40\" is not a number"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.command);
        const auto r = runShell(c.command, folder.path());
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
        // A sanitizer report can also end in a non-zero exit, so its text is looked for apart from
        // the exit code.
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    }
    // Two rows aim -o at this file, one of them reading it through the link alias.json. The
    // refusal must come before the file is replaced or cut, or its text would be gone.
    EXPECT_EQ(readFile(folder.path() / "noise.json"), noiseWith("{}"));
}

// Every option and port reads one grammar: a sign, digits, a fraction, an
// exponent. Each spelling must give what its plain form gives.
TEST(InputChecks, OneNumberGrammarForOptionsAndPorts) {
    TempFolder folder;
    const struct {
        std::string given, plain;
    } table[] = {
        {"Iterations=+5", "Iterations=5"},
        {"Iterations=5.0 Seed=1e1", "Iterations=5 Seed=10"},
        {"Iterations=2 Min=+1 Max=2.", "Iterations=2 Min=1 Max=2"},
        {"Iterations=2 Min=-.5 Max=5E-1", "Iterations=2 Min=-0.5 Max=0.5"},
        {"Iterations=2 --time +1.5", "Iterations=2 --time 1.5"},
        {"Iterations=2 --time ' 2e0 '", "Iterations=2 --time 2"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.given);
        const auto given = runShell(kNoise + c.given + " --format json", folder.path());
        const auto plain = runShell(kNoise + c.plain + " --format json", folder.path());
        // Checked before the outputs are compared, because two runs that both fail could print the
        // same nothing and look equal.
        ASSERT_EQ(given.exitCode, 0) << given.err;
        ASSERT_EQ(plain.exitCode, 0) << plain.err;
        EXPECT_EQ(given.out, plain.out);
        EXPECT_EQ(given.err, "");
    }
}

// A member whose keys are exactly X, Y and Z is a point read by name; other
// keyed members are read in the order their keys are written.
TEST(InputChecks, PointMembersAreReadByName) {
    TempFolder folder;
    // The values tell the reading rules apart. In the first row, reading by position would give
    // 10, 1, 100 in place of 1, 10, 100. In the third, sorting the keys would give 2, 1, 3. The
    // last has a small x, so it is not a point by name and is read as written; sorted by byte, Y
    // and Z would come first and give 2, 3, 1.
    const struct {
        std::string member;
        double x, y, z;
    } table[] = {
        {R"({"Y": 10, "X": 1, "Z": 100})", 1, 10, 100},
        {R"({"Z": 100, "Y": 10, "X": 1})", 1, 10, 100},
        {R"({"b": 1, "a": 2, "c": 3})", 1, 2, 3},
        {R"({"x": 1, "Y": 2, "Z": 3})", 1, 2, 3},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.member);
        const auto r = runShell(kAdd + "Structure_A='[" + c.member + "]'", folder.path());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto point = nlohmann::json::parse(r.out).at("0");
        EXPECT_EQ(point.at("X"), c.x);
        EXPECT_EQ(point.at("Y"), c.y);
        EXPECT_EQ(point.at("Z"), c.z);
    }
    // The same in a composition constant.
    folder.write("add.json", R"({"patches": {"m": {"class": "_Quor_MATH_3DStructure", "inputs": {
        "Structure_A": [{"Z": 3, "X": 1, "Y": 2}], "Structure_B": [[0, 0, 0]]}}}})");
    const auto r = runShell("$QUOR run add.json --format json", folder.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out).at("m.Result").at("0"),
              nlohmann::json::parse(R"({"X": 1, "Y": 2, "Z": 3})"));
}

TEST(InputChecks, StandardInputFifosAndProcessSubstitution) {
    TempFolder folder;
    const std::string composition = noiseWith(R"({"Iterations": 2, "Seed": 9})");
    folder.write("noise.json", composition);
    const auto fromFile = runShell("$QUOR run noise.json --format json", folder.path());
    ASSERT_EQ(fromFile.exitCode, 0) << fromFile.err;

    const auto piped = runShell("$QUOR run - --format json", folder.path(), composition);
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(piped.out, fromFile.out);
    // Opening a FIFO to write waits for a reader, so cat runs in the background; in the foreground
    // it would block before quor started. What has been read from a FIFO is gone, so quor cannot
    // go back to the start as it could in a file.
    const auto fifo = runShell("mkfifo f && { cat noise.json > f & } && $QUOR run f --format json", folder.path());
    EXPECT_EQ(fifo.exitCode, 0) << fifo.err;
    EXPECT_EQ(fifo.out, fromFile.out);

    const std::string expected = R"({"0": {"X": 1, "Y": 2, "Z": 3}})";
    // The first two take the text handed to runShell as standard input; the third reads what echo
    // prints and leaves standard input alone.
    for (const std::string& a : {std::string("@-"), std::string("@/dev/stdin"), std::string("@<(echo '[[1,2,3]]')")}) {
        SCOPED_TRACE(a);
        const auto r = runShell(kAdd + "Structure_A=" + a, folder.path(), "[[1,2,3]]");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(nlohmann::json::parse(r.out), nlohmann::json::parse(expected));
    }
    // Standard input is read once: a second use is refused, not read as empty.
    auto r = runShell("$QUOR eval _Quor_MATH_1DStructure Structure_A=@- Structure_B=@-", folder.path(), "[1]");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("standard input: already read once"), std::string::npos) << r.err;
    r = runShell("$QUOR run - --format json", folder.path(), "{\"patches\": ");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("standard input:1:"), std::string::npos) << r.err;
}

// A cycle through many patches is named by its first patches and its length,
// not spelled out whole.
TEST(InputChecks, ALongCycleGetsAShortMessage) {
    constexpr int kPatches = 20000;
    std::string text = R"({"patches": {)";
    for (int i = 0; i < kPatches; ++i)
        text += (i ? "," : "") + std::string("\"p") + std::to_string(i) + R"(": {"class": "_Quor_MATH_1DStructure"})";
    text += R"(}, "wires": [)";
    // The remainder turns the last wire, from p19999, back to p0 and closes the ring; with i + 1
    // alone it would point at p20000, which is not declared.
    for (int i = 0; i < kPatches; ++i)
        text += (i ? "," : "") + std::string(R"({"from": "p)") + std::to_string(i) + R"(.Result", "to": "p)" +
                std::to_string((i + 1) % kPatches) + R"(.Structure_A"})";
    text += "]}";
    TempFolder folder;
    folder.write("ring.json", text);
    const auto r = runShell("$QUOR run ring.json", folder.path());
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("the wires form a cycle"), std::string::npos) << r.err.substr(0, 300);
    // The count is written out, so it must change together with kPatches.
    EXPECT_NE(r.err.find("(20000 patches in the cycle)"), std::string::npos) << r.err.substr(0, 300);
    // The names p0 to p19999 alone are 108,890 characters, so a message under 1000 bytes cannot
    // list them all.
    EXPECT_LT(r.err.size(), 1000u);
}
