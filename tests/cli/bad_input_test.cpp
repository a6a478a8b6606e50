// quor refuses bad usage and bad input: exit code 2, a message on stderr
// that names what was wrong, nothing on stdout, no file written, no crash.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/QuorRun.h"

namespace fs = std::filesystem;

namespace quor::test {
namespace {

struct BadInput {
    std::vector<std::string> args;
    std::vector<std::string> named;  // each must appear in the message
};

void expectRefused(const QuorResult& r, const BadInput& c) {
    EXPECT_TRUE(r.exited) << "killed by signal " << r.signal;
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("error"), std::string::npos) << r.err;
    for (const std::string& name : c.named) EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
}

TEST(QuorBadInput, EvalRefusesWithExitCode2AndWritesNothing) {
    TempFolder foreign;
    const fs::path foreignFile = foreign.write("foreign.plugin", "this is no shared library\n");
    const std::string plugins = QUOR_BUILD_PLUGIN_DIR;
    const std::string wrongAbi = std::string(QUOR_BROKEN_BUNDLE_DIR) + "/wrong_abi.plugin";
    const std::string noise = "_Quor_PerlinNoise";

    const std::vector<BadInput> cases = {
        {{"eval", "Nope"}, {"unknown patch", "Nope", noise}},
        {{"eval", noise, "Nope=1"}, {"unknown port", "Nope", "Seed"}},
        {{"eval", noise, "Seed=abc"}, {"Seed", "abc"}},
        {{"eval", noise, "Frequency=1.5x"}, {"Frequency", "1.5x"}},
        {{"eval", noise, "Min=1,5"}, {"Min", "1,5"}},
        {{"eval", noise, "Max="}, {"Max"}},
        {{"eval", noise, "Iterations=2.5"}, {"Iterations", "2.5"}},
        {{"eval", noise, "Iterations=-1"}, {"Iterations", "-1"}},
        {{"eval", noise, "Octaves=3 4"}, {"Octaves", "3 4"}},
        {{"eval", noise, "Perlin Structure=1"}, {"Perlin Structure", "output"}},
        {{"eval", noise, "outputStructure={}"}, {"Perlin Structure", "output"}},
        {{"eval", noise, "Seed"}, {"Seed", "PORT=VALUE"}},
        {{"eval", noise, "=5"}, {"=5", "PORT=VALUE"}},
        {{"eval", noise, "--time", "soon"}, {"--time", "soon"}},
        {{"eval", noise, "--format", "xml"}, {"xml"}},
        {{"--plugins", "/nonexistent/quor-plugins", "eval", noise}, {"/nonexistent/quor-plugins"}},
        {{"--plugins", plugins + ":" + foreign.path().string(), "eval", noise}, {foreignFile.string()}},
        {{"--plugins", plugins + ":" + wrongAbi, "eval", noise}, {wrongAbi, "ABI version"}},
    };
    TempFolder output;
    const std::string target = (output.path() / "out.json").string();
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 1]);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", target});
        expectRefused(runQuor(args), c);
        EXPECT_TRUE(output.entries().empty()) << "a file was left in the output folder";
    }

    const std::string intoMissing = (output.path() / "missing" / "out.json").string();
    expectRefused(runQuor({"eval", noise, "--format", "json", "-o", intoMissing}),
                  {{}, {intoMissing, "does not exist"}});
    EXPECT_TRUE(output.entries().empty());
}

TEST(QuorBadInput, CommandsRefuseBadUsage) {
    const std::vector<BadInput> cases = {
        {{}, {}},
        {{"frobnicate"}, {"unknown command", "frobnicate", "eval"}},
        {{"--frobnicate"}, {"--frobnicate"}},
        {{"eval"}, {"PATCH"}},
        {{"info"}, {"PATCH"}},
        {{"info", "Nope"}, {"unknown patch", "Nope", "_Quor_PerlinNoise"}},
        {{"list", "--colour"}, {"--colour"}},
        {{"--plugins", "/nonexistent/quor-plugins", "list"}, {"/nonexistent/quor-plugins"}},
    };
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(no arguments)" : c.args.back());
        expectRefused(runQuor(c.args), c);
    }
}

}  // namespace
}  // namespace quor::test
