// Loaded into quor with LD_PRELOAD, makes chosen system calls fail as a
// loaded or limited machine would make them fail:
//
//   QUOR_TEST_THREADS=N        lets N calls of pthread_create succeed and fails
//                              the rest with EAGAIN, as a process limit does.
//   QUOR_TEST_CLOSE_FAIL=TEXT  makes close() of a descriptor whose file name
//                              holds TEXT report QUOR_TEST_CLOSE_ERRNO (a
//                              number; EIO when unset) after closing it, as a
//                              network file system or a full quota does.
//   QUOR_TEST_MARK=FILE        a line is appended to FILE for each faked
//                              failure, so a test knows the calls were reached.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void mark(const char* what) {
    const char* file = std::getenv("QUOR_TEST_MARK");
    if (file == nullptr) return;
    const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::size_t n = std::strlen(what);
    if (::write(fd, what, n) != static_cast<ssize_t>(n)) {
        // Nothing to do: the test sees the mark missing.
    }
    ::close(fd);
}

std::atomic<long> threadsStarted{0};

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    if (const char* allowed = std::getenv("QUOR_TEST_THREADS")) {
        if (threadsStarted.fetch_add(1) >= std::atol(allowed)) {
            mark("pthread_create\n");
            return EAGAIN;
        }
    }
    return real(thread, attr, start, arg);
}

extern "C" int close(int fd) {
    using Close = int (*)(int);
    static const auto real = reinterpret_cast<Close>(::dlsym(RTLD_NEXT, "close"));
    const char* text = std::getenv("QUOR_TEST_CLOSE_FAIL");
    bool fail = false;
    if (text != nullptr && *text != '\0' && fd >= 0) {
        char link[64], name[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = ::readlink(link, name, sizeof name - 1);
        if (n > 0) {
            name[n] = '\0';
            fail = std::strstr(name, text) != nullptr;
        }
    }
    const int result = real(fd);
    if (!fail || result != 0) return result;
    const char* code = std::getenv("QUOR_TEST_CLOSE_ERRNO");
    mark("close\n");
    errno = code != nullptr ? std::atoi(code) : EIO;
    return -1;
}
