/*
 * Runs a bash script in a child process and collects its exit state, output and peak memory.
 * runShell() forks, points the child's standard streams at files in a temporary folder apart from
 * the script's own, and polls until the script ends or its time is up. The child leads a process
 * group, so one signal also reaches what the script started. Files instead of pipes mean that no
 * output, however long, can block the script. The other two functions help tests build commands
 * and look for leftover files.
 */
#include "tests/cli/ShellRun.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <cstdlib>
#include <thread>

#include "tests/support/QuorRun.h"

namespace quor::test {

std::vector<std::string> entriesBesides(const std::filesystem::path& folder, std::initializer_list<std::string> known) {
    std::vector<std::string> rest;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end()) rest.push_back(name);
    }
    // Directory iteration has no fixed order, so sorting lets tests compare the list directly.
    std::sort(rest.begin(), rest.end());
    return rest;
}

// The settings are pasted unquoted into the shell line, so several can be given with spaces
// between them. Options already in ASAN_OPTIONS are kept, with a colon added only if there are
// any. The link order check is turned off because AddressSanitizer objects to a library preloaded
// ahead of its runtime. The trailing space lets arguments follow.
std::string quorWithFailingCalls(const std::string& settings) {
    return "env " + settings + " QUOR_TEST_MARK=mark LD_PRELOAD=" QUOR_FAILING_CALLS
                               " ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 $QUOR ";
}

ShellResult runShell(const std::string& script, const std::filesystem::path& folder, const std::string& input,
                     int seconds) {
    ShellResult result;
    TempFolder capture;
    const std::filesystem::path in = capture.write("stdin", input);
    const std::string out = (capture.path() / "stdout").string(), err = (capture.path() / "stderr").string();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return result;
    }
    // The child must leave by exec or _exit: returning would run the rest of the test program a
    // second time. Failed setup gives 127, the code a shell uses for a command not found.
    if (pid == 0) {
        ::setpgid(0, 0);
        const int i = ::open(in.c_str(), O_RDONLY);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (i < 0 || o < 0 || e < 0 || ::dup2(i, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 ||
            ::chdir(folder.c_str()) != 0)
            ::_exit(127);
        ::setenv("QUOR", QUOR_BINARY, 1);
        // Under LeakSanitizer, fontconfig's lasting allocations (drawing text) are not leaks of quor's.
        const char* lsan = std::getenv("LSAN_OPTIONS");
        const std::string options =
            std::string(lsan ? lsan : "") + ":print_suppressions=0:suppressions=" + QUOR_RENDER_LSAN_SUPPRESSIONS;
        ::setenv("LSAN_OPTIONS", options.c_str(), 1);
        ::execl("/bin/bash", "bash", "-c", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    rusage usage{};
    for (;;) {
        // Returns 0 while the script still runs. wait4 also fills in the resource usage, from
        // which the peak memory is taken.
        const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(-pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
            ADD_FAILURE() << "the script ran longer than " << seconds << " s: " << script;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(-pid, SIGKILL);  // whatever the script left running in the background
    // A script ended by a signal, including the one sent at the time limit, has no exit code and
    // reports -1.
    result.exited = WIFEXITED(status);
    result.exitCode = result.exited ? WEXITSTATUS(status) : -1;
    result.maxResidentKiB = usage.ru_maxrss;
    result.out = readFile(out);
    result.err = readFile(err);
    return result;
}

}  // namespace quor::test
