// The C API over the embedding classes: handles own them, every call runs
// under the evaluation lock and turns each exception into a status and the
// handle's message, so none crosses into C.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/EmbeddedComposition.h"
#include "api/EmbeddedHost.h"
#include "api/EmbeddedPatch.h"
#include "api/EvaluationLock.h"
#include "api/IsolatedHost.h"
#include "api/MacroPatch.h"
#include "api/OutputRows.h"
#include "api/quor/quor.h"
#include "host/core/FrameTimes.h"
#include "host/core/HostError.h"
#include "host/core/MacroExpansion.h"
#include "host/core/StructureConversion.h"
#include "host/output/Writers.h"
#include "platform/NSException.h"
#include "platform/NSNumber.h"
#include "platform/NSString.h"
#include "platform/NumberRows.h"

namespace {

using quor::Json;

// messageOf returns this constant in place of the handle's own message, which the owning thread
// may be changing at that moment.
constexpr const char* kWrongThread = "this handle belongs to the thread that made it; it was used from another thread";

// One output as the caller reads it, kept until the next evaluation.
struct OutputCache {
    std::optional<quor::api::OutputRows> rows;
    // Tells "not converted yet" from "converted, but not rows": rows is empty in both cases, and
    // only the second may be answered from notRows.
    bool rowsRead = false;
    std::string notRows;  // why the output is not rows
    // Owns the text whose c_str a caller was given, so resetting or replacing it ends that
    // pointer.
    std::optional<std::string> json;
    // From an isolated host's worker: JSON and rows at once.
    std::optional<quor::api::IsolatedOutput> isolated;

    // Pointers handed out from this cache end here. notRows may stay, because it is read only
    // after rowsRead is set again, and the conversion that sets it is given notRows to fill.
    void clear() {
        rows.reset();
        rowsRead = false;
        json.reset();
        isolated.reset();
    }
};

// What the three handle types share. guarded, messageOf and the warning helpers are templates that
// rely on these fields, so a new handle type gets the thread check and error reporting by deriving
// from it.
struct Handle {
    // Taken at construction. Patches and compositions are constructed inside a guarded call on
    // their host, so they belong to the same thread as the host.
    std::thread::id owner = std::this_thread::get_id();
    std::string message;
    std::vector<std::string> warnings;
    bool warned = false;  // this call replaced the warnings: report them
    OutputCache input;    // the input read last

    // Reads only owner, which is not written after construction, so another thread may ask as
    // well.
    bool mine() const noexcept { return owner == std::this_thread::get_id(); }
    // A call that sets or evaluates starts with no warnings and no input read.
    void changing() {
        // Must run inside the guarded body: guarded first sets warned to false, and this sets it
        // again. A call that only reads skips it, so the last change's warnings stay readable and
        // do not go to the callback a second time.
        warnings.clear();
        warned = true;
        input.clear();
    }
};

}  // namespace

// An isolated host keeps its in-process host too: the registry behind the listings and the class
// lookups comes from there, while evaluation goes to the worker.
struct quor_host : Handle {
    // The caller's reference and one per live patch or composition made from
    // it; the host goes with the last. Atomic, as releases may come from any
    // thread.
    std::atomic<std::size_t> references{1};
    // Children reach the callback through their owner, so one callback set on the host also gets
    // the warnings of its patches and compositions.
    quor_warning_callback onWarning = nullptr;
    void* onWarningData = nullptr;
    std::unique_ptr<quor::api::EmbeddedHost> host;
    // Made from *host and declared after it, so it is destroyed first; swapping the two members
    // would reverse that.
    std::unique_ptr<quor::api::IsolatedHost> isolated;  // set for a host that evaluates in a worker
    // Menu labels as C strings, per class and port, made when first asked for.
    std::vector<std::vector<std::vector<const char*>>> menus;
};

// A finished patch has exactly one of isolated, macro and patch set. The calls test isolated, then
// macro, and take patch for granted last, so a further kind needs a branch in each of them.
struct quor_patch : Handle {
    // Hides Handle::owner, the thread id. mine() is a member of Handle and still compares the
    // thread, while h->owner on a patch or composition means the host.
    quor_host* owner = nullptr;  // holds a reference
    std::unique_ptr<quor::api::EmbeddedPatch> patch;
    std::unique_ptr<quor::api::IsolatedPatch> isolated;  // instead of patch, on an isolated host
    std::unique_ptr<quor::api::MacroPatch> macro;        // instead of patch, for a macro file
    OutputCache output;
};

// Either composition or isolated is set, never both. listing goes with isolated only, and may be
// null even then.
struct quor_composition : Handle {
    quor_host* owner = nullptr;  // holds a reference
    std::unique_ptr<quor::api::EmbeddedComposition> composition;
    std::unique_ptr<quor::api::IsolatedComposition> isolated;  // instead of composition, on an isolated host
    // An isolated composition's patches, read in process from the same
    // source (classes only, no bundle code runs), for listing.
    std::unique_ptr<quor::Composition> listing;
    // One cache per output, sized when the composition opens. Its size is also the output count
    // that the range checks use, so it must match the output names.
    std::vector<OutputCache> outputs;
};

namespace {

// Turns a NULL argument into a UsageError, so it belongs inside a guarded body where that becomes
// a status and a message. The overload for text returns the pointer, the template below a
// reference to the target.
const char* need(const char* text, const char* what) {
    if (text == nullptr) throw quor::UsageError(std::string(what) + " is NULL");
    return text;
}

template <class T>
T& need(T* pointer, const char* what) {
    if (pointer == nullptr) throw quor::UsageError(std::string(what) + " is NULL");
    return *pointer;
}

// A host is its own host. Without this overload the template would take h->owner, which on a
// quor_host is the thread id and not a pointer.
const quor_host* hostOf(const quor_host* h) { return h; }
template <class H>
const quor_host* hostOf(const H* h) {
    return h->owner;
}

// The warnings a call left, to the host's callback, with no lock held.
template <class H>
void reportWarnings(const H* h) {
    // The host pointer is null only for a child that adopt has not finished; finished handles have
    // their owner set.
    const quor_host* host = hostOf(h);
    // Silent unless this very call went through changing(): a read after a set that warned finds
    // the same warnings but warned false.
    if (!h->warned || host == nullptr || host->onWarning == nullptr || h->warnings.empty()) return;
    const std::vector<std::string> warnings = h->warnings;  // the callback may call again
    for (const std::string& w : warnings) host->onWarning(host->onWarningData, w.c_str());
}

template <class H, class Body>
quor_status locked(H* h, Body&& body);

// The evaluation lock, for a handle that evaluates in process. A handle of an
// isolated host touches no platform object in this process: isolated hosts
// on different threads run in parallel.
template <class H>
std::unique_lock<quor::api::EvaluationLock> coreLock(const H* h) {
    // An empty unique_lock owns no mutex and its destructor does nothing, so callers can hold the
    // result in the same way in both cases. The test works for all three handle types because each
    // has a member named isolated.
    if (h->isolated) return {};
    return std::unique_lock(quor::api::evaluationLock());
}

// Runs body under the evaluation lock; its exceptions become a status and the
// message kept in h. Then the call's warnings go to the callback.
template <class H, class Body>
quor_status guarded(H* h, Body&& body) {
    // With no handle there is nowhere to keep a message, so the status is all the caller gets.
    if (h == nullptr) return QUOR_USAGE_ERROR;
    // Must come before any write to the handle. The message and warnings belong to the other
    // thread, so the refusal leaves them as they are and messageOf supplies the fixed text.
    if (!h->mine()) return QUOR_WRONG_THREAD;
    // A message therefore describes the latest call only, and is empty after one that succeeds. A
    // pointer from an earlier message call must not be used past this.
    h->message.clear();
    h->warned = false;
    // locked returns only after its lock is gone, so reportWarnings runs unlocked and a callback
    // that enters the API again does not meet a lock held by this call.
    const quor_status status = locked(h, std::forward<Body>(body));
    reportWarnings(h);
    return status;
}

template <class H, class Body>
quor_status locked(H* h, Body&& body) {
    try {
        // Taken inside the try, so a failure to lock also becomes a status, and unwinding releases
        // the lock before a handler below runs. The handlers touch only h, which belongs to this
        // thread.
        const auto lock = coreLock(h);
        // The body may also return a status itself, as the row readers do with QUOR_NOT_ROWS after
        // writing the message directly.
        return body();
    } catch (const quor::UsageError& e) {
        h->message = e.what();
        return QUOR_USAGE_ERROR;
    } catch (const quor::EvaluationError& e) {
        h->message = e.what();
        return QUOR_EVALUATION_ERROR;
    } catch (const NSException& e) {
        h->message = e.what();
        return QUOR_EVALUATION_ERROR;
    } catch (const std::bad_alloc&) {
        h->message = "out of memory";
        return QUOR_OUT_OF_MEMORY;
    } catch (const std::exception& e) {
        h->message = e.what();
        return QUOR_INTERNAL_ERROR;
    } catch (...) {
        h->message = "unknown error";
        return QUOR_INTERNAL_ERROR;
    }
}

template <class H>
const char* messageOf(const H* h) {
    if (h == nullptr) return "";
    // The returned pointer is into the handle's string and lasts until the next guarded call on
    // it.
    return h->mine() ? h->message.c_str() : kWrongThread;
}

template <class H>
size_t warningCount(const H* h) {
    // Zero stands for a null handle and for the wrong thread as well as for no warnings; only the
    // message call tells these apart.
    return h != nullptr && h->mine() ? h->warnings.size() : 0;
}

template <class H>
const char* warningAt(const H* h, size_t index) {
    // The tests run left to right, so the vector is not touched on a null handle or from another
    // thread. An index past the end gives NULL, so a caller can also loop until NULL.
    return h != nullptr && h->mine() && index < h->warnings.size() ? h->warnings[index].c_str() : nullptr;
}

void dropHost(quor_host* h) noexcept {
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    // With one live patch the count is 2: releasing the host leaves 1, and releasing the patch
    // then deletes it. The acquire and release ordering lets the deleting thread see what other
    // threads did before they let go.
    if (h->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete h;
}

// A new patch or composition takes a reference.
template <class H>
H* adopt(std::unique_ptr<H> made, quor_host* owner) noexcept {
    made->owner = owner;
    // Relaxed is enough, as the caller already holds the host through a live reference and the
    // count cannot reach zero meanwhile.
    owner->references.fetch_add(1, std::memory_order_relaxed);
    return made.release();
}

// The object goes first, then its reference to the host, which may take the
// host with it.
template <class H>
void releaseHandle(H* h) {
    if (h == nullptr) return;
    // Copied out now because h is gone by the time the reference is dropped.
    quor_host* owner = h->owner;
    {
        // The block ends this lock before the next one is taken. The lock does not live in the
        // handle, so it outlasts the delete.
        const auto lock = coreLock(h);
        delete h;
    }
    // A host's last reference deletes it in process: under the lock.
    std::lock_guard lock(quor::api::evaluationLock());
    if (owner != nullptr) dropHost(owner);
}

// Rows of an in-process output, converted at the first read and answered from the cache until the
// next evaluation clears it. The message comes by reference because "not rows" is a returned
// status, not an exception.
quor_status readRows(OutputCache& cache, std::string& message, const NSObject* value, size_t* count, size_t* width,
                     const double** rows) {
    need(count, "count");
    need(width, "width");
    need(rows, "rows");
    if (value == nullptr) throw quor::UsageError("nothing evaluated yet");
    // A failed conversion is remembered too: asking again for an output that is not rows repeats
    // the stored reason without converting.
    if (!cache.rowsRead) {
        cache.rows = quor::api::outputRows(value, &cache.notRows);
        cache.rowsRead = true;
    }
    // Returns before the three results are written, so the caller's variables keep their values.
    if (!cache.rows) {
        message = cache.notRows;
        return QUOR_NOT_ROWS;
    }
    *count = cache.rows->count;
    *width = cache.rows->width;
    *rows = cache.rows->values;
    return QUOR_OK;
}

// The text is built in a local and moved into the cache when complete, so an exception while
// writing it leaves no partial JSON to be served later.
quor_status readJson(OutputCache& cache, const NSObject* value, const char** json, size_t* length) {
    need(json, "json");
    if (value == nullptr) throw quor::UsageError("nothing evaluated yet");
    if (!cache.json) {
        std::string text;
        quor::appendJson(text, value, 0);
        cache.json = std::move(text);
    }
    *json = cache.json->c_str();
    // length is optional, since the text also ends in a null character; json is required.
    if (length != nullptr) *length = cache.json->size();
    return QUOR_OK;
}

// The output of an isolated object, fetched once per evaluation.
template <class Fetch>
const quor::api::IsolatedOutput& isolatedOutput(OutputCache& cache, Fetch&& fetch) {
    // One fetch brings JSON, rows and scalar kind together, so reading an output first as rows and
    // then as JSON asks the worker once. If fetch throws, the cache stays empty and the next read
    // tries again.
    if (!cache.isolated) cache.isolated = fetch();
    return *cache.isolated;
}

// The counterpart of readRows for a fetched output. The pointer given out is into the cached
// vector, so out must be the object held in the handle's cache, not a copy.
quor_status isolatedRows(const quor::api::IsolatedOutput& out, std::string& message, size_t* count, size_t* width,
                         const double** rows) {
    need(count, "count");
    need(width, "width");
    need(rows, "rows");
    if (!out.hasRows) {
        message = out.whyNotRows;
        return QUOR_NOT_ROWS;
    }
    *count = out.count;
    *width = out.width;
    *rows = out.rows.data();
    return QUOR_OK;
}

// Here the text already exists, so there is nothing to convert; as above, the pointer is into the
// handle's cache.
quor_status isolatedJson(const quor::api::IsolatedOutput& out, const char** json, size_t* length) {
    need(json, "json");
    *json = out.json.c_str();
    if (length != nullptr) *length = out.json.size();
    return QUOR_OK;
}

// A number as a JSON constant; a whole one is written as a whole number, as
// a user would write it, so messages show it that way.
Json numberJson(double value) {
    // 3.0 becomes 3 and 2.5 stays 2.5. The bound is 2^53, below which each whole double is an
    // exact integer, so the cast loses no digits and cannot overflow. isfinite comes first, so an
    // infinity, which equals its own trunc, is not cast.
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9007199254740992.0)
        return Json(static_cast<std::int64_t>(value));
    return Json(value);
}

// Checks both pointers, so a caller that has its result may use port without another check. port
// also serves as parseJson's name for the text.
Json parsedJson(const char* text, const char* port) { return quor::parseJson(need(text, "json"), need(port, "port")); }

// Shared by the number and index setters. The value is built before guarded is entered, which
// suits numbers as they need no allocation; text and JSON values are built inside the body of
// their own setters.
quor_status setPatch(quor_patch* p, const char* port, const Json& value) {
    return guarded(p, [&] {
        // Runs even if the assignment then fails, so a refused set also drops the old warnings and
        // ends pointers from the last input read. The output cache stays until the next
        // evaluation.
        p->changing();
        if (p->isolated)
            p->isolated->assign(need(port, "port"), value, p->warnings);
        else if (p->macro)
            p->macro->assign(need(port, "port"), value, p->warnings);
        else
            p->patch->assign(need(port, "port"), value, p->warnings);
        return QUOR_OK;
    });
}

// The same pattern for a composition, where one string names both the patch and its port.
quor_status setComposition(quor_composition* c, const char* patchPort, const Json& value) {
    return guarded(c, [&] {
        c->changing();
        if (c->isolated)
            c->isolated->set(need(patchPort, "patch_port"), value, c->warnings);
        else
            c->composition->set(need(patchPort, "patch_port"), value, c->warnings);
        return QUOR_OK;
    });
}

// make(registry, warnings) reads the composition in process, isolated(host,
// warnings) in an isolated host's worker, and list(registry) its patches in
// process for an isolated one (null where the source cannot be read again).
template <class Make, class Isolated, class List>
quor_status openComposition(quor_host* h, quor_composition** out, Make&& make, Isolated&& isolated, List&& list) {
    // Done before any check, so a caller that ignores the status finds NULL and not a stale
    // handle, even when the host is NULL or on another thread.
    if (out != nullptr) *out = nullptr;
    return guarded(h, [&] {
        need(out, "composition");
        // A handle whose open failed still exists to carry its message, so host can be null here.
        if (!h->host) throw quor::UsageError("the host did not open");
        auto c = std::make_unique<quor_composition>();
        if (h->isolated) {
            // Warnings go into the new handle, not the host, and are read from there once it is
            // open.
            c->isolated = isolated(*h->isolated, c->warnings);
            // The caches are sized from the names the worker reported; in process, below, from the
            // composition's own outputs.
            c->outputs.resize(c->isolated->outputNames().size());
            // Read after the worker has accepted the source, so the isolated callback has already
            // checked the pointers that list uses.
            c->listing = list(h->host->registry());
        } else {
            c->composition = make(h->host->registry(), c->warnings);
            c->outputs.resize(c->composition->composition().outputs.size());
        }
        *out = adopt(std::move(c), h);
        return QUOR_OK;
    });
}


// ---- Rows given by the caller, and inputs read back ----

void checkRows(const double* values, size_t count, size_t width) {
    if (width != 1 && width != 3)
        throw quor::UsageError("rows of width " + std::to_string(width) +
                               ": the width is 1 (numbers) or 3 (points X, Y, Z)");
    if (values == nullptr && count > 0) throw quor::UsageError("values is NULL");
    // Dividing avoids the overflow that multiplying count by the row size could hit. A row of
    // width 3 takes 24 bytes with 8-byte doubles, so count may be at most the largest size_t
    // divided by 24.
    if (count > std::numeric_limits<size_t>::max() / (width * sizeof(double)))
        throw quor::UsageError(std::to_string(count) + " rows are beyond memory's reach");
}

// The rows as a structure input, copied once: points under X, Y and Z.
Ref<NSArray> rowsStructure(const double* values, size_t count, size_t width) {
    checkRows(values, count, width);
    // Stays null for width 1: plain numbers have no keys.
    Ref<NSArray> keys;
    if (width == 3)
        keys = NSArray::arrayWithObjects(NSString::stringWithUTF8String("X"), NSString::stringWithUTF8String("Y"),
                                         NSString::stringWithUTF8String("Z"));
    Ref<quor::NumberRows> rows = quor::NumberRows::make(count, keys.get());
    // The caller's layout is one row after another, so two points are six doubles: X Y Z X Y Z.
    // With no rows the copy is skipped, since values may then be NULL and there is no row 0 to
    // address.
    if (const size_t bytes = rows->valueBytes(); bytes != 0) std::memcpy(rows->row(0), values, bytes);
    return quor::inputStructureOfRows(std::move(rows));
}

// The same rows as the JSON constant that means them, for an isolated host's
// worker; NaN and the infinities as the strings the host reads as them.
Json rowsJson(const double* values, size_t count, size_t width) {
    checkRows(values, count, width);
    // JSON has no literal for these values, so they travel as strings; ordinary numbers stay
    // numbers.
    const auto number = [](double v) {
        if (std::isnan(v)) return Json("NaN");
        if (std::isinf(v)) return Json(v > 0 ? "Infinity" : "-Infinity");
        return Json(v);
    };
    Json out = Json::array();
    for (size_t i = 0; i < count; ++i) {
        // Rows start every width doubles: with width 3, row 1 begins at values[3]. The values 1 to
        // 6 become two objects, X 1, Y 2, Z 3 and X 4, Y 5, Z 6; with width 1 they would be six
        // plain numbers.
        const double* row = values + i * width;
        out.push_back(width == 1 ? number(row[0]) : Json{{"X", number(row[0])}, {"Y", number(row[1])}, {"Z", number(row[2])}});
    }
    return out;
}

// Finds a port and refuses an output port. owner serves only the message, so patches and macro
// files can share this.
const quor::PortInfo& inputPort(const quor::PatchClass& pc, const std::string& owner, const char* name) {
    const quor::PortInfo& port = pc.port(need(name, "port"));
    if (!port.isInput())
        throw quor::UsageError(owner + "." + port.displayName + ": is the output port; read it with the output calls");
    return port;
}

// Expects a port already known to be an input: only then does "not a structure, not an index" mean
// a number, as the message says.
void needStructureInput(const std::string& owner, const quor::PortInfo& port) {
    if (port.kind != QCPortKind::StructureIn)
        throw quor::UsageError(owner + "." + port.displayName + ": is " +
                               (port.kind == QCPortKind::Index ? "an index" : "a number") +
                               " port; rows go into a structure input");
}

// Inputs of an isolated patch are passed on to the worker and not kept here, so the read calls
// stop with this. Being noreturn, it needs no return after it at the call sites.
[[noreturn]] void notReadBack(const std::string& what) {
    throw quor::UsageError(what + ": the inputs of a patch on an isolated host stay in its worker and are not read back");
}

// An input's value as JSON text: a number, an index, or the structure (null
// when never set).
quor_status inputJson(OutputCache& cache, const quor::PortInfo& port, const QCPortValue& value, const char** json,
                      size_t* length) {
    need(json, "json");
    std::string text;
    // QCPortValue carries index, number and object side by side, and the port's kind says which
    // one counts; reading another would give an unrelated value.
    if (port.kind == QCPortKind::Index)
        text = std::to_string(value.index);
    else if (port.kind == QCPortKind::Number)
        quor::appendJsonNumber(text, value.number);
    else if (value.object)
        quor::appendJson(text, value.object.get(), 0);
    else
        text = "null";
    cache.json = std::move(text);
    *json = cache.json->c_str();
    if (length != nullptr) *length = cache.json->size();
    return QUOR_OK;
}

quor_status inputRows(OutputCache& cache, std::string& message, const std::string& owner, const quor::PortInfo& port,
                      const QCPortValue& value, size_t* count, size_t* width, const double** rows) {
    needStructureInput(owner, port);
    // Differs from inputJson, which writes null for the same state: an unset input has a JSON form
    // but no rows to point at.
    if (!value.object) throw quor::UsageError(owner + "." + port.displayName + ": was never set and holds no rows");
    need(count, "count");
    need(width, "width");
    need(rows, "rows");
    // Converted at each call and kept in the cache, so the pointers given out outlive this
    // function. The conversion is the one for inputs, while readRows uses outputRows.
    cache.rows = quor::api::inputRows(value.object.get(), &cache.notRows);
    cache.rowsRead = true;
    if (!cache.rows) {
        message = cache.notRows;
        return QUOR_NOT_ROWS;
    }
    *count = cache.rows->count;
    *width = cache.rows->width;
    *rows = cache.rows->values;
    return QUOR_OK;
}

}  // namespace

extern "C" {

const char* quor_version(void) { return QUOR_VERSION; }

// Packs both parts into one comparable number: major 2 and minor 5 would give 2005. This orders
// correctly while minor stays below 1000.
int quor_api_version(void) { return QUOR_C_API_VERSION_MAJOR * 1000 + QUOR_C_API_VERSION_MINOR; }

quor_status quor_host_open(const char* plugin_path, quor_host** host) {
    // Checked before the handle exists, so this case has a status but no message.
    if (host == nullptr) return QUOR_USAGE_ERROR;
    *host = new (std::nothrow) quor_host;
    if (*host == nullptr) return QUOR_OUT_OF_MEMORY;
    quor_host* h = *host;
    // The handle is handed out before the host opens, so after a failure the caller can still read
    // the reason from it and must release it. The calls that need the host test h->host for this.
    return guarded(h, [&] {
        h->host = quor::api::EmbeddedHost::open(plugin_path, QUOR_EMBED_PLUGIN_RELATIVE_DIR);
        h->warnings = h->host->warnings();
        // One slot per class, so portInfo can index menus by class without growing it; the inner
        // lists are filled on demand.
        h->menus.resize(h->host->registry().classes().size());
        return QUOR_OK;
    });
}

quor_status quor_host_open_isolated(const char* plugin_path, quor_host** host) {
    // Opens in process first, since the worker's host is made from that one. If this fails, the
    // handle with its message stays with the caller as after a plain open.
    const quor_status s = quor_host_open(plugin_path, host);
    if (s != QUOR_OK) return s;
    quor_host* h = *host;
    // A second guarded call clears the message but not the warnings, so those from the open stay
    // readable. isolated is still null at the start, so this body runs under the evaluation lock.
    return guarded(h, [&] {
        h->isolated = std::make_unique<quor::api::IsolatedHost>(*h->host);
        return QUOR_OK;
    });
}

quor_status quor_host_set_time_limit(quor_host* host, double seconds) {
    return guarded(host, [&] {
        if (!host->isolated)
            throw quor::UsageError("only an isolated host's calls can be limited: in process, a call cannot be stopped");
        // Tests for finite first, as NaN would pass "seconds < 0" being false.
        if (!std::isfinite(seconds) || seconds < 0)
            throw quor::UsageError("the time limit is a number of seconds, 0 or more (0: none)");
        host->isolated->setTimeLimit(seconds);
        return QUOR_OK;
    });
}

void quor_host_release(quor_host* host) {
    if (host == nullptr) return;
    // Taken here because dropHost may delete the host and does no locking of its own. If patches
    // or compositions are still alive, only the count goes down.
    std::lock_guard lock(quor::api::evaluationLock());
    dropHost(host);
}

const char* quor_host_message(const quor_host* host) { return messageOf(host); }

size_t quor_host_warning_count(const quor_host* host) { return warningCount(host); }

const char* quor_host_warning(const quor_host* host, size_t index) { return warningAt(host, index); }

size_t quor_host_patch_count(const quor_host* host) {
    // Zero also for a host that failed to open, so a loop over the patches simply does nothing.
    return host != nullptr && host->mine() && host->host ? host->host->registry().classes().size() : 0;
}

// The range check behind the calls that name a class by number. The index is the position in the
// registry's class list, the same one that menus uses.
static const quor::PatchClass& patchClassAt(quor_host* h, size_t patch) {
    if (!h->host) throw quor::UsageError("the host did not open");
    const auto& classes = h->host->registry().classes();
    if (patch >= classes.size())
        throw quor::UsageError("patch " + std::to_string(patch) + " is out of range; the host has " +
                               std::to_string(classes.size()) + " patches");
    return *classes[patch];
}

quor_status quor_host_patch_info(quor_host* host, size_t patch, quor_patch_info* info) {
    return guarded(host, [&] {
        const quor::PatchClass& pc = patchClassAt(host, patch);
        quor_patch_info& out = need(info, "info");
        // Strings of the host's registry, not copies: they last as long as the host, which a live
        // patch or composition also keeps alive.
        out.display_name = pc.displayName.c_str();
        out.class_name = pc.className.c_str();
        out.bundle_name = pc.bundleName.c_str();
        out.description = pc.description.c_str();
        out.port_count = pc.ports.size();
        return QUOR_OK;
    });
}

// Port `port` of the host's class `patch`, menus made when first asked for.
static void portInfo(quor_host* host, size_t patch, size_t port, quor_port_info& out) {
    const quor::PatchClass& pc = patchClassAt(host, patch);
    if (port >= pc.ports.size())
        throw quor::UsageError(pc.displayName + ": port " + std::to_string(port) + " is out of range; it has " +
                               std::to_string(pc.ports.size()) + " ports");
    const quor::PortInfo& p = pc.ports[port];
    // patchClassAt has checked the index and menus was sized to the class list at open, so this is
    // in range.
    auto& menus = host->menus[patch];
    // Empty means not built yet. A class without ports cannot get here, since the port check above
    // refuses each index. All ports of the class are filled in one go, so no inner vector grows
    // later and data() stays valid for callers.
    if (menus.empty()) {
        menus.resize(pc.ports.size());
        for (size_t i = 0; i < pc.ports.size(); ++i)
            for (const std::string& item : pc.ports[i].menuItems) menus[i].push_back(item.c_str());
    }
    out.key = p.key.c_str();
    out.display_name = p.displayName.c_str();
    switch (p.kind) {
        case QCPortKind::Index:
            out.kind = QUOR_PORT_INDEX;
            break;
        case QCPortKind::Number:
            out.kind = QUOR_PORT_NUMBER;
            break;
        case QCPortKind::StructureIn:
            out.kind = QUOR_PORT_STRUCTURE_IN;
            break;
        case QCPortKind::StructureOut:
            out.kind = QUOR_PORT_STRUCTURE_OUT;
            break;
        case QCPortKind::IndexOut:
            out.kind = QUOR_PORT_INDEX_OUT;
            break;
        case QCPortKind::NumberOut:
            out.kind = QUOR_PORT_NUMBER_OUT;
            break;
    }
    // The flags carry the meaning: a missing default, minimum or maximum is reported as 0.0, which
    // alone could not be told from a real 0.
    out.has_default = p.defaultValue.has_value();
    out.default_value = p.defaultValue.value_or(0.0);
    out.has_minimum = p.minimum.has_value();
    out.minimum = p.minimum.value_or(0.0);
    out.has_maximum = p.maximum.has_value();
    out.maximum = p.maximum.value_or(0.0);
    out.menu_count = menus[port].size();
    // NULL when there is no menu, so the pointer matches a count of 0.
    out.menu_items = menus[port].empty() ? nullptr : menus[port].data();
}

quor_status quor_host_port_info(quor_host* host, size_t patch, size_t port, quor_port_info* info) {
    return guarded(host, [&] {
        portInfo(host, patch, port, need(info, "info"));
        return QUOR_OK;
    });
}

// For in-process patches only: on an isolated host both members are null, so the callers handle
// that case first.
static const NSObject* patchOutput(const quor_patch* patch) {
    return patch->macro ? patch->macro->output() : patch->patch->output();
}

// A macro file's several outputs as one JSON object, name -> value, as
// quor eval --format json writes them.
static quor_status macroOutputsJson(quor_patch* patch, const char** json, size_t* length) {
    need(json, "json");
    if (!patch->output.json) {
        std::string text;
        for (const auto& out : patch->macro->outputs()) {
            if (out.value == nullptr) throw quor::UsageError("nothing evaluated yet");
            // Empty text marks the first output, so the brace opens once and later entries get a
            // comma and a new line. Outputs a = 1 and b = 2 give {"a": 1, then "b": 2} on the next
            // line.
            text += text.empty() ? "{" : ",\n";
            quor::appendJsonString(text, out.name);
            text += ": ";
            quor::appendJson(text, out.value);
        }
        // Cached only when complete: if one output has no value yet, the throw above leaves the
        // cache empty. Callers come here only with more than one output, so the opening brace is
        // present.
        patch->output.json = text + "}";
    }
    *json = patch->output.json->c_str();
    if (length != nullptr) *length = patch->output.json->size();
    return QUOR_OK;
}

quor_status quor_patch_create(quor_host* host, const char* name, quor_patch** patch) {
    if (patch != nullptr) *patch = nullptr;
    return guarded(host, [&] {
        need(patch, "patch");
        if (!host->host) throw quor::UsageError("the host did not open");
        auto p = std::make_unique<quor_patch>();
        const quor::PatchRegistry& registry = host->host->registry();
        // A registered class wins over a macro file, as the name is tried as a file only when the
        // registry does not know it. need runs in the first operand, so namesMacroFile is not
        // reached with a NULL name.
        const bool macro = registry.find(need(name, "name")) == nullptr && quor::namesMacroFile(name);
        if (macro && host->isolated)
            throw quor::UsageError(std::string(name) +
                                   ": a macro file is not made a patch on an isolated host; open it as a composition");
        if (macro)
            p->macro = std::make_unique<quor::api::MacroPatch>(name, registry, p->warnings);
        else if (host->isolated)
            p->isolated = std::make_unique<quor::api::IsolatedPatch>(*host->isolated, need(name, "name"));
        else
            p->patch = std::make_unique<quor::api::EmbeddedPatch>(host->host->registry().get(need(name, "name")));
        *patch = adopt(std::move(p), host);
        return QUOR_OK;
    });
}

void quor_patch_release(quor_patch* patch) { releaseHandle(patch); }

const char* quor_patch_message(const quor_patch* patch) { return messageOf(patch); }

size_t quor_patch_warning_count(const quor_patch* patch) { return warningCount(patch); }

const char* quor_patch_warning(const quor_patch* patch, size_t index) { return warningAt(patch, index); }

quor_status quor_patch_set_number(quor_patch* patch, const char* port, double value) {
    // A whole value such as 4.0 is passed on as 4, so the same call can serve ports that expect an
    // integer.
    return setPatch(patch, port, numberJson(value));
}

quor_status quor_patch_set_index(quor_patch* patch, const char* port, uint64_t value) {
    return setPatch(patch, port, Json(value));
}

quor_status quor_patch_set_text(quor_patch* patch, const char* port, const char* value) {
    return guarded(patch, [&] {
        patch->changing();
        // Joined as one port=value text, the form assignTexts takes: port "Count" and value "5"
        // give "Count=5".
        const std::vector<std::string> texts{std::string(need(port, "port")) + "=" + need(value, "value")};
        if (patch->isolated)
            patch->isolated->assignTexts(texts, patch->warnings);
        else if (patch->macro)
            patch->macro->assignTexts(texts, patch->warnings);
        else
            patch->patch->assignTexts(texts, patch->warnings);
        return QUOR_OK;
    });
}

quor_status quor_patch_set_json(quor_patch* patch, const char* port, const char* json) {
    return guarded(patch, [&] {
        patch->changing();
        // Parsed inside the guarded body, so bad JSON becomes a status and message. It also
        // refuses a NULL port, which is why port is used unchecked below.
        const Json value = parsedJson(json, port);
        if (patch->isolated)
            patch->isolated->assign(port, value, patch->warnings);
        else if (patch->macro)
            patch->macro->assign(port, value, patch->warnings);
        else
            patch->patch->assign(port, value, patch->warnings);
        return QUOR_OK;
    });
}

quor_status quor_patch_evaluate(quor_patch* patch, double time) {
    return guarded(patch, [&] {
        patch->changing();
        // Cleared before evaluating, so a failed evaluation cannot leave the previous result in
        // the cache. It also ends the row and JSON pointers the caller got from that result.
        patch->output.clear();
        if (patch->isolated)
            patch->isolated->evaluate(time, patch->warnings);
        else if (patch->macro)
            patch->macro->evaluate(time, patch->warnings);
        else
            patch->patch->evaluate(time, patch->warnings);
        return QUOR_OK;
    });
}

quor_status quor_patch_output_rows(quor_patch* patch, size_t* count, size_t* width, const double** rows) {
    return guarded(patch, [&] {
        if (patch->isolated)
            return isolatedRows(isolatedOutput(patch->output, [&] { return patch->isolated->output(); }),
                                patch->message, count, width, rows);
        // Rows describe one output, and this call has no way to name one of several, so it answers
        // with a status. A macro file with a single output goes on through readRows.
        if (patch->macro && patch->macro->outputs().size() > 1) {
            patch->message = patch->macro->name() + " publishes " + std::to_string(patch->macro->outputs().size()) +
                             " outputs; read them together as JSON";
            return QUOR_NOT_ROWS;
        }
        return readRows(patch->output, patch->message, patchOutput(patch), count, width, rows);
    });
}

quor_status quor_patch_output_json(quor_patch* patch, const char** json, size_t* length) {
    return guarded(patch, [&] {
        if (patch->isolated)
            return isolatedJson(isolatedOutput(patch->output, [&] { return patch->isolated->output(); }), json, length);
        // Several outputs become one object of names and values; a single one is written bare, as
        // for an ordinary patch.
        if (patch->macro && patch->macro->outputs().size() > 1) return macroOutputsJson(patch, json, length);
        return readJson(patch->output, patchOutput(patch), json, length);
    });
}

quor_status quor_composition_open_file(quor_host* host, const char* path, quor_composition** composition) {
    return openComposition(host, composition, [&](const quor::PatchRegistry& registry, auto& warnings) {
            return quor::api::EmbeddedComposition::fromFile(need(path, "path"), registry, warnings);
        },
        [&](quor::api::IsolatedHost& isolated, auto& warnings) {
            return quor::api::IsolatedComposition::fromFile(isolated, need(path, "path"), warnings);
        },
        [&](const quor::PatchRegistry& registry) {
            // The file named "-" is standard input, which the first reading has used up, so there
            // is no listing for it. path was checked by the isolated callback, which runs before
            // this one.
            return std::string_view(path) == "-" ? nullptr
                                                 : std::make_unique<quor::Composition>(quor::readComposition(path, registry));
        });
}

quor_status quor_composition_open_string(quor_host* host, const char* json, const char* source,
                                         quor_composition** composition) {
    return openComposition(host, composition, [&](const quor::PatchRegistry& registry, auto& warnings) {
            return quor::api::EmbeddedComposition::fromText(need(json, "json"),
                                                            source != nullptr ? source : "composition", registry,
                                                            warnings);
        },
        [&](quor::api::IsolatedHost& isolated, auto& warnings) {
            return quor::api::IsolatedComposition::fromText(isolated, need(json, "json"),
                                                            source != nullptr ? source : "composition", warnings);
        },
        [&](const quor::PatchRegistry& registry) {
            // The same fallback name as in the callbacks above, so messages name the source alike.
            // json needs no check, as it was checked when the worker opened it.
            const char* name = source != nullptr ? source : "composition";
            return std::make_unique<quor::Composition>(
                quor::compositionFromJson(quor::parseJson(json, name), name, registry));
        });
}

void quor_composition_release(quor_composition* composition) { releaseHandle(composition); }

const char* quor_composition_message(const quor_composition* composition) { return messageOf(composition); }

size_t quor_composition_warning_count(const quor_composition* composition) { return warningCount(composition); }

const char* quor_composition_warning(const quor_composition* composition, size_t index) {
    return warningAt(composition, index);
}

quor_status quor_composition_set_number(quor_composition* composition, const char* patch_port, double value) {
    return setComposition(composition, patch_port, numberJson(value));
}

quor_status quor_composition_set_index(quor_composition* composition, const char* patch_port, uint64_t value) {
    return setComposition(composition, patch_port, Json(value));
}

quor_status quor_composition_set_label(quor_composition* composition, const char* patch_port, const char* label) {
    return guarded(composition, [&] {
        composition->changing();
        // Made inside the body because building a string can throw, for a NULL label or for want
        // of memory.
        const Json value(std::string(need(label, "label")));
        if (composition->isolated)
            composition->isolated->set(need(patch_port, "patch_port"), value, composition->warnings);
        else
            composition->composition->set(need(patch_port, "patch_port"), value, composition->warnings);
        return QUOR_OK;
    });
}

quor_status quor_composition_set_json(quor_composition* composition, const char* patch_port, const char* json) {
    return guarded(composition, [&] {
        composition->changing();
        const Json value = parsedJson(json, patch_port);
        if (composition->isolated)
            composition->isolated->set(patch_port, value, composition->warnings);
        else
            composition->composition->set(patch_port, value, composition->warnings);
        return QUOR_OK;
    });
}

quor_status quor_composition_evaluate(quor_composition* composition, double time) {
    return guarded(composition, [&] {
        composition->changing();
        // All outputs are cleared, as one evaluation renews the whole composition; pointers from
        // each of them end here.
        for (OutputCache& cache : composition->outputs) cache.clear();
        if (composition->isolated)
            composition->isolated->evaluate(time, composition->warnings);
        else
            composition->composition->evaluate(time, composition->warnings);
        return QUOR_OK;
    });
}

size_t quor_composition_output_count(const quor_composition* composition) {
    return composition != nullptr && composition->mine() ? composition->outputs.size() : 0;
}

const char* quor_composition_output_name(const quor_composition* composition, size_t output) {
    // Not guarded, so a bad index gives NULL and leaves no message.
    if (composition == nullptr || !composition->mine() || output >= composition->outputs.size()) return nullptr;
    if (composition->isolated) return composition->isolated->outputNames()[output].c_str();
    return composition->composition->composition().outputs[output].text.c_str();
}

// The single range check for outputs. Both the isolated and the in-process paths go through it
// before they ask for a value.
static OutputCache& outputCache(quor_composition* c, size_t output) {
    if (output >= c->outputs.size())
        throw quor::UsageError("output " + std::to_string(output) + " is out of range; the composition has " +
                               std::to_string(c->outputs.size()) + " outputs");
    return c->outputs[output];
}

static const NSObject* compositionOutput(quor_composition* c, size_t output) {
    // Called for its range check alone; the returned cache is not needed here. It must stay before
    // the indexing below.
    outputCache(c, output);
    return c->composition->outputs()[output].value;
}

quor_status quor_composition_output_rows(quor_composition* composition, size_t output, size_t* count, size_t* width,
                                         const double** rows) {
    return guarded(composition, [&] {
        if (composition->isolated)
            return isolatedRows(isolatedOutput(outputCache(composition, output),
                                               [&] { return composition->isolated->output(output); }),
                                composition->message, count, width, rows);
        const NSObject* value = compositionOutput(composition, output);
        return readRows(composition->outputs[output], composition->message, value, count, width, rows);
    });
}

quor_status quor_composition_output_json(quor_composition* composition, size_t output, const char** json,
                                         size_t* length) {
    return guarded(composition, [&] {
        if (composition->isolated)
            return isolatedJson(isolatedOutput(outputCache(composition, output),
                                               [&] { return composition->isolated->output(output); }),
                                json, length);
        const NSObject* value = compositionOutput(composition, output);
        return readJson(composition->outputs[output], value, json, length);
    });
}

// A scalar output as its kind and its JSON text, the same on both hosts.
struct ScalarOutput {
    char kind = 0;  // 'n' number, 'i' index, 0 a structure
    std::string json;
};

static ScalarOutput scalarOutput(quor_composition* c, size_t output) {
    OutputCache& cache = outputCache(c, output);
    if (c->isolated) {
        const quor::api::IsolatedOutput& out = isolatedOutput(cache, [&] { return c->isolated->output(output); });
        return {out.scalar, out.json};
    }
    const NSObject* value = compositionOutput(c, output);
    if (value == nullptr) throw quor::UsageError("nothing evaluated yet");
    const auto* n = as<NSNumber>(value);
    // Not a number means a structure: kind stays 0 and the text empty, and the callers turn that
    // into their own message.
    if (n == nullptr) return {};
    // Only the unsigned integer kind counts as an index; other number kinds are 'n'. An index can
    // be read as a number too, but not the reverse.
    ScalarOutput out{n->kind() == NSNumber::Kind::UnsignedInteger ? 'i' : 'n', {}};
    quor::appendJson(out.json, value, 0);
    return out;
}

// Builds a std::string from a pointer that is NULL for a bad index, so call it only after
// scalarOutput has checked the index.
static std::string outputName(quor_composition* c, size_t output) { return quor_composition_output_name(c, output); }

quor_status quor_composition_output_number(quor_composition* composition, size_t output, double* value) {
    return guarded(composition, [&] {
        need(value, "value");
        const ScalarOutput out = scalarOutput(composition, output);
        if (out.kind == 0)
            throw quor::UsageError(outputName(composition, output) +
                                   " is a structure output: read it with quor_composition_output_rows or _json");
        // The JSON text is the shortest round trip, with NaN and the infinities as strings.
        const Json j = Json::parse(out.json);
        // A string here stands for NaN or an infinity. "-Infinity" gives -1.0 times infinity, and
        // text other than these two is taken as positive infinity.
        if (j.is_string()) {
            const std::string& t = j.get_ref<const std::string&>();
            *value = t == "NaN" ? std::numeric_limits<double>::quiet_NaN()
                                : (t == "-Infinity" ? -1.0 : 1.0) * std::numeric_limits<double>::infinity();
        } else {
            *value = j.get<double>();
        }
        return QUOR_OK;
    });
}

quor_status quor_composition_output_index(quor_composition* composition, size_t output, uint64_t* value) {
    return guarded(composition, [&] {
        need(value, "value");
        const ScalarOutput out = scalarOutput(composition, output);
        // Strict on purpose of type: a number output is refused even if its value is whole, and
        // the message names the call that reads it.
        if (out.kind != 'i')
            throw quor::UsageError(outputName(composition, output) + " is " +
                                   (out.kind == 'n' ? "a number output: read it with quor_composition_output_number"
                                                    : "a structure output: read it with quor_composition_output_rows or _json"));
        *value = Json::parse(out.json).get<std::uint64_t>();
        return QUOR_OK;
    });
}

// ---- Statuses, the warning callback, rows in, inputs back, listings ----

const char* quor_status_string(quor_status status) {
    switch (status) {
        case QUOR_OK:
            return "success";
        case QUOR_USAGE_ERROR:
            return "usage error";
        case QUOR_EVALUATION_ERROR:
            return "evaluation error";
        case QUOR_WRONG_THREAD:
            return "wrong thread";
        case QUOR_NOT_ROWS:
            return "not rows of numbers";
        case QUOR_OUT_OF_MEMORY:
            return "out of memory";
        case QUOR_INTERNAL_ERROR:
            return "internal error";
    }
    // Reached for a value outside the enumeration, which a C caller can pass.
    return "unknown status";
}

quor_status quor_host_set_warning_callback(quor_host* host, quor_warning_callback callback, void* user_data) {
    return guarded(host, [&] {
        host->onWarning = callback;
        // Removing the callback drops the data pointer too, so none is kept that the caller may go
        // on to free.
        host->onWarningData = callback != nullptr ? user_data : nullptr;
        return QUOR_OK;
    });
}

quor_status quor_patch_set_rows(quor_patch* patch, const char* port, const double* values, size_t count,
                                size_t width) {
    return guarded(patch, [&] {
        patch->changing();
        // The worker holds the ports, so the kind is not checked here; the rows go over as the
        // JSON constant that rowsJson makes.
        if (patch->isolated) {
            patch->isolated->assign(need(port, "port"), rowsJson(values, count, width), patch->warnings);
            return QUOR_OK;
        }
        if (patch->macro) {
            // The port is resolved first and then addressed by its key, so the name the caller
            // used need not be the key.
            const quor::PortInfo& p = inputPort(patch->macro->patchClass(), patch->macro->name(), port);
            needStructureInput(patch->macro->name(), p);
            checkRows(values, count, width);
            patch->macro->assign(p.key, rowsJson(values, count, width), patch->warnings);
            return QUOR_OK;
        }
        quor::PatchInstance& instance = patch->patch->instance();
        const quor::PortInfo& p = inputPort(instance.patchClass(), instance.name(), port);
        needStructureInput(instance.name(), p);
        // Must run before the old rows are dropped: a bad width or a NULL array then leaves the
        // input as it was.
        checkRows(values, count, width);
        // The old rows go first, so that memory they free is reused at once.
        instance.setStructure(p, nullptr);
        instance.setStructure(p, rowsStructure(values, count, width));
        return QUOR_OK;
    });
}

// The patch's name, the input port a read names and its value; refused on
// an isolated host.
struct PatchInput {
    const std::string* name;
    const quor::PortInfo* port;
    const QCPortValue* value;
};
static PatchInput patchInput(quor_patch* patch, const char* port) {
    // need guards the message itself, since joining a NULL port to a string would be undefined.
    if (patch->isolated) notReadBack(std::string("input \"") + need(port, "port") + "\"");
    if (patch->macro) {
        const quor::PortInfo& p = inputPort(patch->macro->patchClass(), patch->macro->name(), port);
        return {&patch->macro->name(), &p, &patch->macro->value(p)};
    }
    const quor::PatchInstance& instance = patch->patch->instance();
    const quor::PortInfo& p = inputPort(instance.patchClass(), instance.name(), port);
    return {&instance.name(), &p, &instance.value(p)};
}

quor_status quor_patch_input_number(quor_patch* patch, const char* port, double* value) {
    return guarded(patch, [&] {
        const auto [owner, p, held] = patchInput(patch, port);
        double& out = need(value, "value");
        const QCPortValue& v = *held;
        if (p->kind == QCPortKind::Index)
            out = static_cast<double>(v.index);
        else if (p->kind == QCPortKind::Number)
            out = v.number;
        else
            throw quor::UsageError(*owner + "." + p->displayName +
                                   ": is a structure input; read it as rows or JSON");
        return QUOR_OK;
    });
}

quor_status quor_patch_input_index(quor_patch* patch, const char* port, uint64_t* value) {
    return guarded(patch, [&] {
        const auto [owner, p, held] = patchInput(patch, port);
        uint64_t& out = need(value, "value");
        if (p->kind != QCPortKind::Index)
            throw quor::UsageError(*owner + "." + p->displayName + ": is not an index port");
        out = held->index;
        return QUOR_OK;
    });
}

quor_status quor_patch_input_json(quor_patch* patch, const char* port, const char** json, size_t* length) {
    return guarded(patch, [&] {
        const auto [owner, p, held] = patchInput(patch, port);
        // One input is held per handle, so reading a second input ends the pointers from the
        // first. patchInput runs before this, so a bad port name leaves them valid.
        patch->input.clear();
        return inputJson(patch->input, *p, *held, json, length);
    });
}

quor_status quor_patch_input_rows(quor_patch* patch, const char* port, size_t* count, size_t* width,
                                  const double** rows) {
    return guarded(patch, [&] {
        const auto [owner, p, held] = patchInput(patch, port);
        patch->input.clear();
        return inputRows(patch->input, patch->message, *owner, *p, *held, count, width, rows);
    });
}

quor_status quor_composition_set_rows(quor_composition* composition, const char* patch_port, const double* values,
                                      size_t count, size_t width) {
    return guarded(composition, [&] {
        composition->changing();
        if (composition->isolated) {
            composition->isolated->set(need(patch_port, "patch_port"), rowsJson(values, count, width),
                                       composition->warnings);
            return QUOR_OK;
        }
        checkRows(values, count, width);
        // The copy is made by the callback when setRows asks for it. The check above runs first,
        // so bad rows are refused before the composition is touched.
        composition->composition->setRows(
            need(patch_port, "patch_port"), [&] { return rowsStructure(values, count, width); },
            composition->warnings);
        return QUOR_OK;
    });
}

// Gives the patch listing from wherever it lives: the composition itself in process, or the
// separately read listing on an isolated host.
static const quor::Composition& listed(quor_composition* c) {
    if (c->composition) return c->composition->composition();
    if (!c->listing)
        throw quor::UsageError("the patches of a composition read from standard input on an isolated host are not listed");
    return *c->listing;
}

static const quor::CompositionPatch& compositionPatchAt(quor_composition* c, size_t patch) {
    const quor::Composition& listing = listed(c);
    if (patch >= listing.patches.size())
        throw quor::UsageError("patch " + std::to_string(patch) + " is out of range; the composition has " +
                               std::to_string(listing.patches.size()) + " patches");
    return listing.patches[patch];
}

// The index of the composition patch's class in its host.
static size_t classIndex(quor_composition* c, const quor::CompositionPatch& p) {
    const auto& classes = c->owner->host->registry().classes();
    for (size_t i = 0; i < classes.size(); ++i)
        if (classes[i].get() == p.patchClass) return i;
    // Would mean the composition was read with another registry; it is a logic_error, so the
    // caller sees an internal error and not a usage error.
    throw std::logic_error("a composition's patch class is not its host's");
}

size_t quor_composition_patch_count(const quor_composition* composition) {
    if (composition == nullptr || !composition->mine()) return 0;
    if (composition->composition) return composition->composition->composition().patches.size();
    // Zero also when there is no listing; the info calls then give the reason through listed.
    return composition->listing ? composition->listing->patches.size() : 0;
}

quor_status quor_composition_patch_info(quor_composition* composition, size_t patch, const char** name,
                                        quor_patch_info* info) {
    return guarded(composition, [&] {
        const quor::CompositionPatch& p = compositionPatchAt(composition, patch);
        need(name, "name");
        quor_patch_info& out = need(info, "info");
        *name = p.name.c_str();
        const quor::PatchClass& pc = *p.patchClass;
        out.display_name = pc.displayName.c_str();
        out.class_name = pc.className.c_str();
        out.bundle_name = pc.bundleName.c_str();
        out.description = pc.description.c_str();
        out.port_count = pc.ports.size();
        return QUOR_OK;
    });
}

quor_status quor_composition_port_info(quor_composition* composition, size_t patch, size_t port,
                                       quor_port_info* info) {
    return guarded(composition, [&] {
        const quor::CompositionPatch& p = compositionPatchAt(composition, patch);
        quor_port_info& out = need(info, "info");
        // Uses the host's menu cache from a call on the composition. Both handles belong to the
        // same thread, so the thread check on the composition covers the host too.
        portInfo(composition->owner, classIndex(composition, p), port, out);
        return QUOR_OK;
    });
}

// Returns the value and the port as pointers into the composition, in that order, which the
// bindings of both callers follow.
static std::pair<const QCPortValue*, const quor::PortInfo*> compositionInput(quor_composition* c,
                                                                               const char* patchPort) {
    if (c->isolated) notReadBack(std::string("input \"") + need(patchPort, "patch_port") + "\"");
    auto in = c->composition->input(need(patchPort, "patch_port"));
    if (!in.second->isInput())
        throw quor::UsageError(std::string("input \"") + patchPort + "\": is the output port; read it with the output calls");
    return in;
}

quor_status quor_composition_input_json(quor_composition* composition, const char* patch_port, const char** json,
                                        size_t* length) {
    return guarded(composition, [&] {
        const auto [value, port] = compositionInput(composition, patch_port);
        composition->input.clear();
        return inputJson(composition->input, *port, *value, json, length);
    });
}

quor_status quor_composition_input_rows(quor_composition* composition, const char* patch_port, size_t* count,
                                        size_t* width, const double** rows) {
    return guarded(composition, [&] {
        const auto [value, port] = compositionInput(composition, patch_port);
        composition->input.clear();
        // The patch's part of the name, for messages: "Spiral.Points" gives "Spiral".
        const std::string owner(patch_port, std::strchr(patch_port, '.'));
        return inputRows(composition->input, composition->message, owner, *port, *value, count, width, rows);
    });
}

quor_status quor_frame_times(double duration, double fps, double* times, size_t capacity, size_t* count) {
    // There is no handle here, so guarded cannot be used and errors are a status alone. NULL times
    // is accepted with capacity 0, which is how a caller asks for the count.
    if (count == nullptr || (times == nullptr && capacity > 0)) return QUOR_USAGE_ERROR;
    try {
        const std::vector<double> all = quor::frameTimes(std::nullopt, duration, fps);
        *count = all.size();
        // count is the full number even when fewer fit: with 10 times and a capacity of 4, four
        // are written and count is 10, so the caller can enlarge the array and call again.
        for (size_t k = 0; k < all.size() && k < capacity; ++k) times[k] = all[k];
        return QUOR_OK;
    } catch (const quor::UsageError&) {
        return QUOR_USAGE_ERROR;
    } catch (const std::bad_alloc&) {
        return QUOR_OUT_OF_MEMORY;
    } catch (...) {
        return QUOR_INTERNAL_ERROR;
    }
}

size_t quor_live_object_count(void) {
    // The count covers the whole process, so the lock keeps in-process evaluations on other
    // threads from changing it during the read.
    std::lock_guard lock(quor::api::evaluationLock());
    return NSObject::liveObjectCount();
}

}  // extern "C"
