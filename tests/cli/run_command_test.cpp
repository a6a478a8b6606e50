// quor run through the executable: records per frame, formats, and refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/support/QuorRun.h"

namespace {

using quor::test::runQuor;

// Drives the built quor executable and checks its exit codes, records and messages. The sequence
// tests read one output stream line by line. The examples test has evalAlone write each patch's
// result to a temporary folder, where later evals read it back as an @file input, so those calls
// must stay in dependency order. It then compares the final results with what runOutput takes from
// a whole run of the example. The last test checks that refused commands exit with 2 and leave no
// output file.
std::string example(const char* name) { return std::string(QUOR_EXAMPLES_DIR) + "/" + name; }

TEST(RunCommand, SequenceGivesOneJsonRecordPerFrame) {
    auto r = runQuor({"run", example("blended-noise.json"), "--duration", "1", "--fps", "4", "--format", "json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    std::vector<double> times;
    while (std::getline(lines, line)) {
        // parse throws on a line that is not complete JSON, so a record spread over several lines
        // fails here.
        auto record = nlohmann::json::parse(line);
        times.push_back(record.at("time").get<double>());
        EXPECT_EQ(record.at("mix.Result").size(), 200u);
    }
    // Frame k is at k / fps and the end time is left out: 1 second at 4 fps gives 0 to 0.75 and no
    // frame at 1. Quarters are exact in binary, so comparing doubles for equality is sound.
    EXPECT_EQ(times, (std::vector<double>{0.0, 0.25, 0.5, 0.75}));
}

TEST(RunCommand, SequenceAsCsvHasATimeColumn) {
    auto r = runQuor({"run", example("price-list.json"), "--duration", "0.5", "--fps", "4", "--format", "csv"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    // Takes the header off the stream, so the loop below collects data rows only.
    std::getline(lines, line);
    EXPECT_EQ(line, "time,key,value");
    std::vector<std::string> rows;
    while (std::getline(lines, line)) rows.push_back(line);
    ASSERT_EQ(rows.size(), 12u);  // two frames of six members
    // Rows run by frame, then by key: the first is key 0 at time 0, the last is key 5 of the
    // second frame, at 1/4 second.
    EXPECT_EQ(rows.front(), "0,0,37.5");
    EXPECT_EQ(rows.back(), "0.25,5,30");
}

// One output of a run at a time, from its JSON record.
nlohmann::json runOutput(const std::string& example, const std::string& output, const char* time = "0") {
    const auto r = runQuor({"run", example, "--time", time, "--format", "json"});
    // EXPECT, as ASSERT would return without a value and so cannot be used in a function that
    // returns one.
    EXPECT_EQ(r.exitCode, 0) << example << ": " << r.err;
    // Output that is not JSON gives null instead of an exception, so the caller's remaining
    // examples are still checked.
    if (!nlohmann::json::accept(r.out)) return {};
    const nlohmann::json record = nlohmann::json::parse(r.out);
    EXPECT_TRUE(record.contains("time") && record.contains(output)) << "time and " << output;
    return record.value(output, nlohmann::json());
}

// One patch run alone with quor eval, its output as JSON, written to file.
nlohmann::json evalAlone(const quor::test::TempFolder& folder, std::vector<std::string> args, const std::string& file) {
    // From here args[0] is "eval" and args[1] the patch name, which the failure message below
    // uses.
    args.insert(args.begin(), "eval");
    args.insert(args.end(), {"--format", "json", "-o", file});
    quor::test::QuorOptions options;
    // The bare file name after -o lands in this folder, and later calls can name it as @file
    // without a path.
    options.workingFolder = folder.path();
    const auto r = runQuor(args, options);
    EXPECT_EQ(r.exitCode, 0) << args[1] << ": " << r.err;
    const std::string text = quor::test::readFile(folder.path() / file);
    // A missing or broken result becomes null, whose size is 0, so the size checks in the caller
    // catch it.
    return nlohmann::json::accept(text) ? nlohmann::json::parse(text) : nlohmann::json();
}

// Every example gives what its patches give when each runs alone, fed by
// hand with the outputs of the ones before it.
TEST(RunCommand, ExamplesGiveWhatTheirPatchesGiveAlone) {
    quor::test::TempFolder folder;
    const std::vector<std::string> noise7 = {"_Quor_PerlinNoise", "Seed=7", "Iterations=200", "Octaves=4",
                                             "Frequency=0.05"};
    std::vector<std::string> noise8 = noise7;
    // Index 1 is the seed, so the two noises differ in nothing else.
    noise8[1] = "Seed=8";
    evalAlone(folder, noise7, "noise7.json");
    evalAlone(folder, noise8, "noise8.json");
    const nlohmann::json blended = evalAlone(folder,
                                             {"_Quor_MATH_3DStructure", "Operand=lerp", "Lerp position=0.25",
                                              "Structure_A=@noise7.json", "Structure_B=@noise8.json"},
                                             "blended.json");
    // One member per iteration. Stopping here keeps a null from a failed eval out of the
    // comparison with the example.
    ASSERT_EQ(blended.size(), 200u);
    // The trio's first use of the blend, a fifth of the way.
    const nlohmann::json low = evalAlone(folder,
                                         {"_Quor_MATH_3DStructure", "Operand=lerp", "Lerp position=0.2",
                                          "Structure_A=@noise7.json", "Structure_B=@noise8.json"},
                                         "low.json");

    evalAlone(folder, {"_Quor_PerlinNoise", "Seed=42", "Iterations=100", "Octaves=3", "Frequency=0.1"}, "noise42.json");
    // Equal Min and Max leave the noise no range, giving a constant 0.6 to compare with. Its 100
    // iterations match the member count of noise42.
    evalAlone(folder, {"_Quor_PerlinNoise", "Iterations=100", "Min=0.6", "Max=0.6"}, "threshold.json");
    const nlohmann::json above = evalAlone(
        folder, {"_Quor_MATH_3DStructure", "Operand=>", "Structure_A=@noise42.json", "Structure_B=@threshold.json"},
        "above.json");
    ASSERT_EQ(above.size(), 100u);
    // Counts coordinates, not points: 100 points of three give at most 300. A count strictly
    // between 0 and 300 shows that the comparison goes both ways.
    std::size_t ones = 0;
    for (const auto& [key, point] : above.items())
        for (const auto& v : point) ones += v.get<double>() == 1.0;
    EXPECT_GT(ones, 0u) << "some noise rises above 0.6";
    EXPECT_LT(ones, 300u) << "not all of it";

    const nlohmann::json cloud = evalAlone(
        folder, {"_Quor_PerlinNoise", "Seed=11", "Iterations=3000", "Octaves=2", "Frequency=0.05"}, "cloud.json");
    ASSERT_EQ(cloud.size(), 3000u);

    // The library's examples at a time where their number patches give round values.
    // A sine of period 4 at t = 1 is at its top: 0.5 * 1 + 0.5, the lerp position 1.
    std::vector<std::string> breath7 = {"_Quor_PerlinNoise", "Seed=7", "Iterations=400", "Octaves=4",
                                        "Frequency=0.05", "-t", "1"};
    std::vector<std::string> breath8 = breath7;
    breath8[1] = "Seed=8";
    evalAlone(folder, breath7, "breath7.json");
    evalAlone(folder, breath8, "breath8.json");
    const nlohmann::json breathing = evalAlone(folder,
                                               {"_Quor_MATH_3DStructure", "Operand=lerp", "Lerp position=1",
                                                "Structure_A=@breath7.json", "Structure_B=@breath8.json", "-t", "1"},
                                               "breathing.json");
    // Half way through ten seconds, cubic in-out is at 1/2: 1 * 0.5 + 3000 * 0.5 = 1500.5, an
    // iteration count of 1501 (half away from zero).
    const nlohmann::json growing = evalAlone(
        folder, {"_Quor_PerlinNoise", "Seed=11", "Iterations=1501", "Octaves=2", "Frequency=0.05", "-t", "5"},
        "growing.json");
    ASSERT_EQ(growing.size(), 1501u);
    // 36 degrees a second for 2.5 seconds: a quarter turn about Y.
    evalAlone(folder,
              {"_Quor_PerlinNoise", "Seed=5", "Iterations=2000", "Octaves=3", "Frequency=0.02", "Min=-1", "Max=1", "-t",
               "2.5"},
              "spin.json");
    // The turn about X is fixed at 20 degrees; only Y follows time, 36 * 2.5 = 90.
    const nlohmann::json spinning = evalAlone(
        folder, {"Transform", "Structure=@spin.json", "Rotate X=20", "Rotate Y=90", "-t", "2.5"}, "spinning.json");

    // Prices times quantities, from the files beside the example.
    const nlohmann::json totals = nlohmann::json::parse(R"({"0": 37.5, "1": 8, "2": 47.5, "3": 42,
        "4": 1199.8799999999999, "5": 30})");

    const struct {
        const char* example;
        const char* output;
        // Refers to the results above without copying them, so they must outlive the table.
        const nlohmann::json& expected;
        const char* time = "0";
    } table[] = {
        {"blended-noise.json", "mix.Result", blended},
        {"noise-threshold.json", "above.Result", above},
        {"noise-cloud.json", "noise.Perlin Structure", cloud},
        {"price-list.json", "total.Result", totals},
        {"blend-trio.json", "low", low},
        {"breathing-blend.json", "mix.Result", breathing, "1"},
        {"growing-cloud.json", "noise.Perlin Structure", growing, "5"},
        {"spinning-cloud.json", "turn.Result", spinning, "2.5"},
    };
    std::set<std::string> checked;
    for (const auto& row : table) {
        // Exact equality without a tolerance: both sides are parsed from JSON text, so a
        // difference in the last printed digit fails. That is why one total is written as
        // 1199.8799999999999.
        EXPECT_EQ(runOutput(example(row.example), row.output, row.time), row.expected) << row.example;
        checked.insert(row.example);
    }
    // Goes through the folder itself, so an example added without a row in the table fails the
    // test.
    for (const auto& entry : std::filesystem::directory_iterator(QUOR_EXAMPLES_DIR)) {
        if (entry.path().extension() == ".json") {
            EXPECT_TRUE(checked.count(entry.path().filename().string())) << entry.path() << " is not checked";
        }
    }
}

TEST(RunCommand, RefusalsLeaveNoFile) {
    // The process id keeps test processes running at the same time out of each other's folder.
    const auto dir = std::filesystem::temp_directory_path() / ("quor-run-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto bad = dir / "bad.json";
    std::ofstream(bad) << "{ \"patches\": { \"n\": { \"class\": \"_Quor_PerlinNoise\" } ";
    const auto out = dir / "out.json";
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {{"run", bad.string(), "-o", out.string()}, "bad.json:1:"},
        {{"run", (dir / "absent.json").string(), "-o", out.string()}, "no such file"},
        {{"run", example("price-list.json"), "--time", "1", "--duration", "2", "--fps", "3"},
         "--time cannot be combined"},
        {{"run", example("price-list.json"), "--duration", "2"}, "go together"},
        {{"run", example("price-list.json"), "--duration", "-1", "--fps", "3"}, "--duration must be"},
        {{"run", example("blended-noise.json"), "--duration", "1", "--fps", "2", "--format", "ply"}, "one point cloud"},
    };
    for (const Case& c : cases) {
        auto r = runQuor(c.arguments);
        // EXPECT lets the remaining cases run after a failure, and the folder is still removed at
        // the end.
        EXPECT_EQ(r.exitCode, 2) << c.arguments[1];
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.arguments[1] << ": " << r.err;
        EXPECT_FALSE(std::filesystem::exists(out)) << c.arguments[1];
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
