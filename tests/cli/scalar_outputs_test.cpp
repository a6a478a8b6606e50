// Number and index outputs as quor eval, run and render show them: a plain
// number in text, JSON and CSV, the wire rule's warnings once per wire, and
// render's refusal naming what it can draw.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/QuorRun.h"

namespace quor::test {
namespace {

// The build's bundles and the scalar test patches.
std::vector<std::string> withScalars(std::vector<std::string> args) {
    args.insert(args.begin(), {"--plugins", QUOR_SCALAR_BUNDLE_DIR});
    return args;
}

TEST(ScalarOutputs, EvalWritesAPlainNumber) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"eval", "Test Ramp", "Rate=0.25", "--time", "2"}, "0.5\n"},
        {{"eval", "Test Ramp", "Rate=0.25", "--time", "2", "-f", "json"}, "0.5\n"},
        {{"eval", "Test Ramp", "Rate=0.25", "--time", "2", "-f", "csv"}, "value\n0.5\n"},
        {{"eval", "Test Ramp", "Rate=-0", "--time", "1", "-f", "json"}, "-0.0\n"},
        // Several outputs, each under its name; an index is a whole number.
        {{"eval", "Test Sum", "Values=[1, 2.5]"}, "Test Sum.Sum:\n3.5\nTest Sum.Members:\n2\n"},
        {{"eval", "Test Sum", "Values=[1, 2.5]", "-f", "json"}, "{\"Test Sum.Sum\": 3.5,\n\"Test Sum.Members\": 2}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args.back());
        EXPECT_EQ(expectQuor(withScalars(c.args), 0, {}).out, c.out);
    }
    expectQuor(withScalars({"eval", "Test Sum", "Values=[1]", "-f", "csv"}), 2,
               {"Test Sum publishes 2 outputs (Test Sum.Sum, Test Sum.Members)", "use text or json"});
}

TEST(ScalarOutputs, RunWritesNumbersOverTimeAndWarnsOncePerWire) {
    TempFolder dir;
    // A ramp from 0 by 4 a second into an index input of 1 to 5: held at 1
    // at first, rounded, then held at 5 after t = 1.25.
    const std::string file = dir.write("ramp.json", R"({"patches": {
        "ramp": {"class": "Test Ramp", "inputs": {"Rate": 4}},
        "sink": {"class": "Test Scalars"}},
      "wires": [{"from": "ramp.Value", "to": "sink.Steps"}],
      "outputs": ["ramp.Value", "sink.Steps Seen"]})").string();
    const std::vector<std::string> sequence = {"run", file, "--duration", "2", "--fps", "4"};
    auto csv = sequence;
    csv.insert(csv.end(), {"-f", "csv"});
    const QuorResult r = expectQuor(withScalars(csv), 0, {});
    EXPECT_EQ(r.out,
              "time,output,value\n"
              "0,ramp.Value,0\n0,sink.Steps Seen,1\n"
              "0.25,ramp.Value,1\n0.25,sink.Steps Seen,1\n"
              "0.5,ramp.Value,2\n0.5,sink.Steps Seen,2\n"
              "0.75,ramp.Value,3\n0.75,sink.Steps Seen,3\n"
              "1,ramp.Value,4\n1,sink.Steps Seen,4\n"
              "1.25,ramp.Value,5\n1.25,sink.Steps Seen,5\n"
              "1.5,ramp.Value,6\n1.5,sink.Steps Seen,5\n"
              "1.75,ramp.Value,7\n1.75,sink.Steps Seen,5\n");
    // The wire warns the first time, not in every frame that changes its value.
    EXPECT_EQ(r.err, "quor: warning: sink.Steps: 0 from \"ramp.Value\" is below the minimum 1; using 1\n");

    auto json = sequence;
    json.insert(json.end(), {"-f", "json", "--frames", "5..5"});
    EXPECT_EQ(expectQuor(withScalars(json), 0, {}).out,
              "{\"time\": 1.25, \"ramp.Value\": 5, \"sink.Steps Seen\": 5}\n");
    EXPECT_EQ(expectQuor(withScalars({"run", file, "--time", "0.5"}), 0, {}).out,
              "ramp.Value:\n2\nsink.Steps Seen:\n2\n");
}

TEST(ScalarOutputs, RenderRefusesAScalarOutputAndNamesWhatItDraws) {
    TempFolder dir;
    const std::string mixed = dir.write("mixed.json", R"({"patches": {
        "noise": {"class": "_Quor_PerlinNoise", "inputs": {"Iterations": 5}},
        "sum": {"class": "Test Sum"}},
      "wires": [{"from": "noise.Perlin Structure", "to": "sum.Values"}],
      "outputs": ["sum.Sum", "noise.Perlin Structure"]})").string();
    const std::string png = (dir.path() / "out.png").string();
    expectQuor(withScalars({"render", mixed, "--output-port", "sum.Sum", "-o", png}), 2,
               {"\"sum.Sum\" is a number output, which render does not draw",
                "structure outputs it can draw: noise.Perlin Structure"});
    expectQuor(withScalars({"render", "Test Ramp", "-o", png}), 2, {"Test Ramp publishes no structure to draw"});
    EXPECT_FALSE(std::filesystem::exists(png));
}

}  // namespace
}  // namespace quor::test
