#include "host/core/WorkerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "host/core/BundleCall.h"
#include "host/core/HostError.h"
#include "host/core/SpawnSignals.h"

extern char** environ;

namespace quor {

namespace {

constexpr std::size_t kHeader = 8;  // a frame's length, little-endian
// Where a worker finds its ends: the channel, the call record, the lifeline.
constexpr int kChannelFd = 3, kRecordFd = 4, kLifelineFd = 5;
constexpr int kLifelineCopyFloor = 200;  // where the worker keeps the lifeline it watches
constexpr const char* kWorkerFlag = "--quor-worker";
constexpr std::size_t kRecordBytes = (sizeof(BundleCallRecord) + 4095) / 4096 * 4096;

using Clock = std::chrono::steady_clock;

// Waits for fd to take more bytes, or for the process behind pidfd to end;
// false when it ended.
bool waitWritable(int fd, int pidfd) {
    for (;;) {
        pollfd p[2] = {{fd, POLLOUT, 0}, {pidfd, POLLIN, 0}};
        const int ready = ::poll(p, pidfd >= 0 ? 2 : 1, pidfd >= 0 ? -1 : 100);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return false;
        if (pidfd >= 0 && (p[1].revents & POLLIN)) return false;
        if (p[0].revents & (POLLOUT | POLLERR | POLLHUP)) return true;
    }
}

bool writeAll(int fd, const char* data, std::size_t size, int pidfd) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | (pidfd >= -1 ? MSG_DONTWAIT : 0));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitWritable(fd, pidfd)) return false;
            continue;
        }
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// pidfd: the parent's watch on the worker, -1 without one; -2 in the worker,
// which blocks.
bool sendFrame(int fd, std::string_view message, int pidfd) {
    char header[kHeader];
    std::uint64_t size = message.size();
    for (std::size_t i = 0; i < kHeader; ++i) header[i] = static_cast<char>((size >> (8 * i)) & 0xff);
    return writeAll(fd, header, kHeader, pidfd) && writeAll(fd, message.data(), message.size(), pidfd);
}

// A whole frame from the front of buffer, if there is one.
std::optional<std::string> takeFrame(std::string& buffer) {
    if (buffer.size() < kHeader) return std::nullopt;
    std::uint64_t size = 0;
    for (std::size_t i = 0; i < kHeader; ++i) size |= std::uint64_t(static_cast<unsigned char>(buffer[i])) << (8 * i);
    if (buffer.size() - kHeader < size) return std::nullopt;
    std::string message = buffer.substr(kHeader, size);
    buffer.erase(0, kHeader + size);
    // A large message gone, its room goes too, rather than staying resident.
    if (buffer.capacity() > (1u << 20) && buffer.capacity() > 4 * buffer.size()) buffer.shrink_to_fit();
    return message;
}

std::string secondsText(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", s);
    return text;
}

// As the fault reports word a signal: "SIGKILL (killed)".
std::string reportSignalText(int signal) {
    std::string text = signalText(signal);
    const std::size_t open = text.find(" (");
    if (open != std::string::npos && open + 2 < text.size())
        text[open + 2] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[open + 2])));
    return text;
}

// An fd of at least 10, so that placing the worker's ends at 3, 4 and 5
// never overwrites one with another.
int high(int fd) {
    if (fd >= 10) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return moved;
}

int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

std::mutex programLock;
std::filesystem::path givenProgram;

}  // namespace

std::string signalText(int signal) {
    const char* abbreviation = sigabbrev_np(signal);
    const char* description = strsignal(signal);
    std::string text = abbreviation ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
    if (description) text += std::string(" (") + description + ")";
    return text;
}

std::filesystem::path ownProgram() {
    {
        std::lock_guard lock(programLock);
        if (!givenProgram.empty()) return givenProgram;
    }
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path("/proc/self/exe") : exe;
}

void setOwnProgram(const std::filesystem::path& program) {
    std::lock_guard lock(programLock);
    givenProgram = program;
}

std::optional<std::string> WorkerProcess::Channel::receive() {
    char chunk[4096];
    for (;;) {
        if (auto m = takeFrame(buffer_)) return m;
        const ssize_t n = ::read(in_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

void WorkerProcess::Channel::send(std::string_view message) {
    if (!sendFrame(out_, message, -2)) ::_exit(kBundleFaultExitStatus);  // the parent is gone
}

WorkerProcess::WorkerProcess(const std::filesystem::path& program, std::string_view kind, std::string_view setup) {
    auto fail = [](const std::string& why) {
        return EvaluationError("cannot start a worker process: " + why);
    };
    int channel[2] = {-1, -1}, lifeline[2] = {-1, -1};
    int record = -1;
    auto closeAll = [&] {
        for (int fd : {channel[0], channel[1], lifeline[0], lifeline[1], record})
            if (fd >= 0) ::close(fd);
        if (record_ != nullptr) ::munmap(record_, kRecordBytes);
        record_ = nullptr;
    };
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) throw fail(std::strerror(errno));
    // Room for a large frame at once, so that neither side waits on the other
    // for every few kilobytes of it.
    for (int fd : channel) {
        const int bytes = 4 << 20;
        (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
        (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
    record = ::memfd_create("quor-worker-call", MFD_CLOEXEC);
    if (record < 0 || ::ftruncate(record, kRecordBytes) != 0 || ::pipe2(lifeline, O_CLOEXEC) != 0) {
        const int e = errno;
        closeAll();
        throw fail(std::strerror(e));
    }
    void* page = ::mmap(nullptr, kRecordBytes, PROT_READ | PROT_WRITE, MAP_SHARED, record, 0);
    if (page == MAP_FAILED) {
        const int e = errno;
        closeAll();
        throw fail(std::strerror(e));
    }
    record_ = static_cast<BundleCallRecord*>(page);
    channel[1] = high(channel[1]);
    record = high(record);
    lifeline[0] = high(lifeline[0]);
    if (channel[1] < 0 || record < 0 || lifeline[0] < 0) {
        const int e = errno;
        closeAll();
        throw fail(std::strerror(e));
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, channel[1], kChannelFd);
    posix_spawn_file_actions_adddup2(&actions, record, kRecordFd);
    posix_spawn_file_actions_adddup2(&actions, lifeline[0], kLifelineFd);
    posix_spawnattr_init(&attributes);
    // Its own process group, no blocked signals, and every signal at its default.
    spawnWithDefaultSignals(attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const std::string file = program.string(), kindText(kind);
    char* argv[] = {const_cast<char*>(file.c_str()), const_cast<char*>(kWorkerFlag), const_cast<char*>(kindText.c_str()),
                    nullptr};
    std::fflush(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, file.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        closeAll();
        throw fail(file + ": " + std::strerror(spawned));
    }
    ::close(channel[1]);
    ::close(record);
    ::close(lifeline[0]);
    pid_ = pid;
    channel_ = channel[0];
    lifeline_ = lifeline[1];
    pidfd_ = openPidfd(pid);
    (void)::fcntl(channel_, F_SETFL, ::fcntl(channel_, F_GETFL) | O_NONBLOCK);
    if (!send(setup) && ending_.empty()) ending_ = "ended before it started";
}

WorkerProcess::~WorkerProcess() {
    stop();
    if (record_ != nullptr) ::munmap(record_, kRecordBytes);
}

void WorkerProcess::stop() {
    if (!running()) return;
    reap(false, 0);
    ending_ = "stopped";
    failed_ = false;
}

void WorkerProcess::stopAsHung(double seconds) {
    if (running()) reap(true, seconds);
}

bool WorkerProcess::send(std::string_view message) {
    if (!running()) return false;
    if (sendFrame(channel_, message, pidfd_)) return true;
    reap(false, 0);
    return false;
}

std::optional<std::string> WorkerProcess::receive(double timeoutSeconds, const std::function<bool()>& interrupted) {
    if (auto m = takeFrame(buffer_)) return m;
    if (!running()) return std::nullopt;
    const bool limited = timeoutSeconds > 0;
    const auto deadline = Clock::now() + std::chrono::duration<double>(limited ? timeoutSeconds : 0);
    char chunk[65536];
    // Takes what the channel holds now; false at its end.
    auto drain = [&] {
        for (;;) {
            const ssize_t n = ::recv(channel_, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
            if (n == 0) return false;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    };
    for (;;) {
        int wait = -1;
        if (limited) {
            const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
            wait = static_cast<int>(std::clamp(left * 1000.0 + 1, 0.0, 2.0e9));
        }
        // Without a pidfd the process is looked at every tenth of a second,
        // and so is the interruption check.
        if (pidfd_ < 0 || interrupted) wait = wait < 0 ? 100 : std::min(wait, 100);
        pollfd p[2] = {{channel_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
        const int ready = ::poll(p, pidfd_ >= 0 ? 2 : 1, wait);
        if (interrupted && ready <= 0 && interrupted()) {
            reap(false, 0);
            ending_ = "interrupted";
            failed_ = false;
            interrupted_ = true;
            return std::nullopt;
        }
        if (ready < 0 && errno == EINTR) continue;
        bool ended = pidfd_ >= 0 && (p[1].revents & POLLIN);
        if (pidfd_ < 0) {
            siginfo_t info{};
            ended = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                    info.si_pid == pid_;
        }
        const bool open = drain();
        if (auto m = takeFrame(buffer_)) return m;
        if (ended) {
            reap(false, 0);
            return std::nullopt;
        }
        if (!open) {
            // Every end of the channel in the worker is closed: it is ending,
            // or a bundle closed it and the worker can answer no more.
            if (pidfd_ >= 0) {
                pollfd gone{pidfd_, POLLIN, 0};
                while (::poll(&gone, 1, 2000) < 0 && errno == EINTR) {
                }
            }
            reap(false, 0);
            return std::nullopt;
        }
        if (limited && ready == 0 && Clock::now() >= deadline) {
            reap(true, timeoutSeconds);
            return std::nullopt;
        }
    }
}

std::string WorkerProcess::callText(const char* verb) const {
    std::string text = std::string(record_->subject) + verb + record_->method;
    if (record_->time[0] != '\0') text += std::string(" at time ") + record_->time;
    return text;
}

void WorkerProcess::reap(bool hung, double timeoutSeconds) {
    // The whole group: the worker and any child a bundle made.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    pid_t waited;
    while ((waited = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    for (int* fd : {&channel_, &pidfd_, &lifeline_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    ended_ = true;
    failed_ = true;
    std::string words(record_->words, strnlen(record_->words, sizeof record_->words));
    while (!words.empty() && words.back() == '\n') words.pop_back();
    const bool inCall = record_->subject[0] != '\0';
    if (!words.empty()) {
        ending_ = words;
    } else if (hung) {
        ending_ = inCall ? callText(" hung in ") + ": no answer within " + secondsText(timeoutSeconds) +
                               " s, so it was stopped"
                         : "hung: no progress for " + secondsText(timeoutSeconds) + " s, so it was stopped";
    } else if (waited < 0) {
        ending_ = inCall ? callText(" ended the process in ") : "ended";
    } else if (WIFSIGNALED(status)) {
        ending_ = inCall ? callText(" crashed in ") + " with " + reportSignalText(WTERMSIG(status))
                         : "crashed with signal " + signalText(WTERMSIG(status));
    } else if (WIFEXITED(status)) {
        const std::string code = "exit code " + std::to_string(WEXITSTATUS(status));
        ending_ = inCall ? callText(" ended the process in ") + " with " + code : "ended with " + code;
        failed_ = inCall || WEXITSTATUS(status) != 0;
    } else {
        ending_ = "ended";
    }
}

bool WorkerProcess::isWorkerCommand(int argc, char** argv) noexcept {
    return argc == 3 && std::strcmp(argv[1], kWorkerFlag) == 0;
}

void WorkerProcess::runWorker(int argc, char** argv, std::initializer_list<Kind> kinds) {
    const Kind* kind = nullptr;
    for (const Kind& k : kinds)
        if (argc == 3 && std::strcmp(k.name, argv[2]) == 0) kind = &k;
    if (kind == nullptr) {
        std::fprintf(stderr, "quor: error: this program runs no worker of the kind \"%s\"\n", argc > 2 ? argv[2] : "");
        ::_exit(2);
    }
    // Nothing of the parent's but the standard streams and the worker's own ends.
    ::closefrom(kLifelineFd + 1);
    // Ends the whole group as soon as the parent is gone: its end of the
    // lifeline then closes. The watch takes no signal, so that every signal
    // reaches the thread that runs the body. It watches a copy of the
    // lifeline far above the descriptors a bundle would close; should a
    // bundle close that too, the lifeline can tell nothing more, and the
    // watch asks who the parent is instead, so that closing descriptors is
    // never taken for the parent's end.
    (void)::fcntl(kChannelFd, F_SETFD, FD_CLOEXEC);
    int lifeline = ::fcntl(kLifelineFd, F_DUPFD_CLOEXEC, kLifelineCopyFloor);
    if (lifeline >= 0)
        ::close(kLifelineFd);
    else
        lifeline = kLifelineFd;  // a low descriptor limit: the lifeline stays where it is
    (void)::fcntl(lifeline, F_SETFD, FD_CLOEXEC);
    const pid_t parent = ::getppid();
    const char* delay = std::getenv("QUOR_TEST_LIFELINE_WATCH_DELAY_MS");  // the watch starting late
    const int delayMs = delay ? std::atoi(delay) : 0;
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &before);
    std::thread([lifeline, parent, delayMs] {
        if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        pollfd p{lifeline, POLLIN, 0};
        int ready = 0;
        while ((ready = ::poll(&p, 1, -1)) < 0 && errno == EINTR) {
        }
        if (ready > 0 && (p.revents & POLLNVAL))
            while (::getppid() == parent) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::kill(0, SIGKILL);
        ::_exit(kBundleFaultExitStatus);
    }).detach();
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);

    void* page = ::mmap(nullptr, kRecordBytes, PROT_READ | PROT_WRITE, MAP_SHARED, kRecordFd, 0);
    ::close(kRecordFd);
    if (page == MAP_FAILED) ::_exit(kBundleFaultExitStatus);
    reportBundleFaults(-1, "", kBundleFaultExitStatus);
    recordBundleCalls(static_cast<BundleCallRecord*>(page));
    Channel channel(kChannelFd, kChannelFd);
    const auto setup = channel.receive();
    if (!setup) ::_exit(0);
    try {
        kind->body(channel, *setup);
    } catch (...) {
        ::_exit(kBundleFaultExitStatus);
    }
    std::fflush(nullptr);
    ::_exit(0);
}

}  // namespace quor
