// Time-independent patches over many frames: one whose inputs, constant or
// carried from another time-independent patch, do not change executes once;
// one that raises has not executed, so every later frame tries it again and
// reports the same error instead of passing it over in silence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/core/Composition.h"
#include "host/core/Evaluator.h"
#include "host/core/HostError.h"
#include "host/output/Writers.h"
#include "tests/host/core/BuiltComposition.h"

namespace quor {
namespace {

using test::builtBundles;
using test::compose;

// The -1 gives the one-line form in which the expected strings below are written.
std::string json(const NSObject* value) {
    std::string text;
    appendJson(text, value, -1);
    return text;
}

// The chain works out as 1 + 10, 2 + 20, 3 + 30, each then times 2: 22, 44, 66. The noise patch is
// the control: its count shows that all 20 frames were evaluated while the other two were skipped.
TEST(EvaluatorSkipTest, ATimeIndependentChainExecutesOnce) {
    const Composition c = compose(R"({
      "patches": {
        "sum":     { "class": "_Quor_MATH_1DStructure", "inputs": { "Operand": "+", "Structure_A": [1, 2, 3], "Structure_B": [10, 20, 30] } },
        "doubled": { "class": "_Quor_MATH_1DStructure", "inputs": { "Operand": "x", "Structure_B": [2, 2, 2] } },
        "noise":   { "class": "_Quor_PerlinNoise", "inputs": { "Iterations": 3 } }
      },
      "wires": [ { "from": "sum.Result", "to": "doubled.Structure_A" } ],
      "outputs": [ "doubled.Result", "noise.Perlin Structure" ] })");
    std::vector<std::string> warnings;
    Evaluator evaluator(c, warnings);
    for (int frame = 0; frame < 20; ++frame) evaluator.evaluate(frame * 0.25);
    // Instances are addressed by position, here the order in which the composition lists its
    // patches.
    EXPECT_EQ(evaluator.instance(0).executions(), 1u) << "sum";
    EXPECT_EQ(evaluator.instance(1).executions(), 1u) << "doubled";
    EXPECT_EQ(evaluator.instance(2).executions(), 20u) << "noise depends on time";
    // Read after the last frame, so the result of the single execution must still be published 19
    // frames later.
    EXPECT_EQ(json(evaluator.outputs().at(0).value), R"({"0": 22, "1": 44, "2": 66})");
}

// The one member of bad's Structure_A is itself a sequence of 3 where a number is needed. Since
// after takes its input from bad, the frame has to stop before it.
TEST(EvaluatorSkipTest, APatchThatRaisesOnItsFirstFrameIsReportedOnEveryFrame) {
    const Composition c = compose(R"({
      "patches": {
        "good":  { "class": "_Quor_MATH_1DStructure", "inputs": { "Structure_A": [1, 2], "Structure_B": [3, 4] } },
        "bad":   { "class": "_Quor_MATH_1DStructure", "inputs": { "Structure_A": [[1, 2, 3]], "Structure_B": [1] } },
        "after": { "class": "_Quor_MATH_1DStructure", "inputs": { "Structure_B": [5] } }
      },
      "wires": [ { "from": "bad.Result", "to": "after.Structure_A" } ],
      "outputs": [ "good.Result", "bad.Result", "after.Result" ] })");
    std::vector<std::string> warnings;
    Evaluator evaluator(c, warnings);
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        try {
            evaluator.evaluate(frame);
            ADD_FAILURE() << "no error";
        } catch (const EvaluationError& e) {
            // rfind from position 0 can only match at the beginning, so this checks that the
            // message starts with the patch name.
            EXPECT_EQ(std::string(e.what()).rfind("bad: ", 0), 0u) << e.what();
            EXPECT_NE(std::string(e.what()).find("expected a number, got a sequence of 3"), std::string::npos)
                << e.what();
        }
        const auto outputs = evaluator.outputs();
        // No Operand is set; the sums 1 + 3 and 2 + 4 show the patch adding by default.
        EXPECT_EQ(json(outputs.at(0).value), R"({"0": 4, "1": 6})");
        EXPECT_EQ(outputs.at(1).value, nullptr) << "bad published nothing";
        EXPECT_EQ(outputs.at(2).value, nullptr) << "after never ran";
    }
    // The error leaves evaluate() after good has run, and that finished execution must still count
    // in the next frame, or good would run three times.
    EXPECT_EQ(evaluator.instance(0).executions(), 1u) << "good runs once, failures around it or not";
    EXPECT_EQ(evaluator.instance(1).executions(), 0u);
    EXPECT_EQ(evaluator.instance(2).executions(), 0u);
}

}  // namespace
}  // namespace quor
