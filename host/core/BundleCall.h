// A call into a bundle's code, and what quor does when that code faults in a
// way no exception handler can catch: a crash (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT) or a call to exit.
//
// A BundleCall lives on the stack around each call into a plug-in (create,
// startExecution, execute, ...). It records, before the bundle runs, the text
// a report needs: the patch, the method and the evaluation time. With fault
// reports installed, a crash or exit during the call writes one line to the
// report descriptor,
//
//   quor: error: patch "noise" (_Quor_PerlinNoise) crashed in execute at time 0.5 with SIGSEGV (segmentation fault)
//
// and the process ends at once with the given status: nothing goes on in a
// damaged process. A crash outside any bundle call keeps its default action.
// The handler only writes the preformatted pieces and calls _exit, so it is
// safe in a signal handler.
//
// One call is recorded per process: quor evaluates on one thread.
//
// In a worker process (see WorkerProcess.h) each call is also written to a
// record the parent maps too, so that the parent can name the call under
// way however the worker ends: by a signal from outside (SIGKILL, as the OOM
// killer sends it), after a bundle closed its descriptors, or when it hangs.
// A fault's report goes into the same record.
#pragma once

#include <string>

namespace quor {

// The status `quor` ends with when a bundle crashed or tried to end the process.
inline constexpr int kBundleFaultExitStatus = 3;

class BundleCall {
public:
    // subject: "patch \"noise\" (_Quor_PerlinNoise)", kept alive by the caller
    // for the whole call; method: a literal, "execute".
    BundleCall(const std::string& subject, const char* method) noexcept;
    BundleCall(const std::string& subject, const char* method, double time) noexcept;
    // The subject must outlive the call: a temporary would not.
    BundleCall(std::string&&, const char*) = delete;
    BundleCall(std::string&&, const char*, double) = delete;
    ~BundleCall();
    BundleCall(const BundleCall&) = delete;
    BundleCall& operator=(const BundleCall&) = delete;

    // The call under way on this process, or nullptr.
    static const BundleCall* current() noexcept;
    // "patch \"noise\" (...) in execute at time 0.5", for messages.
    std::string text() const;
    // The pieces, readable from a signal handler; time is "" without one.
    const char* subject() const noexcept { return subject_; }
    const char* method() const noexcept { return method_; }
    const char* time() const noexcept { return time_; }

private:
    const char* subject_;
    const char* method_;
    char time_[40];  // "" without a time
    const BundleCall* previous_;
};

// Installs the crash handlers (on an alternate stack, so that a stack
// overflow is reported too) and the exit hook. Reports go to fd, each line
// starting with prefix (a literal, "quor: error: "); the process then ends
// with exitStatus. May be called again, in a child process, with another fd.
void reportBundleFaults(int fd, const char* prefix, int exitStatus);

// The page a worker shares with its parent: the bundle call under way
// (subject "" for none) and the worker's last words (a fault's report), each
// NUL-terminated and cut to fit.
struct BundleCallRecord {
    char subject[448];
    char method[32];
    char time[40];
    char words[1536];
};

// In a worker: records every bundle call in record, and writes fault
// reports there (as well as to the report descriptor, when there is one).
void recordBundleCalls(BundleCallRecord* record) noexcept;

// Writes text as the worker's last words into the record; safe in a signal
// handler. Does nothing outside a worker.
void writeLastWords(const char* text) noexcept;

// What is being thrown, inside a catch (...) handler that caught something
// other than an exception: "the int 42", "the text \"oops\"", "a value of
// type Thing".
std::string thrownValueText();

}  // namespace quor
