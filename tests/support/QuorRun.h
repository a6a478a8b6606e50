// Runs the built quor executable (or another program) as a user would, and
// captures what it did: its exit status, standard output and standard error.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quor::test {

struct QuorResult {
    bool exited = false;  // false: killed by a signal (a crash)
    int exitCode = -1;
    int signal = 0;
    std::string out, err;
};

struct QuorOptions {
    // Changes to the inherited environment; nullopt removes the variable.
    std::map<std::string, std::optional<std::string>> environment;
    std::filesystem::path workingFolder;  // empty: inherit
};

QuorResult runQuor(const std::vector<std::string>& args, const QuorOptions& options = {});
// The same for any program, given by its path; standard input is empty.
QuorResult runProgram(const std::string& program, const std::vector<std::string>& args,
                      const QuorOptions& options = {});

// Runs quor and checks how it ended: not killed, no sanitizer report, the
// exit code, and every one of the words in standard error. A failing run
// (code other than 0) must also start its message with "quor: error: ", and
// a refusal (code 2) writes nothing to standard output.
QuorResult expectQuor(const std::vector<std::string>& args, int code, const std::vector<std::string>& words,
                      const QuorOptions& options = {});

// A fresh folder under the test temp folder, removed afterwards.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const noexcept { return path_; }
    std::filesystem::path write(const std::string& name, const std::string& content) const;
    // The names of the entries in the folder, sorted.
    std::vector<std::string> entries() const;

private:
    std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);

}  // namespace quor::test
