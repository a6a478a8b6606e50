// An isolated host: patches and compositions that evaluate in a worker
// process (host/core/WorkerProcess.h), so that a bundle that crashes, calls
// exit or corrupts memory takes the worker down, not the caller. The C API's
// quor_host_open_isolated is built on these classes; the Python module's
// isolated host can be too. An ordinary EmbeddedHost runs bundle code in the
// caller's process.
//
// What runs where: the bundles are loaded, and their class metadata read, in
// the caller's process (by the EmbeddedHost given); creating, setting,
// evaluating, formatting and releasing patches happen in the worker, with
// the same host code as in process, so every answer, message, warning, JSON
// byte and row bit is the same.
//
// Faults: a call during which the worker dies raises EvaluationError with
// the worker's report, naming the patch, the call and the signal:
//   patch "noise" (_Quor_PerlinNoise) crashed in execute at time 0.5 with
//   SIGSEGV (segmentation fault); it starts afresh on the next call
// The next call starts a new worker and makes each live patch and
// composition there again from the calls that made and set it, so it goes
// on with its inputs, starting afresh. With a time limit, a call that takes
// longer stops the worker and raises EvaluationError naming the call under
// way ("patch \"slow\" (...) hung in execute at time 0: no answer within
// 2 s, so it was stopped; ..."); without one, a bundle that hangs blocks the
// call, as it would in process, unless the interruption check says stop: it
// is asked about ten times a second while a call waits, and then the worker
// is stopped and CallInterrupted raised.
//
// The worker is the quor-worker program (EmbeddedHost::workerProgram()),
// which loads the same bundle files as the host.
//
// Lifecycle: the IsolatedHost outlives its patches and compositions. Each
// object belongs to one thread at a time, and calls on objects of one host
// are serialised by the caller. The caller-side code touches no platform
// object, so hosts on different threads need no common lock and run in
// parallel. Other errors
// are raised as the in-process classes raise them: UsageError,
// EvaluationError, std::bad_alloc, or std::runtime_error for the rest.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/EmbeddedHost.h"
#include "host/core/JsonInput.h"
#include "host/core/WorkerProcess.h"

namespace quor::api {

// A call given up because the interruption check said stop.
struct CallInterrupted : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One output as the worker formatted it.
struct IsolatedOutput {
    std::string json;  // appendJson(..., 0): the bytes `quor eval --format json` writes, without the line break
    bool hasRows = false;  // false where outputRows answers nullopt
    std::string whyNotRows;  // then: why, for messages
    std::size_t count = 0, width = 0;
    std::vector<double> rows;  // count * width
    char scalar = 0;           // 'n' for a number output, 'i' for an index output, else 0
};

class IsolatedHost {
public:
    // The worker starts on the first call that needs it.
    explicit IsolatedHost(const EmbeddedHost& host);
    ~IsolatedHost();
    IsolatedHost(const IsolatedHost&) = delete;
    IsolatedHost& operator=(const IsolatedHost&) = delete;

    const EmbeddedHost& host() const noexcept { return host_; }
    // The worker's process id, or -1 while none runs (for tests).
    int workerPid() const noexcept;
    // The longest a call may wait on the worker, in seconds; 0: no limit.
    void setTimeLimit(double seconds) noexcept { timeLimit_ = seconds; }
    double timeLimit() const noexcept { return timeLimit_; }
    // Asked while a call waits; true stops the worker and the call.
    void setInterruptionCheck(std::function<bool()> check) { interrupted_ = std::move(check); }

    // A worker's answer to one request.
    struct Reply {
        Json header;
        std::string payload;  // a second message, for outputs
    };

private:
    friend class IsolatedObject;
    // Sends a request about an object made by log (replayed first in a new
    // worker) and answers the reply; raises what the worker raised.
    Reply call(std::uint64_t id, std::vector<Json>& log, std::uint64_t& generation, Json request, bool payload,
               std::vector<std::string>* warnings);
    void release(std::uint64_t id, std::uint64_t generation);

    const EmbeddedHost& host_;
    double timeLimit_ = 0;
    std::function<bool()> interrupted_;
    std::unique_ptr<WorkerProcess> worker_;
    std::uint64_t generation_ = 0;  // counts the workers started
    std::uint64_t nextId_ = 1;
};

// What IsolatedPatch and IsolatedComposition share: an object in the worker,
// with the calls that made and set it.
class IsolatedObject {
public:
    IsolatedObject(const IsolatedObject&) = delete;
    IsolatedObject& operator=(const IsolatedObject&) = delete;

protected:
    explicit IsolatedObject(IsolatedHost& host) : host_(host), id_(host.nextId_++) {}
    ~IsolatedObject();
    IsolatedHost::Reply call(Json request, bool payload = false, std::vector<std::string>* warnings = nullptr,
                             bool logged = false);

    IsolatedHost& host_;
    std::uint64_t id_;
    std::uint64_t generation_ = 0;  // the worker it lives in; 0: none yet
    std::vector<Json> log_;         // the calls that made and set it, replayed in a new worker
};

// As EmbeddedPatch, in the worker.
class IsolatedPatch : public IsolatedObject {
public:
    IsolatedPatch(IsolatedHost& host, const std::string& name);
    ~IsolatedPatch();
    void assignTexts(const std::vector<std::string>& assignments, std::vector<std::string>& warnings);
    void assign(const std::string& port, const Json& value, std::vector<std::string>& warnings);
    void evaluate(double time, std::vector<std::string>& warnings);
    // The last published output; raises UsageError before any.
    IsolatedOutput output();

private:
    void loggedAnyway(Json request, std::vector<std::string>& warnings);
};

// As EmbeddedComposition, in the worker.
class IsolatedComposition : public IsolatedObject {
public:
    static std::unique_ptr<IsolatedComposition> fromFile(IsolatedHost& host, const std::filesystem::path& file,
                                                         std::vector<std::string>& warnings);
    static std::unique_ptr<IsolatedComposition> fromText(IsolatedHost& host, std::string_view text,
                                                         const std::string& source, std::vector<std::string>& warnings);
    ~IsolatedComposition();
    void set(const std::string& patchPort, const Json& value, std::vector<std::string>& warnings);
    void evaluate(double time, std::vector<std::string>& warnings);
    // "mix.Result", in the composition's order.
    const std::vector<std::string>& outputNames() const noexcept { return outputNames_; }
    // Output k of the last frame; raises UsageError before it was published.
    IsolatedOutput output(std::size_t k);

private:
    explicit IsolatedComposition(IsolatedHost& host) : IsolatedObject(host) {}
    std::vector<std::string> outputNames_;
};

// The body of the quor-worker program's "isolated" worker.
void runIsolatedWorker(WorkerProcess::Channel& channel, const std::string& setup);

}  // namespace quor::api
