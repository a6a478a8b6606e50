// The library's patches as a user meets them, through the built quor: what
// each gives for chosen inputs, and what it refuses, in the words the
// structure math patches use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/QuorRun.h"

namespace quor::test {
namespace {

using Json = nlohmann::ordered_json;

// Seventeen significant digits are enough for any double to read back as the same value, so the
// run sees exactly the time in the table. 2.5 comes out as "2.5", while 0.3 comes out as
// "0.29999999999999999".
std::string shortestTime(double t) {
    std::ostringstream text;
    text.precision(17);
    text << t;
    return text.str();
}

TEST(LibraryPatches, StructurePatchesRenumberWhatTheyRead) {
    // The Transform rows pin the order scale, rotate, move. [1, 2, 3] scaled by 2, 3, -1 is [2, 6,
    // -3], and 90 degrees about X then gives [2, 3, 6]; rotating first would give [2, -9, -2]. In
    // the row before it, [0, 1, 0, 5] loses its fourth element, turns to [-1, 0, 0] and moves to
    // the origin.
    const struct {
        std::vector<std::string> args;
        const char* json;
    } cases[] = {
        // Numbers stay numbers (a numeric text is read as its number), points become {X, Y, Z}.
        {{"Range", R"(Structure=[1, [1, 2, 3, 9], " 2.5 ", 4])", "Start=1", "Count=2"},
         R"({"0": {"X": 1, "Y": 2, "Z": 3}, "1": 2.5})"},
        {{"Range", "Structure=[1, 2, 3, 4]", "Start=2", "Count=100"}, R"({"0": 3, "1": 4})"},
        {{"Range", "Structure=[1, 2, 3]", "Start=3", "Count=1"}, "{}"},
        {{"Range", "Structure=[1, 2, 3]", "Start=0", "Count=0"}, "{}"},
        // A keyed structure's members in key order, a point's coordinates in natural order of X, Y, Z.
        {{"Range", R"(Structure={"b": {"Z": 3, "X": 1, "Y": 2}, "a": {"X": 4, "Y": 5, "Z": 6}})", "Start=1"},
         R"({"0": {"X": 4, "Y": 5, "Z": 6}})"},
        {{"Join", "A=[1, 2]", "B=[[1, 2, 3]]"}, R"({"0": 1, "1": 2, "2": {"X": 1, "Y": 2, "Z": 3}})"},
        {{"Join", "A=[[0, 0, 1]]"}, R"({"0": {"X": 0, "Y": 0, "Z": 1}})"},
        {{"Join", "B=[5]"}, R"({"0": 5})"},
        {{"Join"}, "{}"},
        {{"Transform", "Structure=[[1, 0, 0], [0, 1, 0, 5]]", "Rotate Z=90", "Move X=1"},
         R"({"0": {"X": 1, "Y": 1, "Z": 0}, "1": {"X": 0, "Y": 0, "Z": 0}})"},
        {{"Transform", "Structure=[[1, 2, 3]]", "Scale X=2", "Scale Y=3", "Scale Z=-1", "Rotate X=90"},
         R"({"0": {"X": 2, "Y": 3, "Z": 6}})"},
        {{"Transform", "Structure=[]"}, "{}"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"eval"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"-f", "json"});
        SCOPED_TRACE(testing::PrintToString(args));
        const QuorResult r = expectQuor(args, 0, {});
        // Both sides are parsed, so spacing and 1 against 1.0 make no difference. Member order
        // does count, because ordered_json compares objects entry by entry in sequence; that is
        // what checks the order of keys "0", "1" and X, Y, Z.
        EXPECT_EQ(Json::parse(r.out), Json::parse(c.json)) << r.out;
        // Join reads A and B one after the other: unequal counts are no warning.
        EXPECT_EQ(r.err, "");
    }
}

TEST(LibraryPatches, StructurePatchesRefuseMembersOfTheWrongShape) {
    // Members and elements are counted from 0 within the port named: the bad member of B is "B
    // member 0", though one member of A precedes it in the join. Range and Join take numbers and
    // points alike, Transform only points. A keyed point lacking a coordinate is reported as a
    // sequence of 2.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"Range", "Structure=[1, [1, 2]]", "Count=2"},
         "Range: Structure member 1: expected a number or a sequence of at least 3 numbers, got a sequence of 2"},
        {{"Range", R"(Structure=["one"])"},
         R"(Range: Structure member 0: expected a number or a sequence of at least 3 numbers, got the string "one")"},
        {{"Join", "A=[1]", R"(B=[[1, "x", 3]])"},
         R"(Join: B member 0 element 1: expected a number, got the string "x")"},
        {{"Transform", "Structure=[[1, 2, 3], 4]"},
         "Transform: Structure member 1: expected a sequence of at least 3 numbers, got the number 4"},
        {{"Transform", R"(Structure=[{"X": 1, "Y": 2}])"},
         "Transform: Structure member 0: expected a sequence of at least 3 numbers, got a sequence of 2"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"eval"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(testing::PrintToString(args));
        // A refusal is exit status 1. No JSON format is asked for, since there is no result to
        // parse.
        expectQuor(args, 1, {c.message});
    }
}

// Number patches, each case a patch of its own in a composition run at the
// case's time; expected values are worked out by hand from the formulas in
// docs/library.md (near: only to within rounding).
TEST(LibraryPatches, NumberPatchesAtChosenInputsAndTimes) {
    // Some rows worked through: Sawtooth at 0.5 with period 2 is a quarter in, the phase adds half
    // a period, and 2 * 0.75 - 1 = 0.5. "Loop" at 5 with duration 4 is back at 1, a quarter of the
    // way from 10 to 20, so 12.5; "Mirrored loop" at 6 is on its way back, halfway, so 15. "Back
    // in" dips below Start before rising. Modulo keeps the sign of A: -7.5 by 2 leaves -1.5.
    const struct {
        const char* patch;
        // Ports not listed here keep their defaults, so a row with "{}" tests the defaults
        // themselves.
        const char* inputs;  // JSON object
        double time;
        const char* output;
        double expected;
        // Left out, the result must equal the expected double exactly; set it only where rounding
        // in the formula makes that too strict.
        bool near = false;
    } cases[] = {
        {"Time", R"({"Rate": 36})", 2.5, "Time", 90},
        {"Time", R"({"Rate": -2, "Offset": 10})", 3, "Time", 4},
        {"Time", "{}", 1.5, "Time", 1.5},
        {"Wave", R"({"Period": 4, "Amplitude": 0.5, "Offset": 0.5})", 1, "Value", 1},
        {"Wave", R"({"Period": 4, "Amplitude": 0.5, "Offset": 0.5})", 3, "Value", 0},
        {"Wave", R"({"Shape": "Triangle", "Period": 2})", 0.25, "Value", 0.5},
        {"Wave", R"({"Shape": "Square", "Pulse width": 0.25})", 0.3, "Value", -1},
        {"Wave", R"({"Shape": "Square", "Pulse width": 0.25, "Amplitude": 3})", 1.2, "Value", 3},
        {"Wave", R"({"Shape": "Sawtooth", "Period": 2, "Phase": 0.5})", 0.5, "Value", 0.5},
        // 2 h(0, 0) - 1, h(0, 0) = 0xE220A8397B1DCDAF >> 11 over 2^53.
        {"Wave", R"({"Shape": "Random"})", 0, "Value", 0.7666216164272852, true},
        {"Interpolation", R"({"Start": 10, "End": 20, "Duration": 4})", 1, "Value", 12.5},
        {"Interpolation", R"({"Start": 10, "End": 20, "Duration": 4, "Easing": "Quadratic in"})", 2, "Value", 12.5},
        {"Interpolation", R"({"Start": 10, "End": 20, "Duration": 4, "Repeat": "Loop"})", 5, "Value", 12.5},
        {"Interpolation", R"({"Start": 10, "End": 20, "Duration": 4, "Repeat": "Mirrored loop"})", 6, "Value", 15},
        {"Interpolation", R"({"Start": 10, "End": 20, "Duration": 4})", 10, "Value", 20},
        {"Interpolation", R"({"Start": 10, "End": 20, "Duration": 4})", -1, "Value", 10},
        {"Interpolation", R"({"Easing": "Bounce out"})", 0.5, "Value", 0.765625, true},
        {"Interpolation", R"({"Easing": "Back in", "Start": 0, "End": 4})", 0.5, "Value", -0.35079, true},
        // 10 + 10 h(42, 3); h(42, 3) = 0.7067512388232384.
        {"Random", R"({"Seed": 42, "Minimum": 10, "Maximum": 20, "Period": 2})", 7, "Value", 17.067512388232384, true},
        {"Random", "{}", 0.5, "Value", 0.8833108082136426},
        {"Random", "{}", 1.5, "Value", 0.5665615751722809},
        {"Number Math", R"({"Operation": "power", "A": 2, "B": 10})", 0, "Result", 1024},
        {"Number Math", R"({"Operation": "modulo", "A": -7.5, "B": 2})", 0, "Result", -1.5},
        {"Number Math", R"({"Operation": "lerp", "A": 10, "B": 20, "Lerp position": 0.25})", 0, "Result", 12.5},
        {"Number Math", R"({"Operation": "min", "A": 3, "B": -2})", 0, "Result", -2},
        {"Number Math", R"({"Operation": "max", "A": 3, "B": -2})", 0, "Result", 3},
        {"Number Math", R"({"Operation": ">", "A": 2, "B": 1})", 0, "Result", 1},
        {"Number Math", R"({"Operation": "_", "A": 2, "B": 5})", 0, "Result", -3},
        {"Count", R"({"Structure": [1, [1, 2, 3], "not read"]})", 0, "Count", 3},
        {"Count", "{}", 0, "Count", 0},
        {"Member", R"({"Structure": [[1, 2, 3], 5]})", 0, "X", 1},
        {"Member", R"({"Structure": [[1, 2, 3], 5]})", 0, "Z", 3},
        {"Member", R"({"Structure": [[1, 2, 3], 5]})", 0, "Number", 1},
        {"Member", R"({"Structure": [[1, 2, 3], 5], "Index": 1})", 0, "Number", 5},
        {"Member", R"({"Structure": [[1, 2, 3], 5], "Index": 1})", 0, "Y", 0},
        {"Member", R"({"Structure": [[1, 2, 3], 5], "Index": 2})", 0, "X", 0},
        {"Member", R"({"Structure": {"a": {"Z": 9, "X": 7, "Y": 8}}})", 0, "Y", 8},
    };
    TempFolder folder;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const std::string patch = "p" + std::to_string(i);
        const std::string output = patch + "." + c.output;
        // Case 0 writes p0.json holding {"patches": {"p0": {"class": "Time", "inputs": {"Rate":
        // 36}}}, "outputs": ["p0.Time"]}. The inputs text is pasted in unescaped, so it must be
        // valid JSON by itself.
        const std::string file =
            folder.write(patch + ".json", std::string(R"({"patches": {")") + patch + R"(": {"class": ")" + c.patch +
                                              R"(", "inputs": )" + c.inputs + "}}, \"outputs\": [\"" + output + "\"]}")
                .string();
        SCOPED_TRACE(std::string(c.patch) + " " + c.inputs + " at " + std::to_string(c.time) + ": " + c.output);
        const QuorResult r = expectQuor({"run", file, "--time", shortestTime(c.time), "-f", "json"}, 0, {});
        // The result is keyed by the full output name, such as "p0.Time". The tolerance below is
        // absolute up to a magnitude of 1 and relative above it: about 6.8e-15 for 17.07, roughly
        // two steps between neighbouring doubles there.
        const double got = Json::parse(r.out).at(output).get<double>();
        if (c.near)
            EXPECT_NEAR(got, c.expected, 4e-16 * std::max(1.0, std::fabs(c.expected)));
        else
            EXPECT_EQ(got, c.expected);
    }
}

// What quor info shows of each patch: every number and index port, input
// or output, has a default and a range, and every port a line of its own
// under "Ports:" in the description.
TEST(LibraryPatches, EveryPortHasADefaultARangeAndALine) {
    const Json list = Json::parse(expectQuor({"list", "--json"}, 0, {}).out);
    std::vector<std::string> patches;
    for (const Json& bundle : list)
        if (bundle.at("bundle") == "_Quor_Library")
            for (const Json& p : bundle.at("patches")) patches.push_back(p.at("name").get<std::string>());
    // Also keeps the loop below from passing on an empty list, as it would if the bundle were not
    // found under its name. Adding or removing a library patch means changing this count.
    EXPECT_EQ(patches.size(), 10u);
    for (const std::string& name : patches) {
        SCOPED_TRACE(name);
        const Json info = Json::parse(expectQuor({"info", name, "--json"}, 0, {}).out);
        const std::string description = info.at("description");
        const std::size_t ports = description.find("\nPorts:\n");
        // The searches below start at this position, so a port mentioned earlier in the
        // description does not count as having its line.
        ASSERT_NE(ports, std::string::npos) << description;
        for (const Json& port : info.at("ports")) {
            const std::string portName = port.at("name");
            EXPECT_NE(description.find("\n  " + portName + ": ", ports), std::string::npos) << portName;
            // Structure ports are excused from the default and range only; their line in the
            // description has been checked by now.
            if (port.at("kind") == "structure") continue;
            for (const char* attribute : {"default", "minimum", "maximum"})
                EXPECT_TRUE(port.contains(attribute)) << portName << " has no " << attribute;
        }
    }
}

TEST(LibraryPatches, NumberMathSpeaksTheStructureMathWords) {
    const Json math = Json::parse(expectQuor({"info", "_Quor_MATH_3DStructure", "--json"}, 0, {}).out);
    const Json numbers = Json::parse(expectQuor({"info", "Number Math", "--json"}, 0, {}).out);
    // A missing port is recorded as a failure and answered with a null value, whose size is 0, so
    // the size check below fails too instead of the lambda throwing.
    const auto menu = [](const Json& info, const char* port) {
        for (const Json& p : info.at("ports"))
            if (p.at("name") == port) return p.at("menu");
        ADD_FAILURE() << "no port " << port;
        return Json();
    };
    Json operand = menu(math, "Operand"), operation = menu(numbers, "Operation");
    // The structure math menu must be a prefix of this one, in the same order, with four words
    // more. The check is fatal because the lines after it index into the menu by position; of the
    // four extra words only the first is compared.
    ASSERT_EQ(operation.size(), operand.size() + 4);
    for (std::size_t i = 0; i < operand.size(); ++i) EXPECT_EQ(operation[i], operand[i]) << i;
    EXPECT_EQ(operation[operand.size()], "min");
}

}  // namespace
}  // namespace quor::test
