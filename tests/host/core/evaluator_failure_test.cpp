// A patch that raises in the middle of a frame: the evaluator reports it by
// name, the failing patch keeps its previous output, the patches after it
// are not touched, and the next frame runs as if nothing had happened.
#include <gtest/gtest.h>

#include "host/core/BundleLoader.h"
#include "host/core/Composition.h"
#include "host/core/Evaluator.h"
#include "host/core/HostError.h"
#include "host/output/Writers.h"

namespace quor {
namespace {

// Test Good sums its Values times Scale and publishes the time as well; in
// "strict" mode it raises for a time before 0.
constexpr const char* kComposition = R"({
  "patches": {
    "source": { "class": "Test Good", "inputs": { "Values": [1, 2, 3] } },
    "strict": { "class": "Test Good", "inputs": { "Mode": "strict", "Scale": 2 } },
    "after":  { "class": "Test Good", "inputs": { "Values": [4] } }
  },
  "wires": [ { "from": "source.Result", "to": "strict.Values" } ],
  "outputs": [ "source.Result", "strict.Result", "after.Result" ]
})";

std::vector<std::string> outputs(const Evaluator& evaluator) {
    std::vector<std::string> list;
    for (const auto& o : evaluator.outputs()) {
        std::string json;
        appendJson(json, o.value, -1);
        list.push_back(json);
    }
    return list;
}

TEST(EvaluatorFailureTest, ARaisingPatchLeavesItsOutputAndTheOthersUntouched) {
    PatchRegistry registry;
    registry.add(loadBundle(QUOR_FAULTY_BUNDLE));
    const Composition composition = compositionFromJson(parseJson(kComposition, "raise.json"), "raise.json", registry);
    std::vector<std::string> warnings;
    Evaluator evaluator(composition, warnings);

    evaluator.evaluate(1);
    const auto good = outputs(evaluator);
    // source: 3 members summing to 6; strict: its 3 members (members, result, time) 3 + 6 + 1 = 10, times 2.
    EXPECT_EQ(good, (std::vector<std::string>{R"({"members": 3, "result": 6, "time": 1})",
                                              R"({"members": 3, "result": 20, "time": 1})",
                                              R"({"members": 1, "result": 4, "time": 1})"}));
    const NSDictionary* strictBefore = evaluator.instance(1).output();
    const NSDictionary* afterBefore = evaluator.instance(2).output();

    try {
        evaluator.evaluate(-1);
        ADD_FAILURE() << "the strict patch did not raise";
    } catch (const EvaluationError& e) {
        EXPECT_NE(std::string(e.what()).find("strict: evaluation failed: time before 0 in strict mode"),
                  std::string::npos)
            << e.what();
    }
    // The patch before the failure ran at -1; the failing one and the one after keep frame 1.
    const auto failed = outputs(evaluator);
    EXPECT_EQ(failed[0], R"({"members": 3, "result": 6, "time": -1})");
    EXPECT_EQ(failed[1], good[1]);
    EXPECT_EQ(failed[2], good[2]);
    EXPECT_EQ(evaluator.instance(1).output(), strictBefore);
    EXPECT_EQ(evaluator.instance(2).output(), afterBefore);
    EXPECT_EQ(evaluator.instance(2).executions(), 1u);

    evaluator.evaluate(2);
    EXPECT_EQ(outputs(evaluator), (std::vector<std::string>{R"({"members": 3, "result": 6, "time": 2})",
                                                            R"({"members": 3, "result": 22, "time": 2})",
                                                            R"({"members": 1, "result": 4, "time": 2})"}));
}

}  // namespace
}  // namespace quor
