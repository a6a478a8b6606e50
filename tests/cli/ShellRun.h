// Runs a bash script that uses quor the way a pipeline would: redirections,
// FIFOs, process substitution, ulimit. The script finds the built quor in
// $QUOR and runs in a folder of its own; it is killed after a time limit, so
// a quor that hangs fails the test instead of stopping the suite.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace quor::test {

struct ShellResult {
    bool exited = false;  // false: killed by a signal, or by the time limit
    int exitCode = -1;
    std::string out, err;
    long maxResidentKiB = 0;  // of the script's process, or of quor when the script execs it
};

// The entries of a folder other than the ones named, sorted: a temporary
// file left behind shows here.
std::vector<std::string> entriesBesides(const std::filesystem::path& folder, std::initializer_list<std::string> known);

// The start of a command that runs quor with system calls failing as the
// settings say ("QUOR_TEST_THREADS=2", see FailingCalls.cpp); each faked
// failure adds a line to the file "mark" in the working folder.
std::string quorWithFailingCalls(const std::string& settings);

ShellResult runShell(const std::string& script, const std::filesystem::path& folder, const std::string& input = "",
                     int seconds = 60);

}  // namespace quor::test
