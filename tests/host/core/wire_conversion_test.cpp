// Wires between number, index and structure ports: which kinds join, and
// what a scalar becomes on its way (rounding, limits, NaN and infinities),
// through compositions of the scalar test patches as quor run reads them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "host/core/Evaluator.h"
#include "host/core/HostError.h"
#include "host/core/JsonInput.h"
#include "platform/NSDictionary.h"
#include "platform/NSNumber.h"
#include "tests/support/SameDouble.h"

namespace quor::test {
namespace {

// The patch classes load once, at the first call, and every test in this process shares the same
// registry by reference, so it must stay const.
const PatchRegistry& registry() {
    static const PatchRegistry r = PatchRegistry::load({QUOR_BUILD_PLUGIN_DIR, QUOR_SCALAR_BUNDLE_DIR});
    return r;
}

// Wires between ports that do not join are refused in here with a UsageError, before any Evaluator
// exists. The tests that evaluate therefore start from a composition whose wires were accepted.
Composition compose(const std::string& text) {
    return compositionFromJson(parseJson(text, "test.json"), "test.json", registry());
}

// "src" (Test Scalars) with one constant, wired from `from` into `to` of "sink".
std::string wired(const std::string& constant, const char* from, const char* to) {
    // The constant goes into the JSON as it stands, so it must be a whole member with its own
    // quotes, such as "Number": 2.5, while from and to are bare port names. The tests rely on the
    // order here: src is instance 0, sink is instance 1, and the single wire is wire 0.
    return R"({"patches": {"src": {"class": "Test Scalars", "inputs": {)" + constant +
           R"(}}, "sink": {"class": "Test Scalars"}}, "wires": [{"from": "src.)" + from + R"(", "to": "sink.)" + to +
           R"("}], "outputs": ["sink.Value"]})";
}

TEST(WireConversion, ScalarsCrossByRoundingThenTheInputsLimits) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        std::string constant;  // of src
        const char* from;      // Value (number) or Count (index)
        const char* to;
        // Compared only when the sink's port is no index. In the row for 1e300 it is 0 while index
        // holds UINT64_MAX, and the 0 is never looked at.
        double expected;      // what the sink's input holds (an index as a double)
        std::uint64_t index;  // the same for index inputs, exactly
        // A part of the warning is enough, as it is searched for within the text; "" demands that
        // the wire gave no warning at all.
        const char* warning;  // "" for none
    };
    // 2^53 + 1 = 9007199254740993 has no double of its own: it would round to 9007199254740992. An
    // index that went through a double on its way would arrive one too small and fail the row that
    // uses this.
    const std::uint64_t big = (std::uint64_t{1} << 53) + 1;
    // The rows around the edges fix the order of the steps. 5.4999 lies above the maximum 5 of
    // Steps but rounds to 5 first, so it passes without a warning; 5.5 rounds to 6 and is limited
    // to 5 with one. Likewise -0.49 rounds to zero and is accepted, while -0.5 rounds to -1 and is
    // below 0. The warnings quote the number before rounding.
    const std::vector<Case> cases = {
        {"a half rounds away from zero", R"("Number": 2.5)", "Value", "Steps", 3, 3, ""},
        {"just below a half rounds down", R"("Number": 2.4999999)", "Value", "Steps", 2, 2, ""},
        {"the top edge, rounded in", R"("Number": 5.4999)", "Value", "Steps", 5, 5, ""},
        {"rounded above the maximum", R"("Number": 5.5)", "Value", "Steps", 5, 5,
         "sink.Steps: 5.5 from \"src.Value\" is above the maximum 5; using 5"},
        {"rounded below the minimum", R"("Number": 0.4)", "Value", "Steps", 1, 1,
         "sink.Steps: 0.4 from \"src.Value\" is below the minimum 1; using 1"},
        {"a negative half is below 0", R"("Number": -0.5)", "Value", "Index", 0, 0,
         "sink.Index: -0.5 from \"src.Value\" is below the minimum 0; using 0"},
        {"a negative that rounds to zero", R"("Number": -0.49)", "Value", "Index", 0, 0, ""},
        {"beyond 2^64 saturates", R"("Number": 1e300)", "Value", "Index", 0, UINT64_MAX, ""},
        {"NaN into an index: the default", R"("Number": "nan")", "Value", "Steps", 3, 3,
         "sink.Steps: the wire from \"src.Value\" carried nan, which is no index; using the default 3"},
        {"infinity into an index: the default", R"("Number": "inf")", "Value", "Steps", 3, 3,
         "carried inf, which is no index; using the default 3"},
        {"-infinity, no default given: 0", R"("Number": "-inf")", "Value", "Index", 0, 0,
         "carried -inf, which is no index; using the default 0"},
        {"NaN into a limited number: the default", R"("Number": "nan")", "Value", "Level", 0.5, 0,
         "sink.Level: the wire from \"src.Value\" carried nan, which is no number within its limits; using the default 0.5"},
        {"infinity into a limited number: the limit", R"("Number": "inf")", "Value", "Level", 1, 0,
         "sink.Level: inf from \"src.Value\" is above the maximum 1; using 1"},
        {"a number within limits, unchanged", R"("Number": 0.25)", "Value", "Level", 0.25, 0, ""},
        {"NaN into a free number stays", R"("Number": "nan")", "Value", "Number", NAN, 0, ""},
        {"-infinity into a free number stays", R"("Number": "-inf")", "Value", "Number", -kInf, 0, ""},
        {"-0 stays -0", R"("Number": -0.0)", "Value", "Number", -0.0, 0, ""},
        {"an index beyond 2^53 into an index, exact", R"("Index": 9007199254740993)", "Count", "Index",
         static_cast<double>(big), big, ""},
        {"an index into a number, exact", R"("Index": 9007199254740992)", "Count", "Number", 9007199254740992.0, 0,
         ""},
        {"an index above a number's maximum", R"("Index": 7)", "Count", "Level", 1, 0,
         "sink.Level: 7 from \"src.Count\" is above the maximum 1; using 1"},
        {"an index below an index's minimum", R"("Index": 0)", "Count", "Steps", 1, 1,
         "sink.Steps: 0 from \"src.Count\" is below the minimum 1; using 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Composition composition = compose(wired(c.constant, c.from, c.to));
        std::vector<std::string> warnings;
        Evaluator evaluator(composition, warnings);
        evaluator.evaluate(0);
        // What the evaluator reports here is kept apart from the warnings of wires, so it stays
        // empty even in rows whose wire warns.
        EXPECT_TRUE(warnings.empty());
        const PatchInstance& sink = evaluator.instance(1);
        const PortInfo& port = sink.patchClass().port(c.to);
        // Indexes are compared as integers, since a double could not tell neighbours beyond 2^53
        // apart.
        if (port.kind == QCPortKind::Index) {
            EXPECT_EQ(sink.value(port).index, c.index);
        } else {
            // A plain == would fail the NaN row, as NaN equals nothing, and would let 0.0 pass for
            // -0.0.
            EXPECT_SAME_DOUBLE(sink.value(port).number, c.expected);
        }
        const auto wireWarnings = evaluator.wireWarnings();
        if (*c.warning == '\0') {
            // The streamed text is evaluated only when the expectation fails, so front() is never
            // called on an empty list.
            EXPECT_TRUE(wireWarnings.empty()) << wireWarnings.front().text;
        } else {
            // An ASSERT, because the next lines read element 0; a failure ends the whole test, not
            // just this row.
            ASSERT_EQ(wireWarnings.size(), 1u);
            EXPECT_EQ(wireWarnings[0].wire, 0u);
            EXPECT_NE(wireWarnings[0].text.find(c.warning), std::string::npos) << wireWarnings[0].text;
        }
    }
}

TEST(WireConversion, StructuresAndScalarsDoNotJoin) {
    struct Case {
        const char* from;
        const char* to;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"noise.Perlin Structure", "scalars.Number",
         "wire 0: \"noise.Perlin Structure\" carries a structure, but \"scalars.Number\" takes a number"},
        {"noise.Perlin Structure", "scalars.Steps", "carries a structure, but \"scalars.Steps\" takes an index"},
        {"scalars.Value", "sum.Values", "\"scalars.Value\" carries a number, but \"sum.Values\" takes a structure"},
        {"scalars.Count", "sum.Values", "\"scalars.Count\" carries an index, but \"sum.Values\" takes a structure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from + std::string(" -> ") + c.to);
        const std::string text = R"({"patches": {"noise": {"class": "_Quor_PerlinNoise"}, "scalars": {"class": "Test Scalars"},
            "sum": {"class": "Test Sum"}}, "wires": [{"from": ")" + std::string(c.from) + R"(", "to": ")" + c.to + R"("}]})";
        // A composition that is accepted falls through to ADD_FAILURE, which records the pair and
        // lets the loop go on to the next one.
        try {
            compose(text);
            ADD_FAILURE() << "joined";
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(WireConversion, ScalarOutputsAreOutputsLikeStructures) {
    // A structure into a patch with scalar outputs, whose sum feeds another;
    // without an "outputs" list, the last patch publishes all its outputs.
    const Composition c = compose(R"({"patches": {
        "sum": {"class": "Test Sum", "inputs": {"Values": [1.5, 2, 4]}},
        "last": {"class": "Test Scalars"}},
      "wires": [{"from": "sum.Sum", "to": "last.Number"}, {"from": "sum.Members", "to": "last.Steps"}]})");
    // The sum is 1.5 + 2 + 4 = 7.5 and the member count is 3, which lies within the limits of
    // Steps, so both cross unchanged.
    std::vector<std::string> warnings;
    Evaluator evaluator(c, warnings);
    evaluator.evaluate(0);
    const auto outputs = evaluator.outputs();
    std::vector<std::string> names;
    for (const auto& o : outputs) names.push_back(o.name);
    // The positions used below depend on this order: 0 is Value, 1 Count, 2 Steps Seen, 3 Level
    // Seen, 4 Unset.
    EXPECT_EQ(names, (std::vector<std::string>{"last.Value", "last.Count", "last.Steps Seen", "last.Level Seen",
                                               "last.Unset"}));
    // at() raises for a position past the end, so a list that came out too short fails the test
    // instead of being read beyond its end.
    auto number = [&](std::size_t i) { return as<NSNumber>(outputs.at(i).value); };
    ASSERT_NE(number(0), nullptr);
    // The kind of the port decides the kind of the published number: Value leaves as a double,
    // Count as an unsigned integer.
    EXPECT_EQ(number(0)->kind(), NSNumber::Kind::Double);
    EXPECT_SAME_DOUBLE(number(0)->doubleValue(), 7.5);
    EXPECT_EQ(number(1)->kind(), NSNumber::Kind::UnsignedInteger);
    EXPECT_EQ(number(2)->unsignedIntegerValue(), 3u);
    // No wire or constant reaches Level here, so its default 0.5 is what the patch saw.
    EXPECT_SAME_DOUBLE(number(3)->doubleValue(), 0.5);
    // Never set: the default, and the instance says which.
    EXPECT_SAME_DOUBLE(number(4)->doubleValue(), 7.0);
    // Instance 1 is "last", the second patch in the text. The entry is known by its key,
    // outputUnset, not by the published name last.Unset.
    const auto& unset = evaluator.instance(1).unsetOutputs();
    ASSERT_EQ(unset.size(), 1u);
    EXPECT_EQ(unset[0]->key, "outputUnset");
}

TEST(WireConversion, ABundleBuiltForTheOlderMinorLoadsAndTakesScalarWires) {
    // Checked first, so that a bundle that did not load is told here and not as an error from
    // compose.
    ASSERT_NE(registry().find("Test Old Scale"), nullptr);
    const Composition c = compose(R"({"patches": {
        "sum": {"class": "Test Sum", "inputs": {"Values": [1, 2, 3]}},
        "old": {"class": "Test Old Scale", "inputs": {"Values": [7, 8]}}},
      "wires": [{"from": "sum.Sum", "to": "old.Gain"}, {"from": "sum.Members", "to": "old.Steps"}]})");
    std::vector<std::string> warnings;
    Evaluator evaluator(c, warnings);
    evaluator.evaluate(0);
    const auto outputs = evaluator.outputs();
    ASSERT_EQ(outputs.size(), 1u);
    const auto* result = as<NSDictionary>(outputs[0].value);
    ASSERT_NE(result, nullptr);
    // Reads result without a check of its own, so it may be called only after the ASSERT above.
    auto member = [&](const char* key) {
        return as<NSNumber>(result->objectForKey(NSString::stringWithUTF8String(key).get()))->doubleValue();
    };
    // The sum 1 + 2 + 3 = 6 arrives as gain and the count 3 as steps; members is 2, for the two
    // constants 7 and 8 given to old itself.
    EXPECT_SAME_DOUBLE(member("gain"), 6.0);
    EXPECT_SAME_DOUBLE(member("steps"), 3.0);
    EXPECT_SAME_DOUBLE(member("members"), 2.0);
    EXPECT_TRUE(evaluator.wireWarnings().empty());
}

}  // namespace
}  // namespace quor::test
