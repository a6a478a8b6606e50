#include "host/output/OutputFile.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>

#include "host/core/HostError.h"
#include "host/output/StandardOutput.h"

namespace quor {

namespace {

constexpr int kMaxLinks = 40;  // as the kernel allows in one path

// The descriptor a name stands for: "/dev/stdout", "/dev/stderr", "/dev/fd/N"
// and "/proc/self/fd/N". Writing to the descriptor itself keeps what the
// shell set up (an appending redirection, a pipe, a socket).
std::optional<int> descriptorOf(const std::string& name) {
    // Descriptor 1 may hold a bundle's printing; quor's own output is elsewhere.
    if (name == "/dev/stdout") return standardOutput();
    if (name == "/dev/stderr") return 2;
    for (std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        if (!name.starts_with(prefix)) continue;
        const char* begin = name.data() + prefix.size();
        const char* end = name.data() + name.size();
        int fd = -1;
        auto r = std::from_chars(begin, end, fd);
        if (r.ec == std::errc() && r.ptr == end && begin != end && fd >= 0)
            return fd == STDOUT_FILENO ? standardOutput() : fd;
    }
    return std::nullopt;
}

// The temporary files open now, for a signal handler to remove: slots of
// paths, taken and given back without locks.
constexpr std::size_t kSlots = 64;
std::atomic<const char*> openTemporaries[kSlots];

std::atomic<const char*>* track(const char* path) {
    for (auto& slot : openTemporaries) {
        const char* empty = nullptr;
        if (slot.compare_exchange_strong(empty, path)) return &slot;
    }
    return nullptr;  // more than kSlots at once: that one is not removed on a signal
}

void removeTemporariesAndDie(int signal) {
    for (auto& slot : openTemporaries)
        if (const char* path = slot.load()) ::unlink(path);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

std::string message(const std::string& name, const std::string& why) { return "cannot write " + name + ": " + why; }

std::string temporaryName(const std::filesystem::path& target) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string suffix(8, '0');
    for (char& c : suffix) c = kDigits[random() % 36];
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    return (folder / ("." + target.filename().string() + "." + suffix)).string();
}

int connectSocket(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

}  // namespace

OutputFile::OutputFile(const std::filesystem::path& name) : name_(name.string()) {
    if (name_.empty()) throw UsageError("cannot write a file with an empty name");
    if (name_ == "-" || descriptorOf(name_)) {
        const int fd = name_ == "-" ? standardOutput() : *descriptorOf(name_);
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0) throw UsageError(message(name_, "no such open descriptor"));
        if ((flags & O_ACCMODE) == O_RDONLY)
            throw UsageError(message(name_, "the descriptor is open for reading only"));
        std::fflush(stdout);  // whatever was printed before comes first
        fd_ = fd;
        ownsFd_ = false;
        return;
    }

    // Follow links in the last component to the file they name.
    std::filesystem::path at = name;
    struct stat st {};
    bool exists = false;
    for (int hops = 0;; ++hops) {
        if (hops > kMaxLinks) throw UsageError(message(name_, std::strerror(ELOOP)));
        if (::lstat(at.c_str(), &st) != 0) {
            if (errno != ENOENT) throw UsageError(message(name_, std::strerror(errno)));
            break;
        }
        if (!S_ISLNK(st.st_mode)) {
            exists = true;
            break;
        }
        // /proc's links name open files that may have no path ("pipe:[1234]"):
        // opening the link itself reaches them.
        if (at.string().starts_with("/proc/")) {
            if (::stat(at.c_str(), &st) != 0) throw UsageError(message(name_, std::strerror(errno)));
            exists = true;
            break;
        }
        std::string link(PATH_MAX, '\0');
        const ssize_t n = ::readlink(at.c_str(), link.data(), link.size());
        if (n < 0) throw UsageError(message(name_, std::strerror(errno)));
        link.resize(static_cast<std::size_t>(n));
        const std::filesystem::path next(link);
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    target_ = at;

    if (exists && S_ISDIR(st.st_mode)) throw UsageError(message(name_, "it is a folder"));
    if (exists && !S_ISREG(st.st_mode)) {
        const int fd = S_ISSOCK(st.st_mode) ? connectSocket(at) : ::open(at.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) throw UsageError(message(name_, std::strerror(errno)));
        fd_ = fd;
        return;
    }

    const std::filesystem::path folder = at.has_parent_path() ? at.parent_path() : std::filesystem::path(".");
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        throw UsageError(message(name_, "folder " + folder.string() + " does not exist"));
    // The kernel applies the umask to 0666, as for any new file.
    for (int attempt = 0; fd_ < 0; ++attempt) {
        std::string temp = temporaryName(at);
        fd_ = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            temp_ = std::move(temp);
            tracked_ = track(temp_.c_str());
        } else if (errno != EEXIST || attempt > 100) {
            throw UsageError(
                message(name_, "cannot make a file in folder " + folder.string() + ": " + std::strerror(errno)));
        }
    }
    if (exists) {
        // Owner first: changing it clears the set-id bits that fchmod restores.
        if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
            if (::fchown(fd_, st.st_uid, st.st_gid) != 0 && ::fchown(fd_, static_cast<uid_t>(-1), st.st_gid) != 0) {
                // Not permitted: the file becomes the writer's, as with any editor that replaces files.
            }
        }
        if (::fchmod(fd_, st.st_mode & 07777) != 0) fail(errno);
    }
}

OutputFile::~OutputFile() {
    if (!committed_) discard();
}

void OutputFile::discard() noexcept {
    if (fd_ >= 0 && ownsFd_) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    untrack();
}

void OutputFile::untrack() noexcept {
    if (tracked_ != nullptr) tracked_->store(nullptr);
    tracked_ = nullptr;
}

void OutputFile::fail(int error) {
    discard();
    failed_ = true;
    throw UsageError(message(name_, std::strerror(error)));
}

void OutputFile::write(std::string_view text) {
    if (failed_ || committed_)
        throw UsageError(message(name_, committed_ ? "already finished" : "an earlier write failed"));
    while (!text.empty()) {
        const ssize_t n = ::write(fd_, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        if (n == 0) fail(EIO);
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void OutputFile::commit() {
    if (failed_ || committed_)
        throw UsageError(message(name_, committed_ ? "already finished" : "an earlier write failed"));
    if (ownsFd_) {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) fail(errno);
    }
    if (!temp_.empty() && std::rename(temp_.c_str(), target_.c_str()) != 0) fail(errno);
    untrack();
    committed_ = true;
}

void removeTemporaryFilesOnSignals() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        // A signal ignored by whoever started the process stays ignored.
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            std::signal(signal, removeTemporariesAndDie);
    }
}

void writeFileAtomically(const std::filesystem::path& path, std::string_view content) {
    OutputFile file(path);
    file.write(content);
    file.commit();
}

}  // namespace quor
