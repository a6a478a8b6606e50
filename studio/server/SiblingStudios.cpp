/*
 * Starts one child process per macro file and reuses it while it runs. open() looks the file up in
 * running_, clears an entry whose process has ended, then makes two pipes, spawns the child and
 * waits for the line that carries its URL. The write end of the child's standard input is its
 * lifeline: closing it asks the child to stop, and stop() then waits, kills if need be and closes
 * the other pipe. The destructor takes no lock, so no open() may still be running by then.
 */
#include "studio/server/SiblingStudios.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "host/core/SpawnSignals.h"

extern char** environ;

namespace quor {

namespace {

constexpr const char* kPrefix = "quor studio: ";
constexpr int kStartMs = 60000;  // a loaded machine (or a sanitizer build) starts slowly
constexpr auto kStopWait = std::chrono::seconds(10);

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The first line the sibling writes, within the time it has to start.
std::string firstLine(int fd) {
    // Reading a byte at a time leaves whatever follows the newline in the pipe. One deadline
    // covers the whole line, so trickled characters buy no extra time.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
    while (line.size() < 4096) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw std::runtime_error("it printed no address within 60 s");
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("it ended before it printed its address");
        if (c == '\n') return line;
        line += c;
    }
    throw std::runtime_error("its first line is too long");
}

}  // namespace

SiblingStudios::SiblingStudios(std::filesystem::path program, std::string host)
    : program_(std::move(program)), host_(std::move(host)) {}

SiblingStudios::~SiblingStudios() {
    // Every sibling is told at once, then each is waited for.
    for (auto& [file, s] : running_) closeFd(s.lifeline);
    for (auto& [file, s] : running_) stop(s);
}

// waitpid returns 0 here only while the child runs; if it has ended, this very call reaps it.
bool SiblingStudios::alive(const Sibling& s) {
    int status = 0;
    return s.pid > 0 && ::waitpid(s.pid, &status, WNOHANG) == 0;
}

void SiblingStudios::stop(Sibling& s) {
    closeFd(s.lifeline);  // it stops as on Ctrl-C once its standard input closes
    if (s.pid > 0) {
        const auto deadline = std::chrono::steady_clock::now() + kStopWait;
        int status = 0;
        pid_t done = 0;
        while ((done = ::waitpid(s.pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // done is 0 only when the wait ran out. For a child that alive() has already reaped,
        // waitpid gives -1, so no SIGKILL goes to a pid that may have a new owner.
        if (done == 0) {
            ::kill(s.pid, SIGKILL);
            while (::waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    s.pid = -1;
    closeFd(s.output);
}

std::string SiblingStudios::open(const std::filesystem::path& file) {
    // Held through the spawn and the wait for the URL, so two requests for one file cannot start
    // two siblings; requests for other files wait too.
    std::lock_guard<std::mutex> hold(lock_);
    if (auto found = running_.find(file); found != running_.end()) {
        if (alive(found->second)) return found->second.url;
        stop(found->second);  // it ended: reaped, and started again below
        running_.erase(found);
    }
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        const int e = errno;
        for (int fd : {in[0], in[1], out[0], out[1]})
            if (fd >= 0) ::close(fd);
        throw std::runtime_error(std::string("no pipe for it: ") + std::strerror(e));
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    // The duplicates lose the close-on-exec flag while the originals close at exec. No child thus
    // inherits in[1], which would hold a standard input open after this process let go of it.
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawnattr_init(&attributes);
    spawnWithDefaultSignals(attributes);  // this studio blocks the stops it takes with sigwait
    std::vector<std::string> args = {program_.string(), "studio", "--with-parent", "--host", host_, file.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program_.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(in[0]);
    ::close(out[1]);
    // This process's copy of out[1] is closed by now, so a sibling that dies early gives
    // firstLine() an end of file instead of a wait for the deadline.
    Sibling s;
    s.lifeline = in[1];
    s.output = out[0];
    // posix_spawn returns its error number. s.pid is still -1, so stop() only closes the pipes.
    if (spawned != 0) {
        stop(s);
        throw std::runtime_error(program_.string() + ": " + std::strerror(spawned));
    }
    s.pid = pid;
    try {
        const std::string line = firstLine(s.output);
        if (line.rfind(kPrefix, 0) != 0) throw std::runtime_error("it printed " + line.substr(0, 200));
        s.url = line.substr(std::strlen(kPrefix));
    } catch (...) {
        ::kill(s.pid, SIGKILL);
        stop(s);
        throw;
    }
    const std::string url = s.url;
    running_.emplace(file, s);
    return url;
}

}  // namespace quor
