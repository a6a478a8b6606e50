// A composition file as a patch: quor info lists what it publishes, quor eval
// evaluates it alone as a composition using it would, and quor run reads
// compositions that use it.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/QuorRun.h"

namespace quor::test {
namespace {

using Json = nlohmann::ordered_json;

const std::string kBlend = std::string(QUOR_EXAMPLES_DIR) + "/blended-noise.json";

TEST(MacroCommands, InfoListsThePublishedPortsWithTheirLimitsAndDefaults) {
    const QuorResult text = expectQuor({"info", kBlend}, 0, {});
    EXPECT_NE(text.out.find("used as a macro; time mode time base"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  Blend             input  number       key Blend  default 0.25"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  Seed B            input  index        key Seed B  default 8  min 1  max 100000"),
              std::string::npos)
        << text.out;
    const Json json = Json::parse(expectQuor({"info", kBlend, "--json"}, 0, {}).out);
    ASSERT_EQ(json["ports"].size(), 4u);
    EXPECT_EQ(json["ports"][3]["name"], "mix.Result");
    EXPECT_EQ(json["ports"][3]["direction"], "output");
    expectQuor({"info", "missing.json"}, 2, {"missing.json: no such file"});
}

// quor eval FILE.json gives the structure quor run gives for a composition
// that uses the file once with the same inputs.
TEST(MacroCommands, EvalOfAFileGivesWhatRunGivesForAUseOfIt) {
    TempFolder folder;
    std::filesystem::copy_file(kBlend, folder.path() / "blend.json");
    folder.write("use.json", R"({ "patches": { "b": { "file": "blend.json", "inputs": { "Blend": 0.3, "Seed B": 9 } } },
                                  "outputs": { "Cloud": "b.mix.Result" } })");
    const Json run = Json::parse(expectQuor({"run", (folder.path() / "use.json").string(), "--time", "1.5", "--format", "json"}, 0, {}).out);
    const QuorResult eval = expectQuor({"eval", (folder.path() / "blend.json").string(), "Blend=0.3", "Seed B=9", "--time", "1.5",
                                        "--format", "json"},
                                       0, {});
    EXPECT_EQ(Json::parse(eval.out), run["Cloud"]);
    EXPECT_NE(Json::parse(eval.out), Json::parse(expectQuor({"eval", kBlend, "--time", "1.5", "--format", "json"}, 0, {}).out));
    expectQuor({"eval", kBlend, "Nope=1"}, 2, {"unknown port \"Nope\"", "\"Blend\""});
    expectQuor({"eval", kBlend, "mix.Result=1"}, 2, {"is an output"});
    expectQuor({"eval", kBlend, "Blend=1", "Blend=2"}, 2, {"given twice"});
    expectQuor({"eval", kBlend, "Seed A=x"}, 2, {"\"x\""});
}

TEST(MacroCommands, RunReadsAnExampleThatUsesAFileThreeTimes) {
    const QuorResult run = expectQuor({"run", std::string(QUOR_EXAMPLES_DIR) + "/blend-trio.json", "--format", "json"}, 0, {});
    const Json frame = Json::parse(run.out);
    EXPECT_EQ(frame["low"].size(), 200u);
    EXPECT_NE(frame["low"], frame["high"]);
    const Json alone = Json::parse(expectQuor({"eval", kBlend, "Blend=0.2", "--format", "json"}, 0, {}).out);
    EXPECT_EQ(frame["low"], alone);
}

// quor validate FILE.json checks a macro: it passes for the example, and a
// macro that fails on values its ports accept fails the check that found it.
TEST(MacroCommands, ValidateChecksAMacroThroughItsPublishedInputs) {
    const QuorResult good = expectQuor({"validate", kBlend, "--seed", "5"}, 0, {});
    for (const char* check : {"pass  read", "pass  ports: bounds", "pass  ports: random values", "pass  determinism", "pass  leaks"})
        EXPECT_NE(good.out.find(check), std::string::npos) << check << "\n" << good.out;
    TempFolder folder;
    // Random structures of points reach a patch that takes numbers.
    folder.write("numbers.json", R"({ "patches": { "sum": { "class": "_Quor_MATH_1DStructure", "inputs": { "Structure_B": [1, 2] } } },
                                      "inputs": { "Values": "sum.Structure_A" } })");
    const QuorResult bad = expectQuor({"validate", (folder.path() / "numbers.json").string(), "--seed", "5"}, 1,
                                      {"validation failed"});
    EXPECT_NE(bad.out.find("FAIL  ports: random values: Values=[...]"), std::string::npos) << bad.out;
    expectQuor({"validate", (folder.path() / "missing.json").string()}, 1, {"validation failed"});
}

}  // namespace
}  // namespace quor::test
