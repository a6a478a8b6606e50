#include "host/output/OutputFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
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
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <vector>
#include <utility>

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

// Threads between making a temporary file and tracking it. Such a thread
// holds signals back, but a signal taken by another thread waits for it, so
// that the handler sees every file there is; once the handler has begun, no
// thread makes another (dying).
std::atomic<int> makingTemporaries{0};
std::atomic<bool> dying{false};

void removeTemporariesAndDie(int signal) {
    dying.store(true);
    for (int i = 0; i < 2000 && makingTemporaries.load() != 0; ++i) {
        struct timespec pause {0, 1'000'000};
        ::nanosleep(&pause, nullptr);
    }
    for (auto& slot : openTemporaries)
        if (const char* path = slot.load()) ::unlink(path);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

std::string message(const std::string& name, const std::string& why) { return "cannot write " + name + ": " + why; }

// A temporary file is named ".NAME.quor-PID-XXXXXXXX" beside its target
// (NAME cut to keep within the longest file name), and its writer holds a
// lock on it. One that matches the pattern, belongs to this user, names a
// process that no longer runs and is locked by nobody was left by a quor
// that was killed (SIGKILL, the out-of-memory killer, a power cut).
constexpr std::string_view kTemporaryMark = ".quor-";
constexpr std::size_t kRandomDigits = 8;

std::string temporaryName(const std::filesystem::path& target) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string suffix(kRandomDigits, '0');
    for (char& c : suffix) c = kDigits[random() % 36];
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    const std::string name = target.filename().string().substr(0, 200);
    return (folder / ("." + name + std::string(kTemporaryMark) + std::to_string(::getpid()) + "-" + suffix)).string();
}

// The process id in a name of the pattern, or 0 for another name.
pid_t writerOf(std::string_view name) {
    if (name.size() < 2 || name[0] != '.') return 0;
    const std::size_t mark = name.rfind(kTemporaryMark);
    if (mark == std::string_view::npos || mark == 0) return 0;
    const char* begin = name.data() + mark + kTemporaryMark.size();
    const char* end = name.data() + name.size();
    pid_t pid = 0;
    const auto r = std::from_chars(begin, end, pid);
    if (r.ec != std::errc() || pid <= 0 || r.ptr == begin || *r.ptr != '-') return 0;
    const std::string_view suffix(r.ptr + 1, static_cast<std::size_t>(end - r.ptr - 1));
    if (suffix.size() != kRandomDigits) return 0;
    for (char c : suffix)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return 0;
    return pid;
}

// Whether the process runs (a zombie has let go of its files).
bool writerRuns(pid_t pid) noexcept {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    std::FILE* file = std::fopen(path, "re");
    if (file == nullptr) return true;
    char line[512] = {};
    const std::size_t n = std::fread(line, 1, sizeof line - 1, file);
    std::fclose(file);
    // "PID (NAME) STATE ...": the name may hold anything but ends at the last ')'.
    const std::string_view text(line, n);
    const std::size_t close = text.rfind(')');
    return !(close != std::string_view::npos && close + 2 < text.size() && text[close + 2] == 'Z');
}

// Removes the temporary files that killed runs left in folder, once per
// folder and process. Never raises: a file that cannot be judged is left.
void sweepStaleTemporaries(const std::filesystem::path& folder) noexcept {
    try {
        struct stat at {};
        if (::stat(folder.c_str(), &at) != 0) return;
        static std::mutex guard;
        static std::set<std::pair<dev_t, ino_t>> swept;
        {
            std::lock_guard lock(guard);
            if (!swept.emplace(at.st_dev, at.st_ino).second) return;
        }
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) return;
        const int dfd = ::dirfd(dir);
        while (const dirent* entry = ::readdir(dir)) {
            const pid_t pid = writerOf(entry->d_name);
            if (pid == 0 || pid == ::getpid()) continue;
            if (writerRuns(pid)) continue;
            const int fd = ::openat(dfd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (fd < 0) continue;
            struct stat st {}, now{};
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                ::fstatat(dfd, entry->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
                now.st_ino == st.st_ino)
                ::unlinkat(dfd, entry->d_name, 0);
            ::close(fd);
        }
        ::closedir(dir);
    } catch (...) {
        // Out of memory for the set: the sweep waits for another run.
    }
}

// Copies the whole of from into to from its start, then cuts to at the
// length copied. Room for it all is reserved first where the file system
// can, so a full disk or a size limit is met before the old content is
// touched. Answers 0 or the errno of the failure.
int copyInto(int from, int to) {
    struct stat st {};
    if (::fstat(from, &st) != 0) return errno;
    const off_t length = st.st_size;
    if (length > 0) {
        const int r = ::posix_fallocate(to, 0, length);
        if (r != 0 && r != EOPNOTSUPP && r != EINVAL) return r;
    }
    char buffer[1 << 16];
    off_t offset = 0;
    while (offset < length) {
        const ssize_t n = ::pread(from, buffer, sizeof buffer, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;  // the temporary file shrank: nothing else writes it
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::pwrite(to, buffer + done, static_cast<std::size_t>(n - done), offset + done);
            if (w < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            done += w;
        }
        offset += n;
    }
    if (::ftruncate(to, length) != 0) return errno;
    return 0;
}

// True when owner's entry in folder is one the kernel protects others from
// in a sticky folder that everyone may write (as /tmp): it belongs neither
// to this user nor to the folder's owner. The kernel does not follow such a
// link (fs.protected_symlinks) nor open such a FIFO for ">"
// (fs.protected_fifos); neither does quor, whatever the settings.
bool plantedInSharedFolder(const std::filesystem::path& folder, uid_t owner) {
    struct stat dir {};
    if (::stat(folder.c_str(), &dir) != 0) return false;
    const bool shared = (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
    return shared && owner != ::geteuid() && owner != dir.st_uid;
}

std::filesystem::path folderOf(const std::filesystem::path& at) {
    return at.has_parent_path() ? at.parent_path() : std::filesystem::path(".");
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
        if (plantedInSharedFolder(folderOf(at), st.st_uid))
            throw UsageError(message(name_, "it is a symbolic link of another user in " + folderOf(at).string() +
                                                ", a sticky folder everyone may write, and such links are not "
                                                "followed (as a shell's \">\" does not)"));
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
        if (S_ISFIFO(st.st_mode) && plantedInSharedFolder(folderOf(at), st.st_uid))
            throw UsageError(message(name_, "it is a FIFO of another user in " + folderOf(at).string() +
                                                ", a sticky folder everyone may write (as a shell's \">\" "
                                                "refuses it)"));
        // A FIFO is written only when named itself, on purpose: then quor
        // waits for its reader, as a shell's ">" does. Reached through a
        // link, it could hold quor for ever where the user meant a file.
        if (S_ISFIFO(st.st_mode) && target_ != name)
            throw UsageError(message(name_, "it is a symbolic link to a FIFO; to write into the FIFO, name it "
                                                "itself (" + target_.string() + ")"));
        // Anything else is opened without waiting (a device whose open
        // would block), then written as usual.
        const int fd = S_ISSOCK(st.st_mode)
                           ? connectSocket(at)
                           : ::open(at.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (S_ISFIFO(st.st_mode) ? 0 : O_NONBLOCK));
        if (fd < 0) throw UsageError(message(name_, std::strerror(errno)));
        fd_ = fd;
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);  // writes wait for the reader, as usual
        return;
    }

    // Only a user who may write the file replaces it, as with a shell's ">".
    if (exists && ::faccessat(AT_FDCWD, at.c_str(), W_OK, AT_EACCESS) != 0)
        throw UsageError(message(name_, std::strerror(errno)));
    const std::filesystem::path folder = at.has_parent_path() ? at.parent_path() : std::filesystem::path(".");
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        throw UsageError(message(name_, "folder " + folder.string() + " does not exist"));
    sweepStaleTemporaries(folder);
    // The kernel applies the umask to 0666, as for any new file. Read access
    // too, for copying into a file that is written in place.
    // A fault-injection point for the tests: QUOR_TEST_TEMPORARY_FILE_DELAY_MS
    // holds each new temporary file between its making and its tracking, the
    // moment a signal must not fall into.
    static const unsigned delayMs = [] {
        const char* text = std::getenv("QUOR_TEST_TEMPORARY_FILE_DELAY_MS");
        unsigned ms = 0;
        if (text != nullptr) std::from_chars(text, text + std::strlen(text), ms);
        return ms > 10000 ? 10000u : ms;
    }();
    for (int attempt = 0; fd_ < 0; ++attempt) {
        temp_ = temporaryName(at);
        // Signals wait until the new file is tracked, so that a signal
        // handler always knows every temporary file there is: this thread
        // holds them back, and a handler in another thread waits.
        sigset_t all;
        sigset_t before;
        sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, &before);
        makingTemporaries.fetch_add(1);
        if (dying.load()) {
            // A handler is removing the files and ending the process: make none.
            makingTemporaries.fetch_sub(1);
            for (;;) ::pause();
        }
        fd_ = ::open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        const int openError = errno;
        if (delayMs != 0) ::usleep(delayMs * 1000);
        if (fd_ >= 0) tracked_ = track(temp_.c_str());
        makingTemporaries.fetch_sub(1);
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_EX | LOCK_NB);  // held while it is written: not stale
        } else {
            temp_.clear();
            if (exists && (openError == EACCES || openError == EPERM || openError == EROFS))
                throw UsageError(message(
                    name_, "quor replaces a file whole, through a new file beside it, and folder " +
                               folder.string() + " takes no new file (" + std::strerror(openError) +
                               "); to write into the file as it stands, use -o - and the shell's \">\""));
            if (openError != EEXIST || attempt > 100)
                throw UsageError(message(name_, "cannot make a file in folder " + folder.string() + ": " +
                                                    std::strerror(openError)));
        }
    }
    if (!exists) return;
    // A file with other names, or one whose owner or group a new file could
    // not take over (another user's, or in a sticky folder), is written in
    // place once the output is complete: every name sees the new content
    // and the file stays whose it was.
    if (st.st_nlink > 1) copyAtCommit_ = true;
    // Owner first: changing it clears the set-id bits that fchmod restores.
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
        if (::fchown(fd_, st.st_uid, st.st_gid) != 0) copyAtCommit_ = true;
    }
    if (!copyAtCommit_ && ::fchmod(fd_, st.st_mode & 07777) != 0) fail(errno);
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
    if (copyAtCommit_) {
        // O_TRUNC is left to the copy, which cuts the file only once the new content is in.
        const int to = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (to < 0) fail(errno);
        const int copied = copyInto(fd_, to);
        if (::close(to) != 0 && copied == 0) fail(errno);
        if (copied != 0) fail(copied);
    }
    if (ownsFd_) {
        const int fd = fd_;
        fd_ = -1;
        // A delayed write error (a network file system, a quota) shows here.
        if (::close(fd) != 0) fail(errno);
    }
    if (copyAtCommit_) {
        ::unlink(temp_.c_str());
    } else if (!temp_.empty() && std::rename(temp_.c_str(), target_.c_str()) != 0) {
        fail(errno);
    }
    untrack();
    committed_ = true;
}

void removeTemporaryFilesOnSignals() {
    // Every signal that ends a process by default and comes from outside it.
    // Faults of the process itself (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT,
    // SIGSYS, SIGTRAP) are left to crash reporting and debuggers; the next
    // run over the same folder sweeps what they leave.
    std::vector<int> signals = {SIGINT,  SIGTERM, SIGHUP,  SIGPIPE,   SIGQUIT, SIGALRM,
                                SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL};
#ifdef SIGPWR
    signals.push_back(SIGPWR);
#endif
#ifdef SIGSTKFLT
    signals.push_back(SIGSTKFLT);
#endif
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) signals.push_back(s);
    for (int signal : signals) {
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
