// A progress bar on stderr for long runs. It draws only when stderr is a
// terminal and the run has lasted long enough to be worth watching, and
// erases itself when done.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace quor {

class Progress {
public:
    Progress(std::uint64_t total, std::string label);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void advance(std::uint64_t done);
    // A new stage of the same run, counted from 0 to total, on the same bar
    // and clock (no new wait before it shows).
    void stage(std::uint64_t total, std::string label);
    void finish();

private:
    std::uint64_t total_;
    std::string label_;
    bool terminal_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_, lastDraw_;
};

}  // namespace quor
