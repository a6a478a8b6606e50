/*
 * Keeps a process-wide pointer to the innermost BundleCall on the stack and turns a crash or an
 * exit during that call into a one-line report. Constructors link each call to the one before it,
 * the destructor puts that one back, and each change is mirrored into the worker's record when one
 * is set. The crash handlers come from reportBundleFaults, but the exit hook is registered by the
 * first call made after a descriptor or record is set.
 */
#include "host/core/BundleCall.h"

#include <cxxabi.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <typeinfo>

#include "platform/ShortestText.h"

namespace quor {

namespace {

// Null means no bundle code is running; onCrash and onExit both decide by this whether a bundle is
// to blame.
std::atomic<const BundleCall*> currentCall{nullptr};

// What the handlers need, set before they are installed.
std::atomic<int> reportFd{-1};
// Only the pointer is kept, so the text must stay alive for the rest of the process.
std::atomic<const char*> reportPrefix{""};
std::atomic<int> reportStatus{kBundleFaultExitStatus};
std::atomic<BundleCallRecord*> callRecord{nullptr};

// Copies text into a field of size bytes, cut to fit; from a signal handler too.
void copyField(char* field, std::size_t size, const char* text) {
    std::size_t n = 0;
    // Stopping one short leaves room for the terminator: a field of 32 bytes takes at most 31
    // characters. The size must be at least 1.
    while (n + 1 < size && text[n] != '\0') {
        field[n] = text[n];
        ++n;
    }
    field[n] = '\0';
}

void publish(const BundleCall* call) {
    BundleCallRecord* record = callRecord.load();
    if (record == nullptr) return;
    record->subject[0] = '\0';  // never a subject with another call's method
    // With no call under way, method and time keep their old text; the empty subject tells the
    // reader to ignore them.
    if (call == nullptr) return;
    copyField(record->method, sizeof record->method, call->method());
    copyField(record->time, sizeof record->time, call->time());
    copyField(record->subject, sizeof record->subject, call->subject());
}

// The report being written, for the record's last words.
struct Words {
    char* at = nullptr;
    char* end = nullptr;
};
// Both pointers stay null without a record, so the copying loop in put ends at once and only the
// descriptor is written.
Words words;

struct SignalName {
    int signal;
    const char* text;
};
// One table serves both to install the handlers and to name the signal, so a row added here is
// enough for both.
constexpr SignalName kSignals[] = {
    {SIGSEGV, "SIGSEGV (segmentation fault)"}, {SIGBUS, "SIGBUS (bus error)"},
    {SIGILL, "SIGILL (illegal instruction)"},  {SIGFPE, "SIGFPE (arithmetic trap)"},
    {SIGABRT, "SIGABRT (aborted)"},
};

// Writes text whole, to fd (if any) and to the record's last words; from a
// signal handler too.
void put(int fd, const char* text) {
    // The end pointer marks the record's last byte, kept for the terminator. Ending the text after
    // each piece leaves a readable string even if the process dies between two pieces.
    for (const char* c = text; *c != '\0' && words.at < words.end; ++c) *words.at++ = *c;
    if (words.at != nullptr) *words.at = '\0';
    if (fd < 0) return;
    std::size_t left = std::strlen(text);
    while (left > 0) {
        // A pipe may take only part of the text, so the rest is tried again; a failed write gives
        // up, with the record's copy already made.
        const ssize_t n = ::write(fd, text, left);
        if (n <= 0) return;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

void putCall(int fd, const BundleCall& call, const char* what) {
    put(fd, reportPrefix.load());
    put(fd, call.subject());
    put(fd, what);
    put(fd, call.method());
    if (call.time()[0] != '\0') {
        put(fd, " at time ");
        put(fd, call.time());
    }
}

void onCrash(int signal) {
    const BundleCall* call = currentCall.load();
    const int fd = reportFd.load();
    BundleCallRecord* record = callRecord.load();
    if (call == nullptr || (fd < 0 && record == nullptr)) {
        // Not a bundle's fault: the default action, a core dump included.
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        ::sigaction(signal, &fallback, nullptr);
        ::raise(signal);
        // The raised signal is blocked while its own handler runs, so it is delivered, with the
        // default action, on return from here.
        return;
    }
    if (record != nullptr) words = {record->words, record->words + sizeof record->words - 1};
    const char* name = "a fatal signal";
    for (const SignalName& s : kSignals)
        if (s.signal == signal) name = s.text;
    putCall(fd, *call, " crashed in ");
    put(fd, " with ");
    put(fd, name);
    put(fd, "\n");
    ::_exit(reportStatus.load());
}

// exit does not unwind the stack, so a BundleCall still current here means that exit was called
// while it was under way. Ending with _exit skips the remaining exit handlers and replaces the
// bundle's status.
void onExit() {
    const BundleCall* call = currentCall.load();
    const int fd = reportFd.load();
    BundleCallRecord* record = callRecord.load();
    if (call == nullptr || (fd < 0 && record == nullptr)) return;
    if (record != nullptr) words = {record->words, record->words + sizeof record->words - 1};
    putCall(fd, *call, " ended the process in ");
    put(fd, ": a bundle may not call exit\n");
    ::_exit(reportStatus.load());
}

// Registered on the first bundle call, after the host's own exit handlers
// and static objects, so that it runs before them.
void registerExitHook() {
    static const bool registered = std::atexit(onExit) == 0;
    (void)registered;
}

// A stack overflow leaves no stack for the handler: each thread that calls
// into bundles gets an alternate one, once. It is never freed, since a
// signal may use it until the thread is gone.
void giveThisThreadASignalStack() noexcept {
    thread_local bool given = false;
    if (given) return;
    // Set before the attempt, so a thread whose allocation fails does not try again at each call.
    given = true;
    stack_t current{};
    // An alternate stack that the thread already has is kept.
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
    const std::size_t size = std::max<std::size_t>(65536, static_cast<std::size_t>(SIGSTKSZ));
    void* memory = std::malloc(size);
    if (memory == nullptr) return;
    stack_t alternate{};
    alternate.ss_sp = memory;
    alternate.ss_size = size;
    if (::sigaltstack(&alternate, nullptr) != 0) std::free(memory);
}

}  // namespace

BundleCall::BundleCall(const std::string& subject, const char* method) noexcept
    : subject_(subject.c_str()), method_(method), time_{}, previous_(currentCall.load()) {
    // With neither a descriptor nor a record there is nowhere to report, so no hook or stack is
    // set up.
    if (reportFd.load() >= 0 || callRecord.load() != nullptr) {
        registerExitHook();
        giveThisThreadASignalStack();
    }
    currentCall.store(this);
    publish(this);
}

BundleCall::BundleCall(const std::string& subject, const char* method, double time) noexcept
    : BundleCall(subject, method) {
    // Formatting the time may throw, which would end the process in a noexcept constructor; the
    // call then just goes without a time. At most 39 characters fit in time_.
    try {
        const std::string t = shortestText(time);
        const std::size_t n = std::min(t.size(), sizeof time_ - 1);
        std::memcpy(time_, t.data(), n);
        time_[n] = '\0';
    } catch (...) {
        time_[0] = '\0';
    }
    // The delegated constructor published this call with an empty time; this adds the time to the
    // record.
    publish(this);
}

// Calls must end in the reverse order of their start, as stack objects do, or a finished call
// would become current again.
BundleCall::~BundleCall() {
    currentCall.store(previous_);
    publish(previous_);
}

const BundleCall* BundleCall::current() noexcept { return currentCall.load(); }

std::string BundleCall::text() const {
    std::string t = std::string(subject_) + " in " + method_;
    if (time_[0] != '\0') t += std::string(" at time ") + time_;
    return t;
}

void reportBundleFaults(int fd, const char* prefix, int exitStatus) {
    reportPrefix.store(prefix);
    reportStatus.store(exitStatus);
    reportFd.store(fd);
    giveThisThreadASignalStack();
    struct sigaction action {};
    action.sa_handler = onCrash;
    // Without this flag the handler would run on the stack that just overflowed and fault again.
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const SignalName& s : kSignals) ::sigaction(s.signal, &action, nullptr);
}

void recordBundleCalls(BundleCallRecord* record) noexcept {
    callRecord.store(record);
    // A call already under way appears in the new record at once.
    publish(currentCall.load());
}

void writeLastWords(const char* text) noexcept {
    if (BundleCallRecord* record = callRecord.load()) copyField(record->words, sizeof record->words, text);
}

// Must run inside a handler: rethrowing with no exception active ends the process.
std::string thrownValueText() {
    try {
        throw;
    } catch (int v) {
        return "the int " + std::to_string(v);
    } catch (long v) {
        return "the long " + std::to_string(v);
    } catch (unsigned v) {
        return "the unsigned int " + std::to_string(v);
    } catch (double v) {
        return "the double " + shortestText(v);
    } catch (const char* v) {
        return std::string("the text \"") + (v ? v : "") + "\"";
    } catch (const std::string& v) {
        return "the string \"" + v + "\"";
    } catch (...) {
    }
    // The inner handler is finished, but the caller's is still active, so this gives the type of
    // the value the caller caught.
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type == nullptr) return "something unknown";
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                std::free);
    return std::string("a value of type ") + (status == 0 && name ? name.get() : type->name());
}

}  // namespace quor
