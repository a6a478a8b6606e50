/*
 * Starts a program as a child process and collects its exit status and output for the tests.
 * expectQuor goes through runQuor to runProgram, which points the child's output at files in a
 * TempFolder of its own, waits for the child and reads the files before the folder is removed.
 * Problems are recorded as GoogleTest failures rather than thrown, so a caller still gets a
 * result.
 */
#include "tests/support/QuorRun.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace fs = std::filesystem;

namespace quor::test {

// A file that cannot be opened reads as empty text.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TempFolder::TempFolder() {
    // mkdtemp replaces the X's in place, so it needs a writable string, and path_ is taken only
    // afterwards.
    std::string pattern = (fs::path(::testing::TempDir()) / "quor-cli-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed: " << std::strerror(errno);
    path_ = pattern;
}

TempFolder::~TempFolder() {
    // With an error code remove_all reports failure without throwing, which would end the process
    // from a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

fs::path TempFolder::write(const std::string& name, const std::string& content) const {
    fs::create_directories((path_ / name).parent_path());
    // The temporary stream closes at the end of the statement, so the content is written before
    // the path is returned.
    std::ofstream(path_ / name, std::ios::binary) << content;
    return path_ / name;
}

std::vector<std::string> TempFolder::entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

QuorResult runQuor(const std::vector<std::string>& args, const QuorOptions& options) {
    return runProgram(QUOR_EXECUTABLE, args, options);
}

QuorResult runProgram(const std::string& program, const std::vector<std::string>& args, const QuorOptions& options) {
    QuorResult result;
    // Files, unlike pipes, cannot fill up and block the child while the parent waits.
    TempFolder capture;
    const std::string outPath = (capture.path() / "stdout").string();
    const std::string errPath = (capture.path() / "stderr").string();

    // All strings are in place before pointers to them are taken; growing the vector later could
    // leave those pointers dangling.
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStrings;
    // Inherited variables named in the options are dropped first, then those with a value are
    // added, so none appears twice. One mapped to nullopt is only dropped.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        if (!options.environment.count(name)) envStrings.push_back(entry);
    }
    for (const auto& [name, value] : options.environment)
        if (value) envStrings.push_back(name + "=" + *value);
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The child changes folder after opening the files but before the program starts, so a
    // relative program path is looked up in the new folder.
    if (!options.workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number instead of setting errno.
    if (spawned != 0) {
        ADD_FAILURE() << "cannot run " << argv[0] << ": " << std::strerror(spawned);
        return result;
    }
    int status = 0;
    // A signal can interrupt the wait; without another try status would stay 0, which reads as a
    // normal exit with code 0.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exited = WIFEXITED(status);
    result.exitCode = result.exited ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

QuorResult expectQuor(const std::vector<std::string>& args, int code, const std::vector<std::string>& words,
                      const QuorOptions& options) {
    std::string shown;
    for (const auto& a : args) shown += " " + (a.size() > 60 ? a.substr(0, 57) + "..." : a);
    // The trace adds the command line to each failure recorded until the return, including those
    // from runProgram.
    SCOPED_TRACE("quor" + shown);
    const QuorResult r = runQuor(args, options);
    // Only the messages use this shortened text; the checks search all of r.err.
    const std::string err =
        r.err.size() > 2000 ? r.err.substr(0, 1000) + " ... " + r.err.substr(r.err.size() - 1000) : r.err;
    EXPECT_TRUE(r.exited) << "killed by signal " << r.signal << ": " << err;
    EXPECT_EQ(r.exitCode, code) << err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << err;
    if (code != 0) {
        // Searching backwards from position 0 matches only at the very start.
        EXPECT_EQ(r.err.rfind("quor: error: ", 0), 0u) << err;
    }
    if (code == 2) {
        EXPECT_EQ(r.out.substr(0, 200), "");
    }
    for (const std::string& w : words)
        EXPECT_NE(r.err.find(w), std::string::npos) << "expected \"" << w << "\" in: " << err;
    return r;
}

}  // namespace quor::test
