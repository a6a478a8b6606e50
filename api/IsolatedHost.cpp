/*
 * Runs patch and composition calls in a worker process and brings their results back, as CBOR
 * messages. In the worker, a loop turns each request into a call on an object kept by id and
 * answers with one header, followed by a payload message when the request asked for one. In the
 * caller, each object's calls go through IsolatedHost::call, which starts a worker when none runs,
 * replays the object's log if that worker does not hold it yet, and then exchanges the request.
 * Replies carry no id, so they are matched to requests by order alone, and both sides must send
 * and read exactly the same number of messages.
 */
#include "api/IsolatedHost.h"

#include <cstring>
#include <map>
#include <new>
#include <stdexcept>

#include "api/EmbeddedComposition.h"
#include "api/EmbeddedPatch.h"
#include "api/OutputRows.h"
#include "host/core/HostError.h"
#include "host/output/Writers.h"
#include "platform/NSException.h"
#include "platform/NSNumber.h"

namespace quor::api {

namespace {

// The reply to one request, as the parent raises it: kind "ok", "usage",
// "evaluation", "memory" or "internal", with the message.
Json failure(const char* kind, const std::string& message) { return Json{{"k", kind}, {"m", message}}; }

// The worker's side: the objects by id, and one reply per request.
class Server {
public:
    // Keeps a reference, so the registry must outlive the server and the objects made from it.
    explicit Server(const PatchRegistry& registry) : registry_(registry) {}

    // Ends when receive gives no message. An error raised by handle becomes a reply, so one
    // refused request does not end the worker or the other objects in it.
    void serve(WorkerProcess::Channel& channel) {
        while (const auto message = channel.receive()) {
            const Json request = jsonOfCbor(*message);
            std::vector<std::string> warnings;
            std::string payload;
            Json reply;
            try {
                reply = handle(request, warnings, payload);
                reply["k"] = "ok";
            } catch (const UsageError& e) {
                reply = failure("usage", e.what());
            } catch (const EvaluationError& e) {
                reply = failure("evaluation", e.what());
            } catch (const NSException& e) {
                // A platform exception travels as an evaluation error, so the caller raises
                // EvaluationError for both.
                reply = failure("evaluation", e.what());
            } catch (const std::bad_alloc&) {
                // Stands before the std::exception handler, which would otherwise take
                // std::bad_alloc as well and report it as "internal".
                reply = failure("memory", "out of memory");
            } catch (const std::exception& e) {
                reply = failure("internal", e.what());
            } catch (...) {
                reply = failure("internal", "unknown error");
            }
            // Set after the handlers, which replace the whole reply, so warnings gathered before a
            // failure still reach the caller.
            reply["w"] = warnings;
            channel.send(cborOf(reply));
            // Sent after a failure too, then empty: the caller reads a second message whenever it
            // asked for one, and would otherwise take the next reply's header for it.
            if (request.value("payload", false)) channel.send(payload);
        }
    }

private:
    // Answers the fields particular to the request; serve adds the kind and the warnings. Requests
    // with nothing to tell answer an empty object.
    Json handle(const Json& r, std::vector<std::string>& warnings, std::string& payload) {
        const std::string op = r.value("op", std::string());
        const std::uint64_t id = r.value("id", std::uint64_t(0));
        if (op == "patch") {
            // The right side is evaluated first, so a patch that cannot be made leaves no null
            // entry under its id.
            patches_[id] = std::make_unique<EmbeddedPatch>(registry_.get(r.at("name").get<std::string>()));
            return Json::object();
        }
        if (op == "composition") {
            std::unique_ptr<EmbeddedComposition> c =
                r.contains("file") ? EmbeddedComposition::fromFile(r["file"].get<std::string>(), registry_,
                                                                   warnings)
                                   : EmbeddedComposition::fromText(r.at("text").get<std::string>(),
                                                                   r.at("source").get<std::string>(),
                                                                   registry_, warnings);
            // The names are read before c is moved into the map, after which c is null.
            Json names = Json::array();
            for (const CompositionPort& p : c->composition().outputs) names.push_back(p.text);
            compositions_[id] = std::move(c);
            return Json{{"outputs", names}};
        }
        if (op == "release") {
            // One counter in the host numbers patches and compositions alike, so an id is in one
            // map at most. Erasing an absent id does nothing, which covers an object whose
            // creation was refused.
            patches_.erase(id);
            compositions_.erase(id);
            return Json::object();
        }
        if (op == "patch.texts") {
            patch(id).assignTexts(r.at("texts").get<std::vector<std::string>>(), warnings);
        } else if (op == "patch.set") {
            patch(id).assign(r.at("port").get<std::string>(), r.at("value"), warnings);
        } else if (op == "patch.evaluate") {
            patch(id).evaluate(r.at("time").get<double>(), warnings);
        } else if (op == "patch.output") {
            return output(patch(id).output(), payload);
        } else if (op == "composition.set") {
            composition(id).set(r.at("port").get<std::string>(), r.at("value"), warnings);
        } else if (op == "composition.evaluate") {
            composition(id).evaluate(r.at("time").get<double>(), warnings);
        } else if (op == "composition.output") {
            EmbeddedComposition& c = composition(id);
            const std::size_t k = r.at("output").get<std::size_t>();
            const auto outputs = c.outputs();
            // Counted from 0: with 2 outputs, 0 and 1 are accepted and 2 is refused.
            if (k >= outputs.size())
                throw UsageError("output " + std::to_string(k) + " is out of range; the composition has " +
                                 std::to_string(outputs.size()) + " outputs");
            return output(outputs[k].value, payload);
        } else {
            throw std::runtime_error("the worker does not know the request \"" + op + "\"");
        }
        return Json::object();
    }

    // The output's JSON in the reply, its rows (raw doubles) as the payload.
    Json output(const NSObject* value, std::string& payload) {
        if (value == nullptr) throw UsageError("nothing evaluated yet");
        std::string json;
        appendJson(json, value, 0);
        Json reply{{"json", json}};
        // Left out for structures, which outputFrom then reads as scalar 0.
        if (const auto* n = as<NSNumber>(value)) reply["s"] = n->kind() == NSNumber::Kind::UnsignedInteger ? "i" : "n";
        std::string whyNot;
        if (const auto rows = outputRows(value, &whyNot)) {
            reply["rows"] = Json::array({rows->count, rows->width});
            // The doubles' own bytes, so no bit is lost in formatting: 3 rows of width 4 make 3 *
            // 4 * 8 = 96 bytes.
            payload.assign(reinterpret_cast<const char*>(rows->values), rows->count * rows->width * sizeof(double));
        } else {
            reply["why"] = whyNot;
        }
        return reply;
    }

    // An unknown id is answered as "internal", which the caller raises as std::runtime_error
    // rather than as a fault in its input.
    EmbeddedPatch& patch(std::uint64_t id) {
        auto it = patches_.find(id);
        if (it == patches_.end()) throw std::runtime_error("the worker has no patch " + std::to_string(id));
        return *it->second;
    }
    EmbeddedComposition& composition(std::uint64_t id) {
        auto it = compositions_.find(id);
        if (it == compositions_.end()) throw std::runtime_error("the worker has no composition " + std::to_string(id));
        return *it->second;
    }

    const PatchRegistry& registry_;
    std::map<std::uint64_t, std::unique_ptr<EmbeddedPatch>> patches_;
    std::map<std::uint64_t, std::unique_ptr<EmbeddedComposition>> compositions_;
};

// The reverse of the handlers in Server::serve. "internal" and any kind not listed end as
// std::runtime_error; std::bad_alloc takes no message, so that one is dropped.
[[noreturn]] void raise(const Json& reply) {
    const std::string kind = reply.value("k", std::string());
    const std::string message = reply.value("m", std::string());
    if (kind == "usage") throw UsageError(message);
    if (kind == "evaluation") throw EvaluationError(message);
    if (kind == "memory") throw std::bad_alloc();
    throw std::runtime_error(message);
}

IsolatedOutput outputFrom(const IsolatedHost::Reply& reply) {
    IsolatedOutput out;
    out.json = reply.header.at("json").get<std::string>();
    out.whyNotRows = reply.header.value("why", std::string());
    const std::string scalar = reply.header.value("s", std::string());
    out.scalar = scalar.empty() ? 0 : scalar[0];
    if (reply.header.contains("rows")) {
        out.hasRows = true;
        out.count = reply.header["rows"][0].get<std::size_t>();
        out.width = reply.header["rows"][1].get<std::size_t>();
        // Checked before the copy below, which takes its length from the payload but its room from
        // the header: a count of 3 and a width of 4 require exactly 96 bytes.
        if (reply.payload.size() != out.count * out.width * sizeof(double))
            throw std::runtime_error("the worker sent rows of the wrong size");
        out.rows.resize(out.count * out.width);
        // With no rows, data() may be null, which memcpy must not be given even for zero bytes.
        if (!out.rows.empty()) std::memcpy(out.rows.data(), reply.payload.data(), reply.payload.size());
    }
    return out;
}

}  // namespace

// setup is the CBOR object with the "bundles" paths that IsolatedHost::call writes when it starts
// the worker.
void runIsolatedWorker(WorkerProcess::Channel& channel, const std::string& setup) {
    // The same bundle files as the host, in the same order; their warnings
    // were the host's to give.
    const Json given = jsonOfCbor(setup);
    std::vector<std::filesystem::path> bundles;
    for (const Json& file : given.at("bundles")) bundles.emplace_back(file.get<std::string>());
    const PatchRegistry registry = PatchRegistry::load(bundles, [](const std::string&) {});
    // The server is a temporary, destroyed at the end of this statement, so its patches and
    // compositions go before the registry they came from.
    Server(registry).serve(channel);
}

IsolatedHost::IsolatedHost(const EmbeddedHost& host) : host_(host) {}

IsolatedHost::~IsolatedHost() = default;

// A worker that has ended stays in worker_ until the next call replaces it, hence the test of
// running().
int IsolatedHost::workerPid() const noexcept { return worker_ && worker_->running() ? worker_->pid() : -1; }

// generation is the caller's record of the worker its object lives in, and is brought up to date
// here. The log is only read; IsolatedObject::call adds to it afterwards.
IsolatedHost::Reply IsolatedHost::call(std::uint64_t id, std::vector<Json>& log, std::uint64_t& generation,
                                       Json request, bool payload, std::vector<std::string>* warnings) {
    if (!worker_ || !worker_->running()) {
        Json bundles = Json::array();
        for (const LoadedBundle& b : host_.registry().bundles()) bundles.push_back(b.path.string());
        worker_ = std::make_unique<WorkerProcess>(host_.workerProgram(), "isolated", cborOf(Json{{"bundles", bundles}}));
        // Makes every object's recorded generation stale at once. If objects A and B live in
        // worker 1 and it dies, a call on A starts worker 2 and replays A alone; B stays at 1
        // until its own next call.
        ++generation_;
    }
    // Nullopt means that the worker took no request or gave no answer. The id is added here, as
    // logged requests are kept without it.
    auto exchange = [&](const Json& r, bool wantPayload) -> std::optional<Reply> {
        Json sent = r;
        sent["id"] = id;
        if (wantPayload) sent["payload"] = true;
        if (!worker_->send(cborOf(sent))) return std::nullopt;
        auto header = worker_->receive(timeLimit_, interrupted_);
        if (!header) return std::nullopt;
        Reply reply{jsonOfCbor(*header), {}};
        if (wantPayload) {
            auto body = worker_->receive(timeLimit_, interrupted_);
            if (!body) return std::nullopt;
            reply.payload = std::move(*body);
        }
        return reply;
    };
    // Interruption is tested first, because it too stops the worker and would otherwise be
    // reported as a failed evaluation. That case is thrown from here; the other is returned for
    // the caller to throw.
    auto died = [&]() -> EvaluationError {
        if (worker_->interrupted()) throw CallInterrupted("the call was interrupted; the worker starts afresh");
        std::string ending = worker_->ending();
        if (!worker_->failed()) ending = "the worker process " + ending;
        return EvaluationError(ending + "; it starts afresh on the next call");
    };
    // A new worker first makes the object again, from the calls that made it.
    if (generation != generation_) {
        // Only a refusal of the first request, the one that made the object, is raised. Later ones
        // may be refused again just as they were the first time, which is expected. Warnings are
        // passed over, having been given when the calls were first made. For a new object the log
        // is empty and nothing is sent.
        for (const Json& r : log) {
            const auto reply = exchange(r, false);
            if (!reply) throw died();
            if (reply->header.value("k", std::string()) != "ok" && &r == &log.front()) raise(reply->header);
        }
        // Set only after the whole log went through, so a replay that was cut short begins again
        // from the first request on the next call.
        generation = generation_;
    }
    auto reply = exchange(request, payload);
    if (!reply) throw died();
    // Handed over before an error is raised, so a failing call still gives its warnings.
    if (warnings != nullptr)
        for (const auto& w : reply->header.value("w", Json::array())) warnings->push_back(w.get<std::string>());
    if (reply->header.value("k", std::string()) != "ok") raise(reply->header);
    return std::move(*reply);
}

void IsolatedHost::release(std::uint64_t id, std::uint64_t generation) {
    // An object of another generation is not in this worker: it went with an earlier one, or was
    // never made. No worker is started just to release something.
    if (!worker_ || !worker_->running() || generation != generation_) return;
    // The reply is read so that replies stay in step with requests.
    if (worker_->send(cborOf(Json{{"op", "release"}, {"id", id}}))) (void)worker_->receive(timeLimit_);
}

// Runs also when a derived constructor throws, since the base is complete by then, so a refused
// creation is released like any other object.
IsolatedObject::~IsolatedObject() { host_.release(id_, generation_); }

IsolatedHost::Reply IsolatedObject::call(Json request, bool payload, std::vector<std::string>* warnings,
                                         bool logged) {
    // The request is passed as a copy, so that it can be moved into the log afterwards. Logging
    // comes after success: a request that raised is not replayed, and one that is replayed is not
    // also sent as the new request.
    IsolatedHost::Reply reply = host_.call(id_, log_, generation_, request, payload, warnings);
    if (logged) log_.push_back(std::move(request));
    return reply;
}

IsolatedPatch::IsolatedPatch(IsolatedHost& host, const std::string& name) : IsolatedObject(host) {
    // Logged first, so it is the log's front, which IsolatedHost::call relies on as the request
    // that makes the object.
    call(Json{{"op", "patch"}, {"name", name}}, false, nullptr, true);
}

IsolatedPatch::~IsolatedPatch() = default;

// Leaves call's own logging off and adds the request itself on both paths, so it is logged once
// whether the call returns or throws.
void IsolatedPatch::loggedAnyway(Json request, std::vector<std::string>& warnings) {
    try {
        call(request, false, &warnings);
    } catch (...) {
        log_.push_back(std::move(request));
        throw;
    }
    log_.push_back(std::move(request));
}

void IsolatedPatch::assignTexts(const std::vector<std::string>& assignments, std::vector<std::string>& warnings) {
    // Logged even when refused: a refused assignment may have set the ones
    // before it, and does the same again when replayed.
    loggedAnyway(Json{{"op", "patch.texts"}, {"texts", assignments}}, warnings);
}

void IsolatedPatch::assign(const std::string& port, const Json& value, std::vector<std::string>& warnings) {
    loggedAnyway(Json{{"op", "patch.set"}, {"port", port}, {"value", value}}, warnings);
}

void IsolatedPatch::evaluate(double time, std::vector<std::string>& warnings) {
    // Not logged, so a patch made again in a new worker has its inputs but no output, and output()
    // raises UsageError until the next evaluation.
    call(Json{{"op", "patch.evaluate"}, {"time", time}}, false, &warnings);
}

IsolatedOutput IsolatedPatch::output() { return outputFrom(call(Json{{"op", "patch.output"}}, true)); }

std::unique_ptr<IsolatedComposition> IsolatedComposition::fromFile(IsolatedHost& host,
                                                                   const std::filesystem::path& file,
                                                                   std::vector<std::string>& warnings) {
    // The constructor is private, so std::make_unique cannot reach it. If the call below throws,
    // the pointer destroys the object, which releases its id.
    std::unique_ptr<IsolatedComposition> c(new IsolatedComposition(host));
    const auto reply = c->call(Json{{"op", "composition"}, {"file", file.string()}}, false, &warnings, true);
    c->outputNames_ = reply.header.at("outputs").get<std::vector<std::string>>();
    return c;
}

std::unique_ptr<IsolatedComposition> IsolatedComposition::fromText(IsolatedHost& host, std::string_view text,
                                                                   const std::string& source,
                                                                   std::vector<std::string>& warnings) {
    std::unique_ptr<IsolatedComposition> c(new IsolatedComposition(host));
    const auto reply = c->call(Json{{"op", "composition"}, {"text", std::string(text)}, {"source", source}}, false,
                               &warnings, true);
    c->outputNames_ = reply.header.at("outputs").get<std::vector<std::string>>();
    return c;
}

IsolatedComposition::~IsolatedComposition() = default;

void IsolatedComposition::set(const std::string& patchPort, const Json& value, std::vector<std::string>& warnings) {
    // A refused set leaves the composition as it was: only accepted ones are replayed.
    call(Json{{"op", "composition.set"}, {"port", patchPort}, {"value", value}}, false, &warnings, true);
}

void IsolatedComposition::evaluate(double time, std::vector<std::string>& warnings) {
    // Not logged either: after a new worker starts, the inputs are back but the frame must be
    // evaluated again.
    call(Json{{"op", "composition.evaluate"}, {"time", time}}, false, &warnings);
}

IsolatedOutput IsolatedComposition::output(std::size_t k) {
    // The range of k is checked in the worker, whose refusal comes back as UsageError.
    return outputFrom(call(Json{{"op", "composition.output"}, {"output", k}}, true));
}

}  // namespace quor::api
