// quor run through the executable: records per frame, formats, and refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/support/QuorRun.h"

namespace {

using quor::test::runQuor;

std::string example(const char* name) { return std::string(QUOR_EXAMPLES_DIR) + "/" + name; }

TEST(RunCommand, SequenceGivesOneJsonRecordPerFrame) {
    auto r = runQuor({"run", example("blended-noise.json"), "--duration", "1", "--fps", "4", "--format", "json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    std::vector<double> times;
    while (std::getline(lines, line)) {
        auto record = nlohmann::json::parse(line);
        times.push_back(record.at("time").get<double>());
        EXPECT_EQ(record.at("mix.Result").size(), 200u);
    }
    EXPECT_EQ(times, (std::vector<double>{0.0, 0.25, 0.5, 0.75}));
}

TEST(RunCommand, SequenceAsCsvHasATimeColumn) {
    auto r = runQuor({"run", example("price-list.json"), "--duration", "0.5", "--fps", "4", "--format", "csv"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "time,key,value");
    std::vector<std::string> rows;
    while (std::getline(lines, line)) rows.push_back(line);
    ASSERT_EQ(rows.size(), 12u);  // two frames of six members
    EXPECT_EQ(rows.front(), "0,0,37.5");
    EXPECT_EQ(rows.back(), "0.25,5,30");
}

TEST(RunCommand, EveryExampleRuns) {
    for (const char* name : {"blended-noise.json", "noise-threshold.json", "price-list.json"}) {
        auto r = runQuor({"run", example(name), "--format", "json"});
        EXPECT_EQ(r.exitCode, 0) << name << ": " << r.err;
        EXPECT_TRUE(nlohmann::json::accept(r.out)) << name;
    }
}

TEST(RunCommand, RefusalsLeaveNoFile) {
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
        EXPECT_EQ(r.exitCode, 2) << c.arguments[1];
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.arguments[1] << ": " << r.err;
        EXPECT_FALSE(std::filesystem::exists(out)) << c.arguments[1];
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
