/*
 * Redraws one line of stderr in place, starting with a carriage return, and erases it at the end
 * or when a new stage begins. Whether a bar is on the screen is kept in drawn_, so erasing is
 * skipped when nothing was drawn.
 */
#include "tool/Progress.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

namespace quor {

namespace {
constexpr auto kQuiet = std::chrono::milliseconds(300);  // shorter runs show no bar
constexpr auto kRedraw = std::chrono::milliseconds(100);
}  // namespace

Progress::Progress(std::uint64_t total, std::string label)
    : total_(total),
      label_(std::move(label)),
      terminal_(isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()),
      lastDraw_(start_) {}

Progress::~Progress() { finish(); }

void Progress::advance(std::uint64_t done) {
    if (!terminal_ || total_ == 0) return;
    const auto now = std::chrono::steady_clock::now();
    // The last update passes the redraw limit, so a visible bar reaches its full count, but not
    // the initial quiet time.
    if (now - start_ < kQuiet || (drawn_ && now - lastDraw_ < kRedraw && done < total_)) return;
    lastDraw_ = now;
    constexpr int width = 30;
    // Integer division rounds down: 50 of 200 fills 30 * 50 / 200 = 7 cells.
    const int filled = static_cast<int>(width * done / total_);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(width, '-');
    std::fprintf(stderr, "\r%s [%s] %llu/%llu", label_.c_str(), bar.c_str(), static_cast<unsigned long long>(done),
                 static_cast<unsigned long long>(total_));
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::stage(std::uint64_t total, std::string label) {
    total_ = total;
    label_ = std::move(label);
    if (drawn_) {
        std::fprintf(stderr, "\r\033[K");
        drawn_ = false;
    }
}

void Progress::finish() {
    if (!drawn_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    drawn_ = false;
}

}  // namespace quor
