/*
 * Forks a child and exchanges messages with it over a socket pair, while a separate pipe carries
 * the child's last words. Each message crosses as a length followed by its bytes, and both sides
 * collect what they read in a buffer and cut whole frames from its front. In the parent, send,
 * receive and stop all go through reap once the child is gone or killed. After that running() is
 * false, so the process id is not signalled again.
 */
#include "host/core/WorkerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "host/core/BundleCall.h"
#include "host/core/HostError.h"

namespace quor {

namespace {

constexpr std::size_t kHeader = 8;  // a frame's length, little-endian

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a vanished peer into an error return, where SIGPIPE would by default
        // end the process.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool sendFrame(int fd, std::string_view message) {
    char header[kHeader];
    std::uint64_t size = message.size();
    // The lowest byte goes first: a size of 300 gives the bytes 44, 1 and six zeros.
    for (std::size_t i = 0; i < kHeader; ++i) header[i] = static_cast<char>((size >> (8 * i)) & 0xff);
    return writeAll(fd, header, kHeader) && writeAll(fd, message.data(), message.size());
}

// A whole frame from the front of buffer, if there is one.
std::optional<std::string> takeFrame(std::string& buffer) {
    if (buffer.size() < kHeader) return std::nullopt;
    std::uint64_t size = 0;
    // Without the unsigned char cast a byte of 128 or more could be sign-extended and set all the
    // higher bits of size.
    for (std::size_t i = 0; i < kHeader; ++i) size |= std::uint64_t(static_cast<unsigned char>(buffer[i])) << (8 * i);
    // The header is subtracted from the buffer's size, not added to the frame's, so a huge length
    // cannot wrap round and pass as complete.
    if (buffer.size() - kHeader < size) return std::nullopt;
    std::string message = buffer.substr(kHeader, size);
    buffer.erase(0, kHeader + size);
    return message;
}

std::string secondsText(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", s);
    return text;
}

}  // namespace

std::string signalText(int signal) {
    const char* abbreviation = sigabbrev_np(signal);
    const char* description = strsignal(signal);
    std::string text = abbreviation ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
    if (description) text += std::string(" (") + description + ")";
    return text;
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
    if (!sendFrame(out_, message)) ::_exit(kBundleFaultExitStatus);  // the parent is gone
}

WorkerProcess::WorkerProcess(const std::function<void(Channel&)>& body) {
    int channel[2], words[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0)
        throw EvaluationError(std::string("cannot start a worker process: ") + std::strerror(errno));
    // Room for a large frame at once, so that neither side waits on the other
    // for every few kilobytes of it.
    for (int fd : channel) {
        const int bytes = 4 << 20;
        (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
        (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
    if (::pipe2(words, O_CLOEXEC) != 0) {
        const int e = errno;
        ::close(channel[0]);
        ::close(channel[1]);
        throw EvaluationError(std::string("cannot start a worker process: ") + std::strerror(e));
    }
    // Text still buffered at the fork would be copied into the child and written a second time if
    // the child flushed it.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int e = errno;
        for (int fd : {channel[0], channel[1], words[0], words[1]}) ::close(fd);
        throw EvaluationError(std::string("cannot start a worker process: ") + std::strerror(e));
    }
    // The child drops its copies of the parent's ends: while it held channel[0] open, its own
    // receive() could not see the parent close the channel.
    if (pid == 0) {
        ::close(channel[0]);
        ::close(words[0]);
        reportBundleFaults(words[1], "", kBundleFaultExitStatus);
        Channel child(channel[1], channel[1]);
        try {
            body(child);
        } catch (...) {
            ::_exit(kBundleFaultExitStatus);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    ::close(words[1]);
    pid_ = pid;
    // One socket serves both directions, so the two members hold the same descriptor and reap
    // closes it only once.
    toChild_ = fromChild_ = channel[0];
    lastWords_ = words[0];
}

WorkerProcess::~WorkerProcess() { stop(); }

void WorkerProcess::stop() {
    if (!running()) return;
    ::kill(pid_, SIGKILL);
    reap(false, 0);
    // reap has just described the SIGKILL as a crash and set failed_, so both are overwritten
    // after it.
    ending_ = "stopped";
    failed_ = false;
}

bool WorkerProcess::send(std::string_view message) {
    if (!running()) return false;
    if (sendFrame(toChild_, message)) return true;
    reap(false, 0);
    return false;
}

std::optional<std::string> WorkerProcess::receive(double timeoutSeconds) {
    // Frames already buffered are handed out first, even when the child has ended since.
    if (auto m = takeFrame(buffer_)) return m;
    if (!running()) return std::nullopt;
    using Clock = std::chrono::steady_clock;
    const bool limited = timeoutSeconds > 0;
    // The deadline is set once for the whole frame, so pieces of an unfinished one do not extend
    // it. A timeout of 0 or less waits without limit.
    const auto deadline = Clock::now() + std::chrono::duration<double>(limited ? timeoutSeconds : 0);
    char chunk[65536];
    for (;;) {
        int wait = -1;
        if (limited) {
            const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
            // The added millisecond makes up for the cast's rounding down: with 0.4 ms left the
            // wait is 1 ms, not 0. The upper bound keeps the value within an int.
            wait = static_cast<int>(std::clamp(left * 1000.0 + 1, 0.0, 2.0e9));
        }
        pollfd p{fromChild_, POLLIN, 0};
        const int ready = ::poll(&p, 1, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            ::kill(pid_, SIGKILL);
            reap(true, timeoutSeconds);
            return std::nullopt;
        }
        const ssize_t n = ready < 0 ? -1 : ::read(fromChild_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            reap(false, 0);
            return std::nullopt;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
        if (auto m = takeFrame(buffer_)) return m;
    }
}

// Closing the socket first lets a child still waiting in its receive() see the end, so that
// waitpid can return. The last words are read after the child has ended, up to the end of the
// pipe.
void WorkerProcess::reap(bool hung, double timeoutSeconds) {
    ::close(toChild_);
    toChild_ = fromChild_ = -1;
    int status = 0;
    pid_t waited;
    while ((waited = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    std::string words;
    char chunk[1024];
    ssize_t n;
    while ((n = ::read(lastWords_, chunk, sizeof chunk)) > 0) words.append(chunk, static_cast<std::size_t>(n));
    ::close(lastWords_);
    lastWords_ = -1;
    while (!words.empty() && words.back() == '\n') words.pop_back();
    ended_ = true;
    failed_ = true;
    // The order matters: a hung child was killed by the parent, so its signal must not read as a
    // crash, and the child's own words tell more than its status.
    if (hung) {
        ending_ = "hung: no progress for " + secondsText(timeoutSeconds) + " s, so it was stopped";
    } else if (!words.empty()) {
        ending_ = words;
    } else if (waited < 0) {
        ending_ = "ended";
    } else if (WIFSIGNALED(status)) {
        ending_ = "crashed with signal " + signalText(WTERMSIG(status));
    } else if (WIFEXITED(status)) {
        ending_ = "ended with exit code " + std::to_string(WEXITSTATUS(status));
        failed_ = WEXITSTATUS(status) != 0;
    } else {
        ending_ = "ended";
    }
}

}  // namespace quor
