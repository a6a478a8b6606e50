/*
 * Keeps an atomic descriptor number that starts at 1 and moves to a duplicate only once descriptor
 * 1 has been redirected; the write loop looks it up on each call.
 */
#include "host/output/StandardOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace quor {

namespace {

std::atomic<int> quorOutput{STDOUT_FILENO};

}  // namespace

void separateStandardOutput() {
    // Text already buffered must leave through the original descriptor before 1 changes.
    std::fflush(stdout);
    // Asking for 3 or above keeps the duplicate from landing on a closed 0 or 2.
    const int saved = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved < 0) return;  // standard output is closed: nothing to keep apart
    // With standard error closed too, a bundle's text goes nowhere.
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (nowhere < 0 || ::dup2(nowhere, STDOUT_FILENO) < 0) {
            ::close(saved);
            if (nowhere >= 0) ::close(nowhere);
            return;
        }
        ::close(nowhere);
    }
    quorOutput.store(saved);
}

int standardOutput() noexcept { return quorOutput.load(); }

bool writeStandardOutput(std::string_view text) {
    const int fd = standardOutput();
    while (!text.empty()) {
        // A write may take only part of the text, so the loop goes on with the rest.
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace quor
