// quor list and quor info, as text and as JSON, and --help everywhere.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/QuorRun.h"

namespace quor::test {
namespace {

using Json = nlohmann::ordered_json;

// Holds the description up to and including the newline after the dashes. The text after it is not
// pinned here, so the info test compares this much as a prefix and checks the remainder only for
// its shape.
const std::string kDescriptionHead =
    "_Quor_PerlinNoise\n"
    "Generate numbers based on Perlin Noise function.\n"
    "The output is a structure suitable for KnM GLTools,\n"
    "or further processing within an iterator.\n"
    "---------------\n";

TEST(QuorInspect, ListNamesTheBundleAndItsPatch) {
    const QuorResult text = runQuor({"list"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(
        text.out.find("_Quor_PerlinNoise (" + std::string(QUOR_BUILD_PLUGIN_DIR) +
                      "/_Quor_PerlinNoise.plugin, from the installed plug-in folder)\n"),
        std::string::npos)
        << text.out;
    // The leading spaces and the closing newline pin the whole line: the patch name, then just the
    // second line of the description, whose first line only repeats the name.
    EXPECT_NE(text.out.find("  _Quor_PerlinNoise  Generate numbers based on Perlin Noise function.\n"),
              std::string::npos)
        << text.out;

    const QuorResult json = runQuor({"list", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const Json bundles = Json::parse(json.out);
    // Stops here if the result is an object, because the loop would then walk its values and
    // at("bundle") could throw.
    ASSERT_TRUE(bundles.is_array());
    bool found = false;
    for (const auto& b : bundles) {
        // Other bundles may be listed too, so they are passed over; the found flag keeps the test
        // from passing when none matches.
        if (b.at("bundle") != "_Quor_PerlinNoise") continue;
        found = true;
        EXPECT_EQ(b.at("path"), std::string(QUOR_BUILD_PLUGIN_DIR) + "/_Quor_PerlinNoise.plugin");
        EXPECT_EQ(b.at("folder"), QUOR_BUILD_PLUGIN_DIR);
        EXPECT_EQ(b.at("from"), "the installed plug-in folder");
        // Comparing the whole array also rejects a second patch or an extra field, and
        // ordered_json makes the order of the keys count.
        EXPECT_EQ(b.at("patches"),
                  Json::parse(R"([{"name": "_Quor_PerlinNoise", "class": "_Quor_PerlinNoisePlugIn"}])"));
    }
    EXPECT_TRUE(found) << json.out;
}

TEST(QuorInspect, InfoShowsTheDescriptionAndEveryPort) {
    // Listed in the order the ports must be reported, since they are compared by index. Min and
    // Max carry no limits, so those fields must be absent rather than null.
    const Json expectedPorts = Json::parse(R"([
        {"key": "outputStructure", "name": "Perlin Structure", "direction": "output", "kind": "structure"},
        {"key": "inputIterations", "name": "Iterations", "direction": "input", "kind": "index",
         "default": 1, "minimum": 1, "maximum": 10000},
        {"key": "inputMin", "name": "Min", "direction": "input", "kind": "number", "default": 0},
        {"key": "inputMax", "name": "Max", "direction": "input", "kind": "number", "default": 1},
        {"key": "inputOctaves", "name": "Octaves", "direction": "input", "kind": "index",
         "default": 1, "minimum": 1, "maximum": 10},
        {"key": "inputFreq", "name": "Frequency", "direction": "input", "kind": "number",
         "default": 1, "minimum": 0, "maximum": 200},
        {"key": "inputSeed", "name": "Seed", "direction": "input", "kind": "index",
         "default": 1, "minimum": 1, "maximum": 100000}
    ])");
    // By display name and by class name alike.
    for (const char* patch : {"_Quor_PerlinNoise", "_Quor_PerlinNoisePlugIn"}) {
        SCOPED_TRACE(patch);
        const QuorResult json = runQuor({"info", patch, "--json"});
        ASSERT_EQ(json.exitCode, 0) << json.err;
        const Json info = Json::parse(json.out);
        EXPECT_EQ(info.at("name"), "_Quor_PerlinNoise");
        EXPECT_EQ(info.at("class"), "_Quor_PerlinNoisePlugIn");
        EXPECT_EQ(info.at("bundle"), "_Quor_PerlinNoise");
        EXPECT_EQ(info.at("executionMode"), 2);
        EXPECT_EQ(info.at("timeMode"), 2);
        const std::string description = info.at("description").get<std::string>();
        // substr cuts to what is there, so a description that is too short fails the comparison
        // instead of throwing.
        EXPECT_EQ(description.substr(0, kDescriptionHead.size()), kDescriptionHead);
        // At most one more line may follow the head, with no newline at its end.
        EXPECT_EQ(description.find('\n', kDescriptionHead.size()), std::string::npos);
        // Compare numbers as numbers: 1 and 1.0 are the same limit.
        ASSERT_EQ(info.at("ports").size(), expectedPorts.size());
        for (std::size_t i = 0; i < expectedPorts.size(); ++i) {
            const Json& port = info.at("ports").at(i);
            SCOPED_TRACE(port.dump());
            // Equal field counts, together with at() for each expected field, make the set of
            // fields exact: inputMin has five, so an added "minimum" would make six and fail.
            ASSERT_EQ(port.size(), expectedPorts[i].size());
            for (const auto& [field, value] : expectedPorts[i].items()) {
                if (value.is_number())
                    EXPECT_EQ(port.at(field).get<double>(), value.get<double>()) << field;
                else
                    EXPECT_EQ(port.at(field), value) << field;
            }
        }

        const QuorResult text = runQuor({"info", patch});
        ASSERT_EQ(text.exitCode, 0) << text.err;
        // The text form opens with the same description and supplies the newline it lacks, hence
        // one character more than its size.
        EXPECT_EQ(text.out.substr(0, description.size() + 1), description + "\n");
        // Fragments rather than whole lines, so column padding is free. An absent limit prints as
        // "-", and the two modes given as 2 in JSON appear here as words.
        for (const char* line :
             {"Perlin Structure", "key outputStructure", "key inputSeed  default 1  min 1  max 100000",
              "key inputFreq  default 1  min 0  max 200", "key inputMin  default 0  min -  max -",
              "; execution mode processor, time mode time base\n"})
            EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;
    }
}

TEST(QuorInspect, HelpWorksForEveryCommand) {
    const std::vector<std::vector<std::string>> cases = {
        {"--help"}, {"-h"}, {"list", "--help"}, {"info", "--help"}, {"eval", "--help"}, {"eval", "-h"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.size() == 1 ? args[0] : args[0] + " " + args[1]);
        const QuorResult r = runQuor(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // Requested help belongs on standard output, so standard error must stay empty.
        EXPECT_EQ(r.err, "");
        // A lone flag needs only the general prefix, while {"eval", "-h"} must show "Usage: quor
        // eval".
        const std::string usage = args.size() == 1 ? "Usage: quor " : "Usage: quor " + args[0];
        EXPECT_NE(r.out.find(usage), std::string::npos) << r.out;
    }
    EXPECT_NE(runQuor({"eval", "--help"}).out.find("--format"), std::string::npos);
}

}  // namespace
}  // namespace quor::test
