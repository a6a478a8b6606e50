/*
 * Links two threads: the caller's, which sets the watched files, and one that sleeps in poll on an
 * inotify and an eventfd descriptor. watch() turns files into folder watches; run() matches events
 * against the files and calls onChange_ once 40 ms pass without another event. mutex_ guards
 * files_ and folders_, which both threads use.
 */
#include "studio/server/FileWatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>

namespace quor {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_ATTRIB;
constexpr int kQuietMs = 40;  // editors write in bursts: wait for the last event

// Works on the text of the path alone, so the file need not exist and symbolic links stay as they
// are.
fs::path normal(const fs::path& p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return (ec ? p : a).lexically_normal();
}

}  // namespace

FileWatcher::FileWatcher(std::function<void()> onChange) : onChange_(std::move(onChange)) {
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Without both descriptors no thread starts: watch() still records files, but onChange_ is
    // never called.
    if (inotify_ >= 0 && wake_ >= 0) thread_ = std::thread([this] { run(); });
}

FileWatcher::~FileWatcher() {
    if (thread_.joinable()) {
        // The write ends an endless poll; the join must come before the closes, as run() still
        // uses both descriptors.
        const std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
        thread_.join();
    }
    if (inotify_ >= 0) ::close(inotify_);
    if (wake_ >= 0) ::close(wake_);
}

void FileWatcher::watch(const std::vector<fs::path>& files) {
    std::lock_guard lock(mutex_);
    files_.clear();
    for (const fs::path& f : files) {
        const fs::path file = normal(f);
        files_.insert(file);
        const fs::path folder = file.parent_path();
        bool known = false;
        for (const auto& [wd, path] : folders_) known = known || path == folder;
        if (known || inotify_ < 0) continue;
        const int wd = ::inotify_add_watch(inotify_, folder.c_str(), kEvents);
        if (wd >= 0) folders_[wd] = folder;
    }
}

void FileWatcher::run() {
    alignas(inotify_event) char buffer[16384];
    bool pending = false;
    for (;;) {
        pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
        const int n = ::poll(fds, 2, pending ? kQuietMs : -1);
        if (n < 0) continue;
        if (fds[1].revents) return;
        if (n == 0) {
            pending = false;
            // mutex_ is not held here, so onChange_ may call watch().
            onChange_();
            continue;
        }
        const ssize_t got = ::read(inotify_, buffer, sizeof buffer);
        if (got <= 0) continue;
        std::lock_guard lock(mutex_);
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // len counts the name's padding too; stepping before the checks keeps a skipped event
            // from stalling the loop.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            const auto folder = folders_.find(event->wd);
            if (folder == folders_.end() || event->len == 0) continue;
            if (files_.count(folder->second / event->name)) pending = true;
        }
    }
}

}  // namespace quor
