// The studio's session in a worker process (see host/core/WorkerProcess.h),
// so that a bundle that crashes, calls exit or hangs takes the worker down
// and the server lives on.
//
// An EvaluationWorker answers the calls a StudioSession answers, with the
// same replies: the worker holds the session (document, composition,
// evaluator) and runs each call there; replies and frames come back as
// bytes, so they are the session's bit for bit. The server side keeps what
// a new worker needs to go on: the session's last snapshot (document,
// unsaved edits, file, revision) and the transport. It never runs bundle
// code itself.
//
// After a crash:
// - the call that was under way answers 500 with the worker's report, and
//   frame() answers no frame, so the last good frame stays;
// - the state message names the fault under "crash" (the message, the
//   patch, its class, the method, the signal, the time and the patch's
//   inputs as the document writes them) and in "evalError";
// - nothing starts again by itself: the next call other than frame() (an
//   edit, a frame request, a transport change) starts a new worker from the
//   snapshot, so no accepted edit is lost. Crashes in a row wait longer
//   before each new start (0.1 s doubling up to 2 s), so a bundle that
//   crashes whenever it loads cannot spin the server.
// A call taking longer than the hang limit (an export: 300 s at least)
// counts as a crash: the server stops the worker and reports which bundle
// call was under way. The worker is quor itself in its worker mode (see
// WorkerProcess.h), started anew, so a server busy on many threads never
// hands it a lock one of them held.
//
// Lifecycle: made, used and destroyed on the studio's evaluation thread.
// The constructor starts the first worker and raises what loading the
// source raises (UsageError for a composition that does not read). The
// destructor stops the worker.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/PatchRegistry.h"
#include "host/core/WorkerProcess.h"
#include "studio/server/StudioSession.h"

namespace quor {

class EvaluationWorker {
public:
    EvaluationWorker(const PatchRegistry& registry, StudioSource source, double hangSeconds);
    ~EvaluationWorker();
    EvaluationWorker(const EvaluationWorker&) = delete;
    EvaluationWorker& operator=(const EvaluationWorker&) = delete;

    // As StudioSession's members of the same names.
    StudioReply composition();
    StudioReply setInput(std::string_view patch, std::string_view port, std::string_view body,
                         std::string_view macro = {});
    StudioReply classes();
    StudioReply document();
    StudioReply setDocument(std::string_view body);
    StudioReply changeDocument(std::string_view body);
    StudioReply addPatch(std::string_view body, std::string_view macro = {});
    StudioReply changePatch(std::string_view patch, std::string_view body, std::string_view macro = {});
    StudioReply removePatch(std::string_view patch, std::string_view macro = {});
    StudioReply addWire(std::string_view body, std::string_view macro = {});
    StudioReply removeWire(std::string_view body, std::string_view macro = {});
    StudioReply setOutputs(std::string_view body, std::string_view macro = {});
    StudioReply setPlaces(std::string_view body, std::string_view macro = {});
    StudioReply addComment(std::string_view body);
    StudioReply changeComment(std::string_view comment, std::string_view body);
    StudioReply removeComment(std::string_view comment);
    StudioReply setPublishedInputs(std::string_view body, std::string_view macro = {});
    StudioReply group(std::string_view body, std::string_view macro = {});
    StudioReply setMacroInput(std::string_view macro, std::string_view patch, std::string_view port,
                              std::string_view body);
    StudioReply renameMacroPort(std::string_view macro, std::string_view port, std::string_view body);
    StudioReply macroInside(std::string_view macro, std::string_view file);
    StudioReply macroFilePath(std::string_view file);
    StudioReply expand(std::string_view body, std::string_view macro = {});
    StudioReply frameJson(std::string_view timeText);
    StudioReply save(std::string_view body);
    StudioReply exportFrame(std::string_view format, std::string_view output, std::string_view view,
                            std::string_view timeText);
    StudioReply transportReply();
    StudioReply setTransport(std::string_view body);
    StudioReply resolveDiskChange(std::string_view body);
    StudioReply resolveDraft(std::string_view body);
    void reload();
    StudioReply checkPreview(std::string_view patch, std::string_view port);
    // The frame, then one per preview of previews(), as StudioSession::frames
    // makes them; empty when the evaluation failed or the worker is down.
    std::vector<std::string> frames(double time);
    std::string stateMessage();

    // The server's copy, sent with every call: the evaluation thread moves its time.
    Transport& transport() noexcept { return transport_; }
    // The pages' previews, sent with every call: frames() makes one frame
    // for each, and so does the worker after a change.
    std::vector<PreviewPort>& previews() noexcept { return previews_; }
    std::vector<std::filesystem::path> watchedFiles() const { return watched_; }
    std::uint64_t revision() const noexcept { return workerRevision_ + extraRevisions_; }
    // Counts the states the worker sent: a frame sends one when its warnings
    // changed, at the same revision.
    std::uint64_t statesTaken() const noexcept { return statesTaken_; }
    // The worker's process id, or -1 while none runs.
    int workerPid() const noexcept;

private:
    struct Answer {
        StudioReply reply;
        std::vector<std::string> frames;  // a frame call's
    };
    struct Failure {
        bool usage;  // the source does not read, rather than a fault
        std::string message;
    };
    // Starts a worker on the source, or else on the snapshot.
    std::optional<Failure> startWorker();
    // Starts a worker when none runs, after the back-off; false, with why, when it could not.
    bool ensureWorker(std::string& why);
    // Sends one call and reads its answer; nullopt when the worker died.
    std::optional<Answer> exchange(std::string_view op, std::vector<std::string_view> args,
                                   std::optional<double> time = std::nullopt);
    StudioReply ask(std::string_view op, std::vector<std::string_view> args = {});
    void take(const Json& header);
    // A frame answer's body split into its frames.
    static std::vector<std::string> framesOf(const Json& header, std::string body);
    void died();
    void cleared();

    const PatchRegistry& registry_;
    const double hangSeconds_;
    std::unique_ptr<WorkerProcess> worker_;
    std::optional<StudioSource> source_;  // until the first worker has read it
    Json snapshot_;
    std::string state_;          // the worker's last state message
    Transport stateTransport_;   // the transport it shows
    Transport transport_;
    std::vector<PreviewPort> previews_;
    struct PendingFrame {
        double time;
        std::vector<PreviewPort> previews;
        std::vector<std::string> frames;
    };
    std::optional<PendingFrame> pendingFrame_;  // made after the last change
    std::vector<std::filesystem::path> watched_;
    std::uint64_t workerRevision_ = 0, extraRevisions_ = 0;
    std::uint64_t statesTaken_ = 0;
    Json crash_;  // null, or what the last crash was
    std::string crashMessage_;
    int crashesInARow_ = 0;
    std::chrono::steady_clock::time_point lastCrash_;
};

// The body of quor's "studio" worker.
void runEvaluationWorker(WorkerProcess::Channel& channel, const std::string& setup);

}  // namespace quor
