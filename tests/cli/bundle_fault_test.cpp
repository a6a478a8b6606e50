// Bundles that fault at run time, through the built quor: a throw of
// something that is not an exception is an evaluation error (exit 1); a
// crash or a call to exit ends quor with status 3 and one line naming the
// patch, the call, the signal and the time; and what a bundle prints never
// reaches quor's standard output.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/QuorRun.h"

namespace quor::test {
namespace {

struct FaultRow {
    const char* patch;
    int code;
    std::vector<std::string> words;  // in standard error, in the one line of the report
};

const FaultRow kFaults[] = {
    {"Fault Throw", 1, {"quor: error: Fault Throw: evaluation failed: the patch threw the int 42, which is not an exception"}},
    {"Fault Segfault", 3, {"patch \"Fault Segfault\" crashed in execute at time 0.25 with SIGSEGV (segmentation fault)"}},
    {"Fault Bus Error", 3, {"patch \"Fault Bus Error\" crashed in execute at time 0.25 with SIGBUS (bus error)"}},
    {"Fault Divide", 3, {"patch \"Fault Divide\" crashed in execute at time 0.25 with SIGFPE"}},
    {"Fault Abort", 3, {"patch \"Fault Abort\" crashed in startExecution with SIGABRT (aborted)"}},
    {"Fault Exit", 3, {"patch \"Fault Exit\" ended the process in execute at time 0.25: a bundle may not call exit"}},
    {"Fault Stack Overflow", 3,
     {"patch \"Fault Stack Overflow\" crashed in execute at time 0.25 with SIGSEGV (segmentation fault)"}},
};

TEST(BundleFaultTest, EachFaultIsOneLineNamingThePatchAndTheCall) {
    for (const FaultRow& row : kFaults) {
        SCOPED_TRACE(row.patch);
        const QuorResult r = expectQuor({"--plugins", QUOR_RUNTIME_FAULTS_BUNDLE ":" QUOR_PROCESS_FAULTS_BUNDLE, "eval",
                                         row.patch, "Value=-1",
                                         "--time", "0.25", "--format", "json"},
                                        row.code, row.words);
        EXPECT_EQ(r.out, "");
        // One line: nothing after the report, no "terminate called", no core dump text.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

TEST(BundleFaultTest, ACompositionNamesThePatchByItsNameThere) {
    TempFolder folder;
    const auto file = folder.write("crash.json", R"({
      "patches": { "fine": { "class": "Fault Segfault" }, "bad": { "class": "Fault Segfault", "inputs": { "Value": -2 } } },
      "outputs": [ "fine.Result", "bad.Result" ]
    })");
    expectQuor({"--plugins", QUOR_RUNTIME_FAULTS_BUNDLE, "run", file.string(), "--time", "1.5"}, 3,
               {"patch \"bad\" (Fault Segfault) crashed in execute at time 1.5 with SIGSEGV"});
}

TEST(BundleFaultTest, WhatABundlePrintsGoesToStandardErrorAndTheJsonStaysClean) {
    for (const char* output : {"-", "/dev/stdout"}) {
        SCOPED_TRACE(output);
        const QuorResult r = expectQuor(
            {"--plugins", QUOR_RUNTIME_FAULTS_BUNDLE, "eval", "Fault Print", "--format", "json", "-o", output}, 0, {});
        EXPECT_EQ(r.out, "{\"value\": 1}\n");
        EXPECT_NE(r.err.find("printed by startExecution"), std::string::npos) << r.err;
        for (const char* words : {"printf from execute", "and std::cout", "and write(1)"})
            EXPECT_NE(r.err.find(words), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace quor::test
