/*
 * Runs the composition's session in a child process, so that a patch that crashes or hangs ends
 * that process and not the server. The server's half turns each call into a request with the
 * transport and previews, then reads a header and a body, and keeps from the headers the snapshot,
 * transport and state it needs to start another worker. The worker's half passes requests by name
 * to the session. After an accepted change it sends a second header and body with the new frame,
 * which the server must read before its next request, or answers and requests fall out of step.
 */
#include "studio/server/EvaluationWorker.h"

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

#include "host/core/BundleCall.h"
#include "host/core/HostError.h"
#include "studio/server/FreeMemory.h"

namespace quor {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The shape transportFrom reads back, used in both directions. A field added to the transport
// belongs in both functions, and in the comparison in stateMessage, or a change of it alone would
// not reach the pages.
Json transportJson(const Transport& t) {
    return {{"playing", t.playing}, {"time", t.time}, {"fps", t.fps}, {"loop", {t.loopStart, t.loopEnd}}};
}

// The pages' previews, sent with every call as the transport is.
Json previewsJson(const std::vector<PreviewPort>& previews) {
    Json j = Json::array();
    for (const PreviewPort& p : previews) j.push_back({p.patch, p.port});
    return j;
}

std::vector<PreviewPort> previewsFrom(const Json& request) {
    std::vector<PreviewPort> previews;
    // The server leaves "pv" out when there are no previews, so its absence means an empty list
    // and not a bad request.
    if (request.contains("pv"))
        for (const Json& p : request["pv"]) previews.push_back({p.at(0).get<std::string>(), p.at(1).get<std::string>()});
    return previews;
}

Transport transportFrom(const Json& j) {
    Transport t;
    t.playing = j.at("playing").get<bool>();
    t.time = j.at("time").get<double>();
    t.fps = j.at("fps").get<double>();
    t.loopStart = j.at("loop")[0].get<double>();
    t.loopEnd = j.at("loop")[1].get<double>();
    return t;
}

// --- in the worker -------------------------------------------------------------

std::string_view arg(const std::vector<std::string>& args, std::size_t i) {
    // An argument not sent reads as an empty text. The views point into args, which must outlive
    // the call on the session.
    return i < args.size() ? std::string_view(args[i]) : std::string_view();
}

// Runs one call on the session.
StudioReply dispatch(StudioSession& s, const std::string& op, const std::vector<std::string>& a) {
    // The names and the order of arguments must match what the server's methods hand to ask(). A
    // new call that changes the picture also needs its name in kChanges, or no frame follows its
    // answer.
    if (op == "reload") {
        s.reload();
        return {};
    }
    if (op == "composition") return s.composition();
    if (op == "setInput") return s.setInput(arg(a, 0), arg(a, 1), arg(a, 2), arg(a, 3));
    if (op == "classes") return s.classes();
    if (op == "document") return s.document();
    if (op == "setDocument") return s.setDocument(arg(a, 0));
    if (op == "changeDocument") return s.changeDocument(arg(a, 0));
    if (op == "addPatch") return s.addPatch(arg(a, 0), arg(a, 1));
    if (op == "changePatch") return s.changePatch(arg(a, 0), arg(a, 1), arg(a, 2));
    if (op == "removePatch") return s.removePatch(arg(a, 0), arg(a, 1));
    if (op == "addWire") return s.addWire(arg(a, 0), arg(a, 1));
    if (op == "removeWire") return s.removeWire(arg(a, 0), arg(a, 1));
    if (op == "setOutputs") return s.setOutputs(arg(a, 0), arg(a, 1));
    if (op == "setPlaces") return s.setPlaces(arg(a, 0), arg(a, 1));
    if (op == "addComment") return s.addComment(arg(a, 0));
    if (op == "changeComment") return s.changeComment(arg(a, 0), arg(a, 1));
    if (op == "removeComment") return s.removeComment(arg(a, 0));
    if (op == "setPublishedInputs") return s.setPublishedInputs(arg(a, 0), arg(a, 1));
    if (op == "group") return s.group(arg(a, 0), arg(a, 1));
    if (op == "setMacroInput") return s.setMacroInput(arg(a, 0), arg(a, 1), arg(a, 2), arg(a, 3));
    if (op == "renameMacroPort") return s.renameMacroPort(arg(a, 0), arg(a, 1), arg(a, 2));
    if (op == "macroInside") return s.macroInside(arg(a, 0), arg(a, 1));
    if (op == "macroFilePath") return s.macroFilePath(arg(a, 0));
    if (op == "expand") return s.expand(arg(a, 0), arg(a, 1));
    if (op == "checkPreview") return s.checkPreview(arg(a, 0), arg(a, 1));
    if (op == "frameJson") return s.frameJson(arg(a, 0));
    if (op == "save") return s.save(arg(a, 0));
    if (op == "exportFrame") return s.exportFrame(arg(a, 0), arg(a, 1), arg(a, 2), arg(a, 3));
    if (op == "transportReply") return s.transportReply();
    if (op == "setTransport") return s.setTransport(arg(a, 0));
    if (op == "resolveDiskChange") return s.resolveDiskChange(arg(a, 0));
    if (op == "resolveDraft") return s.resolveDraft(arg(a, 0));
    return StudioReply::error(500, "the evaluation worker does not know the call \"" + op + "\"");
}

// The calls after which the server shows a new frame.
const std::set<std::string> kChanges = {"setInput",   "setDocument", "changeDocument", "addPatch",     "changePatch",
                                        "removePatch", "addWire",    "removeWire",   "setOutputs",
                                        "setPlaces",   "setPublishedInputs", "save",       "setTransport", "resolveDiskChange", "resolveDraft",
                                        "reload",      "group",      "expand",       "setMacroInput",
                                        "addComment",  "changeComment", "removeComment", "renameMacroPort"};

}  // namespace

// The worker's life: loads the server's bundles, makes the session from the
// source or the last snapshot, then answers each call with a header (status,
// content type, revision, transport; the snapshot, state and watched files
// whenever the revision moved) and a body. The server times each call and
// stops a worker that hangs.
void runEvaluationWorker(WorkerProcess::Channel& channel, const std::string& setupBytes) {
    // Interrupts are the server's to take; it ends the worker.
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGTERM, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    std::unique_ptr<StudioSession> session;
    std::optional<PatchRegistry> registry;
    try {
        const Json setup = jsonOfCbor(setupBytes);
        std::vector<fs::path> bundles;
        for (const Json& file : setup.at("bundles")) bundles.emplace_back(file.get<std::string>());
        // The server gave the bundles' warnings already.
        registry.emplace(PatchRegistry::load(bundles, [](const std::string&) {}));
        // startWorker sends either a snapshot or the three members of a source, so the snapshot's
        // presence alone decides how the session is made.
        if (setup.contains("snapshot")) {
            session = StudioSession::resumed(*registry, setup["snapshot"]);
        } else {
            StudioSource source;
            source.file = setup.at("file").get<std::string>();
            source.document = setup.at("document");
            source.folder = setup.at("folder").get<std::string>();
            session = std::make_unique<StudioSession>(*registry, std::move(source));
        }
    } catch (const UsageError& e) {
        // Sent in place of the "ready" header. The kind travels beside the text so that the server
        // can raise a usage error as a usage error in its own process.
        channel.send(cborOf(Json{{"fail", "usage"}, {"m", e.what()}}));
        return;
    } catch (const std::exception& e) {
        channel.send(cborOf(Json{{"fail", "evaluation"}, {"m", e.what()}}));
        return;
    }
    StudioSession& s = *session;
    // Empty until the first header, so the revision tests in header() hold then and the first one
    // carries both state and snapshot.
    std::optional<std::uint64_t> sentRevision;
    std::vector<std::string> sentWarnings;
    // The state goes with every answer but a frame's that changed neither
    // the revision nor the frame's warnings.
    auto header = [&](Json h, bool full, bool frame) {
        h["rev"] = s.revision();
        h["n"] = s.framesMade();
        h["tr"] = transportJson(s.transport());
        // This test must come before the snapshot's below, which sets sentRevision: the other way
        // round, a frame's header that brings a new revision would leave the state out.
        if (!frame || sentRevision != s.revision() || sentWarnings != s.frameWarnings()) {
            h["state"] = s.stateMessage();
            sentWarnings = s.frameWarnings();
        }
        if (full || sentRevision != s.revision()) {
            h["snap"] = s.snapshot();
            Json watched = Json::array();
            for (const fs::path& f : s.watchedFiles()) watched.push_back(f.string());
            h["watch"] = std::move(watched);
            sentRevision = s.revision();
        }
        return cborOf(h);
    };
    // The frames, base first and one per preview, go as one body; "fs"
    // gives their sizes when there is more than one.
    auto frame = [&](double time, const std::vector<PreviewPort>& previews) {
        // The frames are made before their header is built, as the header reports the frame count,
        // warnings and revision as they stand after the evaluation.
        std::vector<std::string> made = s.frames(time, previews);
        Json h = {{"st", 200}};
        std::string bytes;
        // Two frames of 1000 and 200 bytes give "fs" [1000, 200] and a body of 1200 bytes, which
        // framesOf cuts apart again.
        if (made.size() > 1) {
            Json sizes = Json::array();
            for (const std::string& f : made) sizes.push_back(f.size());
            h["fs"] = std::move(sizes);
        }
        for (std::string& f : made) bytes += f;
        channel.send(header(std::move(h), false, true));
        channel.send(bytes);
    };
    // Carries the first snapshot before any call is taken, so a crash in the very first call
    // already has something to resume from.
    channel.send(header(Json{{"ready", true}}, true, false));
    while (const auto message = channel.receive()) {
        const Json request = jsonOfCbor(*message);
        const std::string op = request.at("op").get<std::string>();
        // The server's transport is put into the session before each call, and the header sends
        // back what the call made of it.
        s.transport() = transportFrom(request.at("tr"));
        const std::vector<PreviewPort> previews = previewsFrom(request);
        if (op == "frame") {
            frame(request.at("time").get<double>(), previews);
            continue;
        }
        const auto args = request.at("a").get<std::vector<std::string>>();
        StudioReply reply;
        try {
            // An exception costs only this call: it becomes a 500 reply and the session goes on,
            // whereas a crash ends the process.
            reply = dispatch(s, op, args);
        } catch (const std::exception& e) {
            reply = StudioReply::error(500, e.what());
        }
        // The server shows the frame after every change it accepts: it is
        // made at once and sent after the answer, saving a round trip. The
        // answer goes first, so that a crash in the frame loses no edit.
        const bool frameFollows = reply.status < 400 && kChanges.count(op) > 0;
        // These calls send the snapshot and the watched files even when the revision has not
        // moved.
        const bool full = op == "save" || op == "reload" || op == "resolveDiskChange" || op == "resolveDraft";
        Json h = {{"st", reply.status}, {"ct", reply.contentType}, {"d", reply.disposition}, {"f", frameFollows}};
        channel.send(header(std::move(h), full, false));
        channel.send(reply.body);
        if (frameFollows) frame(s.transport().time, previews);
        returnFreeMemory();  // a smaller document after a large one
    }
}

namespace {

// --- in the server ---------------------------------------------------------------

// What a report says, as fields: `patch "bad" (Fault Segfault) crashed in
// execute at time 0 with SIGSEGV (segmentation fault)`.
Json crashFacts(const std::string& report, const Json& document) {
    // All facts but the message start as null, and each return below hands over what has been
    // found so far, so a report in another form still gives its message.
    Json facts = {{"message", report}, {"patch", nullptr}, {"class", nullptr}, {"method", nullptr},
                  {"signal", nullptr}, {"time", nullptr},  {"inputs", nullptr}};
    if (!document.is_object() || !document.contains("patches") || !document["patches"].is_object()) return facts;
    std::string name;
    // The longest matching name wins, since a name may itself hold a quote: with patches a and a"
    // b, the report patch "a" b" crashed in ... begins like both, and the second is meant.
    for (const auto& [patch, value] : document["patches"].items())
        if (report.starts_with("patch \"" + patch + "\"") && patch.size() >= name.size()) name = patch;
    if (name.empty() && !report.starts_with("patch \"\"")) return facts;
    const Json& patch = document["patches"][name];
    facts["patch"] = name;
    if (patch.is_object() && patch.contains("class")) facts["class"] = patch["class"];
    facts["inputs"] = patch.is_object() && patch.contains("inputs") ? patch["inputs"] : Json::object();
    std::size_t at = 0;
    for (const char* verb : {" crashed in ", " ended the process in ", " hung in "}) {
        // The 8 covers the opening word, the space and both quotes: for "bad" the search starts at
        // 11, just after the closing quote, so a verb inside the patch's own name is not taken for
        // the report's.
        const std::size_t found = report.find(verb, 8 + name.size());
        if (found != std::string::npos) {
            at = found + std::strlen(verb);
            break;
        }
    }
    // 0 can stand for "no verb found", as a match always lies beyond the quoted name.
    if (at == 0) return facts;
    const std::size_t methodEnd = report.find_first_of(" :", at);
    facts["method"] = report.substr(at, methodEnd - at);
    if (const std::size_t t = report.find(" at time ", at); t != std::string::npos) {
        // 9 is the length of " at time ". The time stays text: "at time 0 with SIGSEGV" gives "0".
        const std::size_t start = t + 9, end = report.find_first_of(" :", start);
        facts["time"] = report.substr(start, end - start);
    }
    if (const std::size_t w = report.find(" with SIG", at); w != std::string::npos) {
        // Only the 6 characters of " with " are skipped, so the fact keeps its prefix, as in
        // "SIGSEGV".
        const std::size_t start = w + 6, end = report.find(' ', start);
        facts["signal"] = report.substr(start, end - start);
    }
    return facts;
}

}  // namespace

// A limit of zero or less becomes 10 seconds. A first start that fails throws, as there is no
// session to fall back on; a later one is answered with a 500 by ask().
EvaluationWorker::EvaluationWorker(const PatchRegistry& registry, StudioSource source, double hangSeconds)
    : registry_(registry), hangSeconds_(hangSeconds > 0 ? hangSeconds : 10), source_(std::move(source)) {
    if (auto failure = startWorker()) {
        if (failure->usage) throw UsageError(failure->message);
        throw EvaluationError(failure->message);
    }
}

EvaluationWorker::~EvaluationWorker() = default;

int EvaluationWorker::workerPid() const noexcept { return worker_ && worker_->running() ? worker_->pid() : -1; }

// Starts from the source until one worker has reported ready, and from the last snapshot after
// that. Gives back nothing on success; on failure worker_ is not left running and the caller
// decides whether to throw or to answer.
std::optional<EvaluationWorker::Failure> EvaluationWorker::startWorker() {
    Json bundles = Json::array();
    for (const LoadedBundle& b : registry_.bundles()) bundles.push_back(b.path.string());
    Json setup = {{"bundles", std::move(bundles)}};
    if (source_) {
        setup["file"] = source_->file.string();
        setup["document"] = source_->document;
        setup["folder"] = source_->folder.string();
    } else {
        // Goes on where the last worker stood, at a revision the page has not seen.
        Json snapshot = snapshot_;
        snapshot["revision"] = revision() + 1;
        // The snapshot may be older than the transport: it comes when the revision moves or on a
        // full answer, while each header refreshes transport_.
        snapshot["transport"] = transportJson(transport_);
        setup["snapshot"] = std::move(snapshot);
    }
    try {
        worker_ = std::make_unique<WorkerProcess>(ownProgram(), "studio", cborOf(setup));
    } catch (const HostError& e) {
        return Failure{false, e.what()};
    }
    // Starting takes loading the bundles as well: a little longer.
    const auto first = worker_->receive(hangSeconds_ + 5);
    if (!first) {
        // No first message in time counts as a crash: died() takes the worker's ending as the
        // report and sets crashMessage_, returned here.
        died();
        return Failure{false, crashMessage_};
    }
    const Json header = jsonOfCbor(*first);
    if (header.contains("fail")) {
        worker_.reset();
        // A snapshot that no longer builds (an @file gone) waits as a crash does.
        ++crashesInARow_;
        lastCrash_ = Clock::now();
        return Failure{header["fail"] == "usage", header.value("m", std::string())};
    }
    // Dropped only once the worker is ready, so that later starts resume from the snapshot with
    // its edits and not from the source. The extra revisions can go back to 0 because a resumed
    // worker was started past them.
    source_.reset();
    extraRevisions_ = 0;
    take(header);
    return std::nullopt;
}

bool EvaluationWorker::ensureWorker(std::string& why) {
    if (worker_ && worker_->running()) return true;
    worker_.reset();
    if (crashesInARow_ > 0) {
        // The wait doubles with each crash in a row: 0.1 s after the first, 0.2 after the second,
        // 1.6 after the fifth, and 2 from the sixth on. It counts from the last crash, so a call
        // that comes later than that does not sleep at all.
        const double wait = std::min(0.1 * std::pow(2.0, crashesInARow_ - 1), 2.0);
        std::this_thread::sleep_until(lastCrash_ + std::chrono::duration_cast<Clock::duration>(
                                                       std::chrono::duration<double>(wait)));
    }
    if (auto failure = startWorker()) {
        why = failure->message;
        return false;
    }
    return true;
}

// Brings the server's copy up to date from a header. State and snapshot are replaced only when the
// header has them, since a frame's header often leaves them out.
void EvaluationWorker::take(const Json& header) {
    workerRevision_ = header.at("rev").get<std::uint64_t>();
    transport_ = transportFrom(header.at("tr"));
    if (header.contains("state")) {
        state_ = header["state"].get<std::string>();
        // Remembers which transport the state text was written with, so that stateMessage can tell
        // when the text has fallen behind.
        stateTransport_ = transport_;
        ++statesTaken_;
    }
    if (header.contains("snap")) {
        snapshot_ = header["snap"];
        watched_.clear();
        for (const Json& f : header.at("watch")) watched_.emplace_back(f.get<std::string>());
    }
    // The count comes with each header, the snapshot does not. Writing it last keeps it current in
    // the snapshot and stops a new snapshot from overwriting it.
    snapshot_["frames"] = header.at("n");
}

std::optional<EvaluationWorker::Answer> EvaluationWorker::exchange(std::string_view op,
                                                                   std::vector<std::string_view> args,
                                                                   std::optional<double> time) {
    // The kept frame belongs to the state before this request, which may change the document, so
    // it goes whether or not the call succeeds.
    pendingFrame_.reset();
    Json request = {{"op", op}, {"tr", transportJson(transport_)}};
    if (!previews_.empty()) request["pv"] = previewsJson(previews_);
    Json a = Json::array();
    for (std::string_view s : args) a.push_back(std::string(s));
    request["a"] = std::move(a);
    if (time) request["time"] = *time;
    if (!worker_->send(cborOf(request))) {
        died();
        return std::nullopt;
    }
    // An export makes many frames in one call: it has longer.
    const double limit = op == "exportFrame" ? std::max(hangSeconds_, 300.0) : hangSeconds_;
    // Reads one header and its body. The header is taken over only when the body has come too, so
    // a worker that dies between them leaves the last complete state. On failure died() has
    // already dropped worker_, which must not be used after that.
    auto receive = [&]() -> std::optional<std::pair<Json, std::string>> {
        const auto header = worker_->receive(limit);
        const auto body = header ? worker_->receive(limit) : std::nullopt;
        if (!body) {
            died();
            return std::nullopt;
        }
        std::pair<Json, std::string> got{jsonOfCbor(*header), std::move(*body)};
        take(got.first);
        return got;
    };
    auto got = receive();
    if (!got) return std::nullopt;
    const Json& h = got->first;
    Answer answer;
    // A frame's header has no content type or disposition, hence the fallbacks.
    answer.reply.status = h.value("st", 200);
    answer.reply.contentType = h.value("ct", std::string("application/json"));
    answer.reply.disposition = h.value("d", std::string());
    if (op == "frame")
        answer.frames = framesOf(h, std::move(got->second));
    else
        answer.reply.body = std::move(got->second);
    // The frame made after a change, kept for the publish that follows it.
    // Should the worker crash making it, the answer stands and frame() finds no worker.
    if (h.value("f", false))
        if (auto frame = receive()) pendingFrame_ = PendingFrame{transport_.time, previews_, framesOf(frame->first, std::move(frame->second))};
    return answer;
}

// Needs a worker in worker_, whose ending must be read before it is dropped. The crash facts come
// from the last snapshot, so an edit whose answer never arrived is not among the inputs shown. The
// extra revision makes the crash visible as a change though no worker is there to count one.
void EvaluationWorker::died() {
    std::string report = worker_->ending();
    if (!worker_->failed()) report = "the evaluation worker " + report;
    worker_.reset();
    crashMessage_ = report;
    crash_ = crashFacts(report, snapshot_.is_object() ? snapshot_.value("document", Json()) : Json());
    ++extraRevisions_;
    ++crashesInARow_;
    lastCrash_ = Clock::now();
}

// An answer from a worker started after a crash: its own state tells the truth again.
void EvaluationWorker::cleared() {
    // Without a crash nothing happens, so good frames do not move the revision; with one, its
    // going is a change the pages must see.
    if (crash_.is_null()) return;
    crash_ = nullptr;
    crashMessage_.clear();
    ++extraRevisions_;
}

// Starts a worker if none runs, then makes the call once. A call that crashes the worker is not
// repeated: it gets the crash report as a 500, and the next call starts a new worker.
StudioReply EvaluationWorker::ask(std::string_view op, std::vector<std::string_view> args) {
    std::string why;
    if (!ensureWorker(why)) return StudioReply::error(500, why);
    auto answer = exchange(op, std::move(args));
    if (!answer) return StudioReply::error(500, crashMessage_);
    return std::move(answer->reply);
}

StudioReply EvaluationWorker::composition() { return ask("composition"); }
StudioReply EvaluationWorker::setInput(std::string_view patch, std::string_view port, std::string_view body,
                                       std::string_view macro) {
    // The order here is the order dispatch reads by index. An empty macro is sent all the same,
    // keeping the positions fixed; this holds for the forwarding methods below too.
    return ask("setInput", {patch, port, body, macro});
}
StudioReply EvaluationWorker::classes() { return ask("classes"); }
StudioReply EvaluationWorker::document() { return ask("document"); }
StudioReply EvaluationWorker::setDocument(std::string_view body) { return ask("setDocument", {body}); }
StudioReply EvaluationWorker::addPatch(std::string_view body, std::string_view macro) {
    return ask("addPatch", {body, macro});
}
StudioReply EvaluationWorker::group(std::string_view body, std::string_view macro) {
    return ask("group", {body, macro});
}
StudioReply EvaluationWorker::setMacroInput(std::string_view macro, std::string_view patch, std::string_view port,
                                            std::string_view body) {
    return ask("setMacroInput", {macro, patch, port, body});
}
StudioReply EvaluationWorker::renameMacroPort(std::string_view macro, std::string_view port, std::string_view body) {
    return ask("renameMacroPort", {macro, port, body});
}
StudioReply EvaluationWorker::macroFilePath(std::string_view file) { return ask("macroFilePath", {file}); }
StudioReply EvaluationWorker::macroInside(std::string_view macro, std::string_view file) {
    return ask("macroInside", {macro, file});
}
StudioReply EvaluationWorker::expand(std::string_view body, std::string_view macro) {
    return ask("expand", {body, macro});
}
StudioReply EvaluationWorker::changePatch(std::string_view patch, std::string_view body, std::string_view macro) {
    return ask("changePatch", {patch, body, macro});
}
StudioReply EvaluationWorker::removePatch(std::string_view patch, std::string_view macro) {
    return ask("removePatch", {patch, macro});
}
StudioReply EvaluationWorker::addWire(std::string_view body, std::string_view macro) {
    return ask("addWire", {body, macro});
}
StudioReply EvaluationWorker::removeWire(std::string_view body, std::string_view macro) {
    return ask("removeWire", {body, macro});
}
StudioReply EvaluationWorker::setOutputs(std::string_view body, std::string_view macro) {
    return ask("setOutputs", {body, macro});
}
StudioReply EvaluationWorker::setPlaces(std::string_view body, std::string_view macro) {
    return ask("setPlaces", {body, macro});
}
StudioReply EvaluationWorker::addComment(std::string_view body) { return ask("addComment", {body}); }
StudioReply EvaluationWorker::changeComment(std::string_view comment, std::string_view body) {
    return ask("changeComment", {comment, body});
}
StudioReply EvaluationWorker::removeComment(std::string_view comment) { return ask("removeComment", {comment}); }
StudioReply EvaluationWorker::setPublishedInputs(std::string_view body, std::string_view macro) {
    return ask("setPublishedInputs", {body, macro});
}
StudioReply EvaluationWorker::changeDocument(std::string_view body) { return ask("changeDocument", {body}); }
StudioReply EvaluationWorker::save(std::string_view body) { return ask("save", {body}); }
StudioReply EvaluationWorker::exportFrame(std::string_view format, std::string_view output, std::string_view view,
                                          std::string_view timeText) {
    return ask("exportFrame", {format, output, view, timeText});
}
StudioReply EvaluationWorker::transportReply() { return ask("transportReply"); }
StudioReply EvaluationWorker::setTransport(std::string_view body) { return ask("setTransport", {body}); }
StudioReply EvaluationWorker::resolveDiskChange(std::string_view body) { return ask("resolveDiskChange", {body}); }
StudioReply EvaluationWorker::resolveDraft(std::string_view body) { return ask("resolveDraft", {body}); }
void EvaluationWorker::reload() { (void)ask("reload"); }

StudioReply EvaluationWorker::frameJson(std::string_view timeText) {
    StudioReply r = ask("frameJson", {timeText});
    // ask() leaves no running worker when the start or the call failed, and the crash must then
    // stay on show. The row of crashes ends only with status 200, so a document that keeps
    // crashing keeps its growing wait.
    if (worker_ && worker_->running()) {
        cleared();
        if (r.status == 200) crashesInARow_ = 0;
    }
    return r;
}

std::vector<std::string> EvaluationWorker::framesOf(const Json& header, std::string body) {
    std::vector<std::string> frames;
    if (!header.contains("fs")) {
        // Without "fs" the whole body is the one frame, and an empty body means no frame, not a
        // frame of no bytes.
        if (!body.empty()) frames.push_back(std::move(body));
        return frames;
    }
    std::size_t at = 0;
    for (const Json& size : header["fs"]) {
        const std::size_t n = size.get<std::size_t>();
        // at never passes the body's size, so the subtraction cannot wrap, as at + n could with a
        // huge n. With 1200 bytes and sizes 1000 and 300, the second is more than the 200 left,
        // and only the first frame is given.
        if (n > body.size() - at) break;
        frames.push_back(body.substr(at, n));
        at += n;
    }
    return frames;
}

std::vector<std::string> EvaluationWorker::frames(double time) {
    std::vector<std::string> made;
    // The frame sent along with a change serves once, and only for exactly the same time and
    // previews; otherwise a new one is asked for, and exchange() drops the kept one.
    if (pendingFrame_ && pendingFrame_->time == time && pendingFrame_->previews == previews_) {
        made = std::move(pendingFrame_->frames);
        pendingFrame_.reset();
    } else {
        // A stream's frame does not start a worker: after a crash the last
        // good frame stays until a call starts one.
        if (!worker_ || !worker_->running()) return {};
        auto answer = exchange("frame", {}, time);
        if (!answer) return {};
        made = std::move(answer->frames);
    }
    cleared();
    // An answer with no frames in it does not end the row of crashes, so the wait before the next
    // start does not shrink.
    if (!made.empty()) crashesInARow_ = 0;
    return made;
}

StudioReply EvaluationWorker::checkPreview(std::string_view patch, std::string_view port) {
    return ask("checkPreview", {patch, port});
}

std::string EvaluationWorker::stateMessage() {
    const Transport& t = transport_;
    const Transport& s = stateTransport_;
    const bool sameTransport = t.playing == s.playing && t.time == s.time && t.fps == s.fps &&
                               t.loopStart == s.loopStart && t.loopEnd == s.loopEnd;
    // The worker's text goes out untouched while the server has nothing to add. It falls behind
    // when a frame's header brings a new transport without a state, or when a crash, or the
    // clearing of one, has added a revision.
    if (extraRevisions_ == 0 && crash_.is_null() && sameTransport) return state_;
    // The worker's last state, brought up to date.
    Json j = Json::parse(state_);
    j["revision"] = revision();
    j["transport"] = transportJson(transport_);
    if (!crash_.is_null()) {
        // The worker that wrote the state died before it could report this, so the server puts the
        // crash into the message itself.
        j["evalError"] = crashMessage_;
        j["crash"] = crash_;
    }
    // The crash report may hold bytes that are not UTF-8; with the default handler dump would
    // throw on them, here they are replaced.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace quor
