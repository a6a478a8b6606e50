/*
 * Runs the checks on a bundle and on its classes inside a worker process, sending each outcome to
 * a CheckSink as it is known. The handle from checkBundleLoad goes to checkBundleEntry, which
 * announces the classes; checkPlugInClass then hands one class to a ClassChecker. A check is a
 * function given to runCheck: it returns a detail text to pass, or throws Fault to fail and
 * Warning to pass with a remark. ClassChecker first questions the descriptor itself, then has the
 * host read it into class_, which the lifecycle, port, output and memory checks need. Those share
 * one seed and one running total of evaluation times.
 */
#include "host/validate/ValidatorChecks.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "host/core/BundleCall.h"
#include "host/core/BundleLoader.h"
#include "host/core/ElfFile.h"
#include "host/core/HostError.h"
#include "host/core/PatchClass.h"
#include "host/core/PatchInstance.h"
#include "host/core/PortAssignment.h"
#include "host/validate/ValidatorInputs.h"
#include "host/output/Writers.h"
#include "platform/NSException.h"
#include "platform/NSNumber.h"
#include "platform/NSString.h"

namespace quor {

namespace {

using Clock = std::chrono::steady_clock;

// Each of these is evaluated twice among the others and once more as a single instance, so this
// number costs 96 evaluations.
constexpr std::size_t kManyInstances = 32;

// Under AddressSanitizer freed memory stays resident in its quarantine, so
// resident memory grows whatever a patch does.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizedAddresses = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// GCC defines __SANITIZE_ADDRESS__, while Clang answers through __has_feature. The question is
// nested instead of joined with && because a preprocessor without __has_feature cannot parse its
// call, even after a false defined().
constexpr bool kSanitizedAddresses = true;
#else
constexpr bool kSanitizedAddresses = false;
#endif
#else
constexpr bool kSanitizedAddresses = false;
#endif

// A check's failure, with the reason; ends the check.
struct Fault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A check that passes with a warning, the reason; ends the check.
struct Warning : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Formats a duration for a detail text: 0.0042 gives "4.200 ms", 2.5 gives "2.5 s" and 12.34 gives
// "12.3 s".
std::string seconds(double s) {
    char text[32];
    if (s < 1)
        std::snprintf(text, sizeof text, "%.3f ms", s * 1e3);
    else
        std::snprintf(text, sizeof text, "%.3g s", s);
    return text;
}

std::string plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Runs one check and turns however it ends into a result. The parent takes begin as "this check is
// under way" and the result as its end, so a process that dies in between is blamed on this name.
// Nothing the body throws leaves this function, and the next check therefore runs after a failed
// one.
void runCheck(CheckSink& sink, const EvaluationTimes* times, const std::string& name,
              const std::function<std::string()>& body) {
    // A check named in the skip set has had its result recorded by an earlier child. Returning
    // before begin keeps it from being announced, or from crashing the process again; its body
    // does not run either, so later code may not count on what the body would have set.
    if (sink.skip(name)) return;
    sink.begin(name);
    CheckResult r{name, true, {}};
    try {
        r.detail = body();
    } catch (const Warning& w) {
        // Warning and Fault are both runtime_errors, so their handlers must stand before the one
        // for std::exception, which would otherwise report a warning as a failure. Here passed
        // keeps its initial true.
        r.warning = true;
        r.detail = w.what();
    } catch (const Fault& f) {
        r.passed = false;
        r.detail = f.what();
    } catch (const NSException& e) {
        // Handled on its own so that the detail gives the exception's name beside its reason.
        r.passed = false;
        r.detail = "raised " + e.name() + ": " + e.reason();
    } catch (const std::exception& e) {
        r.passed = false;
        r.detail = std::string("raised ") + e.what();
    } catch (...) {
        r.passed = false;
        r.detail = "threw " + thrownValueText() + ", which is not an exception";
    }
    // Sent ahead of the result. The parent overwrites what it held with each such record, so these
    // must be running totals for the whole process, not the times of this check. Bundle checks
    // evaluate nothing and pass null.
    if (times) sink.times(*times);
    sink.result(r);
}

// What one evaluation gave: its output as JSON, or the clean error it raised.
struct Outcome {
    // Tells which of the two texts below counts: json when true, error when false.
    bool ok = false;
    std::string json;   // "(no output)" when the patch published nothing
    std::string error;  // the host's message for a clean error

    // Compares all three members. Two clean errors are equal only when their messages are the
    // same, and an error never equals an output, so the checks that compare outcomes also notice a
    // patch that fails on one run and succeeds on another.
    bool operator==(const Outcome&) const = default;
    std::string text() const { return ok ? json : "error: " + error; }
};

// Null is a legitimate answer here and gets a text of its own, so that publishing nothing can be
// compared like any output.
std::string outputJson(const NSDictionary* output) {
    if (output == nullptr) return "(no output)";
    std::string json;
    try {
        appendJson(json, output, -1);
    } catch (const HostError& e) {
        // Output that JSON cannot hold is the patch's failure, so the host's error becomes a Fault
        // with words that say what was being done.
        throw Fault(std::string("its output cannot be written as JSON: ") + e.what());
    }
    return json;
}

// Every output of an instance: the structure's JSON alone for a class with
// just a structure output; otherwise each output as "Name: JSON", joined by "; ".
std::string outputsJson(const PatchInstance& instance) {
    // The short form is for a class whose one output is the structure. With a second output the
    // names are needed to tell the values apart, as in "A: {...}; B: 3".
    const auto& ports = instance.patchClass().ports;
    const auto outputs = std::count_if(ports.begin(), ports.end(), [](const PortInfo& p) { return !p.isInput(); });
    const PortInfo* structure = instance.patchClass().structureOutputPort();
    if (outputs == 1 && structure != nullptr) return outputJson(instance.output());
    std::string text;
    for (const PortInfo& p : ports) {
        if (p.isInput()) continue;
        if (!text.empty()) text += "; ";
        text += p.displayName + ": ";
        const NSObject* value = instance.output(p);
        // A structure port may hold nothing and then reads "(no output)"; the value of another
        // output kind is written straight to JSON.
        text += p.kind == QCPortKind::StructureOut ? outputJson(as<NSDictionary>(value)) : [&] {
            std::string json;
            appendJson(json, value, -1);
            return json;
        }();
    }
    return text;
}

// Caps a text at 160 bytes for a detail: 160 bytes pass unchanged, while 161 are cut to the first
// 157 plus three dots. Comparisons are made on the full texts, and only their messages are
// shortened.
std::string shortened(const std::string& text) { return text.size() <= 160 ? text : text.substr(0, 157) + "..."; }

// Where two texts first differ, with a little of each around it, so a
// difference deep in a long output shows: "at byte 412: \"...7, \"live\": 16}\"
// there, \"...7, \"live\": 17}\" here" (the words given by the caller).
std::string firstDifference(const std::string& a, const char* aIs, const std::string& b, const char* bIs) {
    // Ends at the first differing byte, or at the end of the shorter text when that one begins the
    // longer.
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    // The window starts up to 40 bytes before the difference and runs up to 40 past it. For a
    // difference at byte 412 it covers bytes 372 to 451; at byte 10 it starts at 0, without
    // leading dots, and is 50 bytes long.
    const std::size_t from = at > 40 ? at - 40 : 0;
    auto around = [&](const std::string& t) {
        // Both texts are at least as long as the common part, so this holds only for an empty
        // text. A text that merely stops at the difference shows its last bytes with no dots after
        // them.
        if (from >= t.size()) return std::string("the end");
        const std::size_t length = std::min<std::size_t>(t.size() - from, at - from + 40);
        return "\"" + std::string(from > 0 ? "..." : "") + t.substr(from, length) +
               (from + length < t.size() ? "..." : "") + "\"";
    };
    return "first differing at byte " + std::to_string(at) + ": " + around(a) + " " + aIs + ", " + around(b) + " " +
           bIs;
}

// Where a structure holds a number that is not finite: "NaN at \"3\".X",
// or "" when it holds none.
std::string nonFinite(const NSObject* value, const std::string& at = {}) {
    // Searches depth first and returns at the first hit, so a structure with several such numbers
    // names just one. The path grows on the way down: the third element of an array under the key
    // a reads "a"[2], with the key in quotes. Strings and other kinds of object fall through to
    // the empty answer.
    if (value == nullptr) return {};
    if (const auto* n = as<NSNumber>(value)) {
        const double d = n->doubleValue();
        if (std::isfinite(d)) return {};
        return shortestText(d) + (at.empty() ? "" : " at " + at);
    }
    if (const auto* a = as<NSArray>(value)) {
        for (std::size_t i = 0; i < a->count(); ++i)
            if (std::string w = nonFinite(a->objectAtIndex(i), at + "[" + std::to_string(i) + "]"); !w.empty())
                return w;
        return {};
    }
    if (const auto* d = as<NSDictionary>(value)) {
        const Ref<NSArray> keys = d->allKeys();
        for (std::size_t i = 0; i < keys->count(); ++i) {
            const NSObject* key = keys->objectAtIndex(i);
            const auto* text = as<NSString>(key);
            // A key that is not a string has no text to show, so its place in the key list stands
            // in for it, as in "member 0".
            const std::string name = text ? "\"" + text->UTF8String() + "\"" : "member " + std::to_string(i);
            if (std::string w = nonFinite(d->objectForKey(key), at.empty() ? name : at + "." + name); !w.empty())
                return w;
        }
    }
    return {};
}

// The process's resident memory in bytes, or -1.
long residentBytes() {
    // The first two fields of statm are the total and the resident size in pages; the first is
    // read only to reach the second. With 4096-byte pages, 5000 resident pages come to 20480000
    // bytes.
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return -1;
    long size = 0, resident = -1;
    // A short read may have filled in only the first field, so anything but two matches counts as
    // unreadable.
    if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = -1;
    std::fclose(f);
    return resident < 0 ? -1 : resident * ::sysconf(_SC_PAGESIZE);
}

// Checks one class in one worker. The metadata checks ask descriptor_ directly and so work even
// for a class that the host cannot read. Later ones use class_ in two ways: through Raw, which
// calls the plug-in's own methods in a chosen order, and through PatchInstance, which evaluates it
// as the host does.
class ClassChecker {
public:
    // The seed comes from the user's seed, the bundle's name and the class's name, not from the
    // class's place in the table. Checks that make inputs add an offset of their own to it, so a
    // new child that skips earlier checks does not shift the inputs of those that remain.
    ClassChecker(const std::string& bundleName, const QCPlugInClassDescriptor& descriptor,
                 const ValidationOptions& options, CheckSink& sink)
        : bundleName_(bundleName),
          descriptor_(descriptor),
          options_(options),
          sink_(sink),
          seed_(classSeed(options.seed, bundleName, descriptor.className)) {}

    // The names given to the checks are also the keys of the skip set. They must read the same in
    // each child and be used once per class: the parent keeps only the first result under a name.
    void run() {
        checkMetadata();
        // Every later check needs the class as the host reads it; when this
        // check already ran (before a crash) it is read again unreported.
        const std::string readable = "metadata: readable by the host";
        if (sink_.skip(readable)) {
            try {
                // Read outside any check, since the result under this name is with the parent
                // already and must not be sent again.
                class_ = std::make_unique<PatchClass>(readPatchClass(bundleName_, descriptor_));
            } catch (const std::exception&) {
                // The parent already has this check's result, and nothing further can run without
                // the class.
                return;
            }
        } else {
            check(readable, [&] {
                class_ = std::make_unique<PatchClass>(readPatchClass(bundleName_, descriptor_));
                // Sent only when this check runs. The parent keeps the name across children, so a
                // later child that skips the check need not repeat it.
                sink_.displayName(class_->displayName);
                return plural(class_->ports.size(), "port", "ports");
            });
            // The check failed and reported why; class_ is still null, and each check below would
            // dereference it.
            if (!class_) return;
        }
        // Worked out here and not inside a check, so that a child which skips the earlier checks
        // has it too. rawExecute uses it to decide whether a missing output is a fault.
        for (const PortInfo& p : class_->ports)
            if (p.kind == QCPortKind::StructureOut) hasOutput_ = true;
        check("lifecycle: normal order", [&] { return normalOrder(); });
        check("lifecycle: repeated start and stop", [&] { return repeatedStartStop(); });
        check("lifecycle: many instances at once", [&] { return manyInstances(); });
        check("lifecycle: destroyed without executing", [&] { return destroyedWithoutExecuting(); });
        check("ports: random values in range", [&] { return randomValues(); });
        check("ports: at the bounds", [&] { return atTheBounds(); });
        check("outputs: finite numbers", [&] { return finiteOutputs(); });
        check("outputs: number and index outputs set", [&] { return scalarOutputsSet(); });
        check("ports: beyond the bounds", [&] { return beyondTheBounds(); });
        check("ports: hostile numbers and times", [&] {
            // The maker is built inside the body, so a skipped check makes no cases and one that
            // throws while making them is reported under this name.
            InputMaker maker(*class_, seed_ + 4);
            return hostile(maker.hostileNumberCases());
        });
        check("ports: hostile structures", [&] {
            InputMaker maker(*class_, seed_ + 5);
            auto cases = maker.hostileStructureCases();
            // Without structure inputs there is nothing to try, and the check passes with a detail
            // that says so.
            if (cases.empty()) return std::string("no structure inputs");
            return hostile(cases);
        });
        check("determinism", [&] { return determinism(); });
        check("leaks", [&] { return leaks(); });
        check("memory: steady over repeated evaluations", [&] { return steadyMemory(); });
    }

private:
    // Gives each class check the shared times_, so the totals sent after it include the
    // evaluations of the checks before it in this process.
    void check(const std::string& name, const std::function<std::string()>& body) {
        runCheck(sink_, &times_, name, body);
    }

    // ---- metadata ----------------------------------------------------------

    void checkMetadata() {
        // Filled by the display name check and read by the description check after it. When the
        // first fails or crashes this stays empty, and the description check then fails for want
        // of a name to compare.
        std::string displayName;
        check("metadata: display name", [&]() -> std::string {
            Ref<NSDictionary> a = descriptor_.attributes();
            if (!a) throw Fault("attributes answered nothing");
            const auto* name = as<NSString>(a->objectForKey(QCPlugInAttributeNameKey));
            if (name == nullptr) throw Fault("the attributes hold no name string");
            displayName = name->UTF8String();
            if (displayName.empty()) throw Fault("the name is empty");
            return "\"" + displayName + "\"";
        });
        check("metadata: description", [&]() -> std::string {
            Ref<NSDictionary> a = descriptor_.attributes();
            const auto* text = a ? as<NSString>(a->objectForKey(QCPlugInAttributeDescriptionKey)) : nullptr;
            if (text == nullptr) throw Fault("the attributes hold no description string");
            const std::string description = text->UTF8String();
            // Without a line break find answers npos and substr takes the whole text, so a
            // description that is nothing but the display name passes as one line.
            const std::string firstLine = description.substr(0, description.find('\n'));
            if (displayName.empty()) throw Fault("there is no display name to begin it");
            if (firstLine != displayName)
                throw Fault("its first line is \"" + shortened(firstLine) + "\", not the display name \"" +
                            displayName + "\" on a line of its own");
            // Counts line breaks and adds one: "Name\nText" is 2 lines, and a break at the very
            // end adds another.
            return plural(static_cast<std::size_t>(std::count(description.begin(), description.end(), '\n')) + 1,
                          "line", "lines");
        });
        check("metadata: port attributes", [&]() -> std::string {
            std::set<std::string> keys;
            for (std::size_t i = 0; i < descriptor_.portCount; ++i) {
                const QCPortDeclaration& p = descriptor_.ports[i];
                const std::string key = p.key;
                // A set insert that adds nothing means the key was seen on an earlier port. The
                // check ends at the first bad port, so later ones go unreported until that one is
                // mended.
                if (!keys.insert(key).second) throw Fault("port key \"" + key + "\" is declared twice");
                Ref<NSDictionary> a =
                    descriptor_.attributesForPropertyPortWithKey(NSString::stringWithUTF8String(key).get());
                if (!a) throw Fault("port \"" + key + "\" has no attributes");
                const auto* name = as<NSString>(a->objectForKey(QCPortAttributeNameKey));
                if (name == nullptr || name->length() == 0) throw Fault("port \"" + key + "\" has no display name");
            }
            return plural(descriptor_.portCount, "port", "ports");
        });
        check("metadata: defaults", [&]() -> std::string {
            std::size_t checked = 0;
            for (std::size_t i = 0; i < descriptor_.portCount; ++i) {
                const QCPortDeclaration& p = descriptor_.ports[i];
                // Only these two kinds have numeric limits to compare; other ports are passed over
                // and not counted.
                if (p.kind != QCPortKind::Index && p.kind != QCPortKind::Number) continue;
                Ref<NSDictionary> a =
                    descriptor_.attributesForPropertyPortWithKey(NSString::stringWithUTF8String(p.key).get());
                if (!a) continue;  // reported under port attributes
                // An absent attribute is allowed and gives nullopt, which leaves it out of the
                // comparisons below. One that is present must be a number and not NaN.
                auto number = [&](NSString* key, const char* what) -> std::optional<double> {
                    const NSObject* value = a->objectForKey(key);
                    if (value == nullptr) return std::nullopt;
                    const auto* n = as<NSNumber>(value);
                    if (n == nullptr)
                        throw Fault(std::string("port \"") + p.key + "\": its " + what + " is not a number");
                    const double v = n->doubleValue();
                    // NaN has to be refused here because every ordered comparison with it is
                    // false: a NaN default would pass both limit tests below.
                    if (std::isnan(v)) throw Fault(std::string("port \"") + p.key + "\": its " + what + " is NaN");
                    // An index must be whole and not negative: -1 fails the first test, and 2.5
                    // fails the second because its floor is 2.
                    if (p.kind == QCPortKind::Index && (v < 0 || std::floor(v) != v))
                        throw Fault(std::string("port \"") + p.key + "\" takes an index, but its " + what + " is " +
                                    shortestText(v));
                    return v;
                };
                const auto fallback = number(QCPortAttributeDefaultValueKey, "default");
                const auto minimum = number(QCPortAttributeMinimumValueKey, "minimum");
                const auto maximum = number(QCPortAttributeMaximumValueKey, "maximum");
                const std::string key = p.key;
                // Each pair is compared only when both values are present, and equality is
                // allowed. With a minimum of 0 and a maximum of 3, a default of 3 passes and one
                // of 5 is reported as above the maximum.
                if (minimum && maximum && *minimum > *maximum)
                    throw Fault("port \"" + key + "\": its minimum " + shortestText(*minimum) +
                                " is above its maximum " + shortestText(*maximum));
                if (fallback && minimum && *fallback < *minimum)
                    throw Fault("port \"" + key + "\": its default " + shortestText(*fallback) +
                                " is below its minimum " + shortestText(*minimum));
                if (fallback && maximum && *fallback > *maximum)
                    throw Fault("port \"" + key + "\": its default " + shortestText(*fallback) +
                                " is above its maximum " + shortestText(*maximum));
                ++checked;
            }
            return plural(checked, "input", "inputs") + " within their limits";
        });
        check("metadata: menus", [&]() -> std::string {
            std::size_t menus = 0;
            for (std::size_t i = 0; i < descriptor_.portCount; ++i) {
                const QCPortDeclaration& p = descriptor_.ports[i];
                Ref<NSDictionary> a =
                    descriptor_.attributesForPropertyPortWithKey(NSString::stringWithUTF8String(p.key).get());
                const NSObject* items = a ? a->objectForKey(QCPortAttributeMenuItemsKey) : nullptr;
                // A menu is optional, so a port without one is neither a fault nor counted.
                if (items == nullptr) continue;
                ++menus;
                const std::string key = p.key;
                const auto* list = as<NSArray>(items);
                if (list == nullptr || list->count() == 0)
                    throw Fault("port \"" + key + "\": its menu is not a list of items");
                if (p.kind != QCPortKind::Index)
                    throw Fault("port \"" + key + "\" has a menu but does not take an index");
                for (std::size_t m = 0; m < list->count(); ++m) {
                    const auto* s = as<NSString>(list->objectAtIndex(m));
                    if (s == nullptr || s->length() == 0)
                        throw Fault("port \"" + key + "\": menu item " + std::to_string(m) +
                                    " is not a non-empty string");
                }
                const auto* maximum = as<NSNumber>(a->objectForKey(QCPortAttributeMaximumValueKey));
                if (maximum == nullptr) throw Fault("port \"" + key + "\" has a menu but no maximum");
                // Indexes start at 0, so a menu of 4 items needs a maximum of 3. The comparison is
                // made in doubles, so a maximum with a fraction, such as 2.5, matches no item
                // count.
                if (maximum->doubleValue() + 1 != static_cast<double>(list->count()))
                    throw Fault("port \"" + key + "\": its menu has " + plural(list->count(), "item", "items") +
                                " but its maximum is " + shortestText(maximum->doubleValue()) +
                                "; expected maximum + 1 items");
            }
            return menus == 0 ? std::string("no menus") : plural(menus, "menu", "menus");
        });
        check("metadata: unknown key", [&]() -> std::string {
            // Fixed probes: an empty key, a made-up one and two plain words that a class might
            // really declare, in which case they are left out below.
            std::vector<std::string> keys = {"", "quorValidatorUnknownKey", "input", "output"};
            // Seeded, so the made-up key is the same whenever the same seed meets the same bundle
            // and class.
            std::mt19937_64 random(seed_);
            std::uniform_int_distribution<int> letter('a', 'z');
            std::string made = "input";
            for (int i = 0; i < 10; ++i) made.push_back(static_cast<char>(letter(random)));
            keys.push_back(made);
            std::set<std::string> declared;
            for (std::size_t i = 0; i < descriptor_.portCount; ++i) declared.insert(descriptor_.ports[i].key);
            // A declared key with one letter more shows up a lookup that compares only the
            // beginning of the key.
            for (const std::string& k : declared) keys.push_back(k + "X");
            std::size_t asked = 0;
            for (const std::string& k : keys) {
                // A probe may happen to be a real key, for which attributes are the right answer;
                // it is not asked and not counted.
                if (declared.count(k)) continue;
                ++asked;
                if (descriptor_.attributesForPropertyPortWithKey(NSString::stringWithUTF8String(k).get()))
                    throw Fault("the unknown key \"" + k + "\" has attributes; expected null");
            }
            return plural(asked, "key", "keys") + " answered null";
        });
        check("metadata: modes", [&]() -> std::string {
            const int execution = static_cast<int>(descriptor_.executionMode());
            const int time = static_cast<int>(descriptor_.timeMode());
            // These name functions must answer null for a value they do not know. That is how a
            // mode outside the enumeration is recognised, and its number is then shown instead.
            const char* executionName = executionModeName(descriptor_.executionMode());
            const char* timeName = timeModeName(descriptor_.timeMode());
            if (executionName == nullptr)
                throw Fault("execution mode " + std::to_string(execution) +
                            " is none of provider (1), processor (2) and consumer (3)");
            if (timeName == nullptr)
                throw Fault("time mode " + std::to_string(time) + " is none of none (0), idle (1) and time base (2)");
            return std::string("execution mode ") + executionName + ", time mode " + timeName;
        });
    }

    // ---- evaluation --------------------------------------------------------

    // Times one call and holds it to the budget.
    template <class F>
    void timed(const std::string& what, F&& call) {
        // Sent before the call, so that if the process dies or hangs inside it the parent can say
        // which inputs were being evaluated.
        sink_.evaluating(what);
        const auto start = Clock::now();
        // What the call throws is held back until its time is counted and progress is sent, then
        // thrown again. A failing evaluation therefore still shows in the totals.
        std::exception_ptr failure;
        try {
            call();
        } catch (...) {
            failure = std::current_exception();
        }
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        times_.add(s);
        // Any message restarts the parent's wait, which lasts twice the budget plus two seconds. A
        // long check stays alive this way as long as each single evaluation ends in time.
        sink_.progress();
        if (failure) std::rethrow_exception(failure);
        // Reached only when the call did not throw, so an exception takes precedence over a slow
        // run. With a budget of 1 s, a call of 3 s ends here as a fault, while one silent for more
        // than 4 s is stopped by the parent.
        if (s > options_.budgetSeconds)
            throw Fault(shortened(what) + ": an evaluation took " + seconds(s) + ", more than the budget of " +
                        seconds(options_.budgetSeconds));
    }

    // Executes once and sorts the ending into three: an output, a clean error or a Fault. Only a
    // HostError counts as clean and is returned for the caller to judge; anything else thrown ends
    // the check. The inputs must have been applied already.
    Outcome evaluate(PatchInstance& instance, double time, const std::string& what) {
        Outcome o;
        // The state before the call, from which the code below tells a new output from one left by
        // an earlier evaluation.
        const std::uint64_t version = instance.outputVersion();
        const NSDictionary* previous = instance.output();
        timed(what, [&] {
            try {
                instance.execute(time);
                o.ok = true;
            } catch (const NonExceptionThrow& e) {
                throw Fault(shortened(what) + ": " + e.what());
            } catch (const HostError& e) {
                o.error = e.what();
            } catch (const std::exception& e) {
                throw Fault(shortened(what) +
                            ": raised an exception the host does not expect from a patch: " + e.what());
            } catch (...) {
                throw Fault(shortened(what) + ": raised something that is not an exception");
            }
        });
        if (o.ok) {
            // After a successful call that published nothing, the instance still holds its earlier
            // output. The unchanged version tells so, and the old output is not taken for this
            // one's.
            o.json = instance.outputVersion() != version ? outputsJson(instance) : "(no output)";
        } else if (instance.outputVersion() != version || instance.output() != previous) {
            // A failed evaluation must leave the last good output in place. Both the version and
            // the object are compared, so either kind of change is noticed.
            throw Fault(shortened(what) + ": a failed evaluation replaced the previous output");
        }
        return o;
    }

    // A clean error is an acceptable end for any input but the defaults
    // (which the lifecycle checks hold to an output); checks count them.
    Outcome evaluateCase(PatchInstance& instance, const InputCase& c) {
        // The instance is reused as it is, with whatever state earlier cases left in the patch;
        // callers who want a clean start pass a new one.
        applyCase(instance, c);
        return evaluate(instance, c.time, c.label);
    }

    // The plug-in object itself, driven without the host's instance wrapper.
    struct Raw {
        // Members are destroyed in reverse order, so the plug-in is released before the storage
        // and the context it was given. Keep storage declared ahead of plugin.
        QCPortStorage storage;
        Ref<QCPlugIn> plugin;
        QCPlugInContext context;
        Ref<NSDictionary> arguments = NSDictionary::dictionary();

        explicit Raw(const PatchClass& c) : storage(std::span(c.descriptor->ports, c.descriptor->portCount)) {
            // Puts the declared defaults into storage, work that is needed here because no
            // PatchInstance is involved. The constructor does not attach the storage: callers do
            // that before starting, and one lifecycle check deliberately never does.
            for (const PortInfo& p : c.ports) {
                if (p.kind == QCPortKind::Index) storage[p.position].index = p.defaultIndex();
                if (p.kind == QCPortKind::Number) storage[p.position].number = defaultValue(p);
            }
            plugin = c.descriptor->create();
            if (!plugin) throw Fault("create answered no instance");
        }
    };

    std::string rawExecute(Raw& raw, double time) {
        bool answered = false;
        timed("the defaults",
              [&] { answered = raw.plugin->executeAtTimeWithArguments(&raw.context, time, raw.arguments.get()); });
        // Fetched before the answer is judged, so that both faults below are decided on the
        // complete outcome of the call.
        Ref<NSDictionary> published = raw.storage.takePendingOutput();
        if (!answered) throw Fault("execution at the defaults answered false");
        // Only a class that declares a structure output owes one; for the others a missing output
        // reads "(no output)".
        if (hasOutput_ && !published) throw Fault("execution at the defaults published no output");
        return outputJson(published.get());
    }

    void rawStart(Raw& raw) {
        if (!raw.plugin->startExecution(&raw.context)) throw Fault("startExecution answered false");
    }

    // ---- lifecycle ---------------------------------------------------------

    std::string normalOrder() {
        {
            // The inner block releases this plug-in before the host's instance is made, so the
            // timing below runs without it.
            Raw raw(*class_);
            raw.plugin->attachPortStorage(&raw.storage);
            rawStart(raw);
            raw.plugin->enableExecution(&raw.context);
            for (double t : {0.0, 0.5, 1.0}) rawExecute(raw, t);
            raw.plugin->disableExecution(&raw.context);
            raw.plugin->stopExecution(&raw.context);
        }
        // The time at the defaults, through the host's instance.
        PatchInstance instance(*class_);
        // At least five runs, so the average does not rest on one or two: a repeat of 3 gives 5
        // runs, and a repeat of 20 gives 20.
        const unsigned runs = std::max(5u, options_.repeat);
        const auto start = Clock::now();
        for (unsigned i = 0; i < runs; ++i) {
            Outcome o = evaluate(instance, 0, "the defaults");
            // The defaults must give an output, so even a clean error fails here.
            if (!o.ok) throw Fault("the defaults: " + o.error);
        }
        // The mean over the whole loop, which takes in writing the output as JSON and the messages
        // to the parent as well as the patch's own work. Children that skip this check send 0,
        // which the parent ignores.
        times_.defaultsSeconds = std::chrono::duration<double>(Clock::now() - start).count() / runs;
        return "start, enable, 3 executions, disable, stop; the defaults take " + seconds(times_.defaultsSeconds);
    }

    // Executes 15 times at time 0 and wants the same text each time, so anything the patch carries
    // over a disable or a stop that alters its output is a failure.
    std::string repeatedStartStop() {
        Raw raw(*class_);
        raw.plugin->attachPortStorage(&raw.storage);
        std::string first;
        for (int cycle = 0; cycle < 5; ++cycle) {
            rawStart(raw);
            for (int toggle = 0; toggle < 3; ++toggle) {
                raw.plugin->enableExecution(&raw.context);
                const std::string out = rawExecute(raw, 0);
                if (cycle == 0 && toggle == 0) first = out;
                // The loop counters are also the numbers of stops and disables so far: in cycle 2
                // at toggle 1 the fault reads "after 2 stops and 1 disable".
                if (out != first)
                    throw Fault("after " + plural(static_cast<std::size_t>(cycle), "stop", "stops") + " and " +
                                plural(static_cast<std::size_t>(toggle), "disable", "disables") +
                                " the defaults give a different output");
                raw.plugin->disableExecution(&raw.context);
            }
            raw.plugin->stopExecution(&raw.context);
        }
        return "5 start/stop cycles of 3 enable/disable each, the same output every time";
    }

    std::string manyInstances() {
        InputMaker maker(*class_, seed_ + 1);
        const auto cases = maker.randomCases(kManyInstances);
        std::vector<std::unique_ptr<PatchInstance>> instances;
        for (const InputCase& c : cases) {
            // All instances are made and given their inputs before the first evaluation, so data
            // that the patch shares between them would already be overwritten by the last.
            instances.push_back(std::make_unique<PatchInstance>(*class_));
            applyCase(*instances.back(), c);
        }
        // Going through them in both directions gives each instance different predecessors. The
        // second pass also repeats each evaluation on the same instance, so a patch that
        // accumulates from call to call differs from its single run too.
        std::vector<Outcome> forward(cases.size()), backward(cases.size());
        for (std::size_t i = 0; i < cases.size(); ++i)
            forward[i] = evaluate(*instances[i], cases[i].time, cases[i].label);
        // Tests before it decrements, so the unsigned index runs from the last case down to 0
        // without wrapping round.
        for (std::size_t i = cases.size(); i-- > 0;)
            backward[i] = evaluate(*instances[i], cases[i].time, cases[i].label);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            // A new instance with the same case, executed once, sets the outcome that both passes
            // must match.
            PatchInstance alone(*class_);
            applyCase(alone, cases[i]);
            const Outcome single = evaluate(alone, cases[i].time, cases[i].label);
            if (forward[i] != single || backward[i] != single) {
                // When both passes differ, the forward one is shown.
                const std::string among = (forward[i] != single ? forward[i] : backward[i]).text();
                throw Fault("instance " + std::to_string(i) + " of " + std::to_string(cases.size()) + " (" +
                            shortened(cases[i].label) + ") gives another output among the others than alone, " +
                            firstDifference(among, "among the others", single.text(), "alone"));
            }
        }
        return plural(cases.size(), "instance", "instances") + " alive together, each as it is alone";
    }

    // Takes the plug-in through four short lives with no execution in them: created only, started
    // and stopped, enabled and disabled as well, and held by the host's instance. No output is
    // compared; it fails on an exception or a refused start, or by crashing the process. The leaks
    // check runs it again to count objects.
    std::string destroyedWithoutExecuting() {
        { Raw raw(*class_); }
        {
            Raw raw(*class_);
            raw.plugin->attachPortStorage(&raw.storage);
            rawStart(raw);
            raw.plugin->stopExecution(&raw.context);
        }
        {
            Raw raw(*class_);
            raw.plugin->attachPortStorage(&raw.storage);
            rawStart(raw);
            raw.plugin->enableExecution(&raw.context);
            raw.plugin->disableExecution(&raw.context);
            raw.plugin->stopExecution(&raw.context);
        }
        { PatchInstance instance(*class_); }
        return "released after creation, after start and stop, after enable and disable";
    }

    // ---- ports -------------------------------------------------------------

    std::string randomValues() {
        InputMaker maker(*class_, seed_ + 2);
        PatchInstance instance(*class_);
        std::size_t errors = 0;
        // Three cases per repeat and never fewer than three: a repeat of 5 gives 15. They share
        // one instance, so each case also meets what the one before it left behind.
        const auto cases = maker.randomCases(std::max(3u, options_.repeat * 3));
        for (const InputCase& c : cases)
            if (!evaluateCase(instance, c).ok) ++errors;
        return plural(cases.size(), "case", "cases") + ", " + plural(errors, "clean error", "clean errors");
    }

    // Hands the cases back through its parameter so the caller can count them. Outcomes are keyed
    // by label, so cases that share a label would leave only the last one's outcome.
    std::map<std::string, Outcome> boundOutcomes(std::vector<InputCase>& cases) {
        InputMaker maker(*class_, seed_ + 3);
        cases = maker.boundCases();
        std::map<std::string, Outcome> outcomes;
        PatchInstance instance(*class_);
        for (const InputCase& c : cases) outcomes[c.label] = evaluateCase(instance, c);
        return outcomes;
    }

    std::string atTheBounds() {
        std::vector<InputCase> cases;
        const auto outcomes = boundOutcomes(cases);
        if (cases.empty()) return "no limited ports";
        std::size_t errors = 0;
        // Clean errors are counted for the detail but do not fail the check; only a Fault from the
        // evaluation does.
        for (const auto& [label, o] : outcomes) errors += o.ok ? 0 : 1;
        return plural(cases.size(), "case", "cases") + ", " + plural(errors, "clean error", "clean errors");
    }

    // Numbers that are not finite: a failure at the defaults, a warning at
    // the bounds (a limit may be where a patch's formula breaks down).
    std::string finiteOutputs() {
        PatchInstance instance(*class_);
        // An InputCase without values stands for the defaults at time 0.
        applyCase(instance, InputCase{});
        evaluate(instance, 0, "the defaults");
        if (const std::string where = nonFiniteOutputs(instance); !where.empty())
            throw Fault("the defaults give " + where);
        std::vector<InputCase> cases;
        // The same offset as in boundOutcomes, so both checks start their makers from the same
        // seed.
        InputMaker maker(*class_, seed_ + 3);
        cases = maker.boundCases();
        std::vector<std::string> found;
        for (const InputCase& c : cases) {
            // A new instance for each case: if the patch published nothing, a reused one would
            // still hold the previous case's output, and its numbers would be blamed on this case.
            PatchInstance bound(*class_);
            if (!evaluateCase(bound, c).ok) continue;
            if (const std::string where = nonFiniteOutputs(bound); !where.empty())
                found.push_back(shortened(c.label) + " gives " + where);
        }
        // The warning gives the number of such cases but describes only the first, so the detail
        // stays short.
        if (!found.empty())
            throw Warning(plural(found.size(), "bound case gives", "bound cases give") +
                          " numbers that are not finite: " + found.front() + (found.size() > 1 ? "; ..." : ""));
        return "finite at the defaults and at " + plural(cases.size(), "bound case", "bound cases");
    }

    // The first non-finite number among the instance's outputs, named.
    static std::string nonFiniteOutputs(const PatchInstance& instance) {
        for (const PortInfo& p : instance.patchClass().ports) {
            if (p.isInput()) continue;
            const NSObject* value = instance.output(p);
            const std::string where = nonFinite(value);
            // For a scalar output the value is the number itself and the path from nonFinite is
            // empty, so the port's name is added to say where it was.
            if (!where.empty()) return p.isScalarOutput() ? where + " in " + p.displayName : where;
        }
        return {};
    }

    // Number and index outputs that an execution leaves unset read as their
    // defaults; a patch that means a value sets it, so the host says which.
    std::string scalarOutputsSet() {
        std::vector<const PortInfo*> scalars;
        for (const PortInfo& p : class_->ports)
            if (p.isScalarOutput()) scalars.push_back(&p);
        if (scalars.empty()) return "no number or index outputs";
        InputMaker maker(*class_, seed_ + 8);
        // The defaults come first, with an empty label, which is why the message below puts words
        // in its place.
        std::vector<InputCase> cases{InputCase{}};
        for (const InputCase& c : maker.randomCases(3)) cases.push_back(c);
        std::vector<std::string> unset;
        for (const InputCase& c : cases) {
            PatchInstance instance(*class_);
            // A case that ended in a clean error says nothing about which outputs the patch means
            // to set.
            if (!evaluateCase(instance, c).ok) continue;
            for (const PortInfo* p : instance.unsetOutputs()) {
                const std::string text =
                    p->displayName + " (" + p->key + ") reads as its default " +
                    (p->holdsIndex() ? std::to_string(p->defaultIndex()) : shortestText(p->defaultValue.value_or(0.0))) +
                    ": " + shortened(c.label.empty() ? std::string("the defaults") : c.label) + " left it unset";
                // Keeps one message per port, from the first case that left it unset. The display
                // name and the opening bracket at the start of a message serve as its key, so that
                // format must match the text built above.
                if (std::none_of(unset.begin(), unset.end(),
                                 [&](const std::string& u) { return u.starts_with(p->displayName + " ("); }))
                    unset.push_back(text);
            }
        }
        if (!unset.empty()) {
            std::string text;
            for (const std::string& u : unset) text += (text.empty() ? "" : "; ") + u;
            throw Warning(text);
        }
        return plural(scalars.size(), "output", "outputs") + " set at the defaults and at " +
               plural(cases.size() - 1, "random case", "random cases");
    }

    // Resident memory over repeated evaluations at the defaults: growing in
    // every batch, by a megabyte in all, is memory the patch keeps.
    std::string steadyMemory() {
        if (kSanitizedAddresses) return "not measured: AddressSanitizer keeps freed memory for a while";
        // Makes 120 evaluations in six batches.
        constexpr int kBatches = 6, kPerBatch = 20;
        constexpr long kGrowth = 1 << 20;
        PatchInstance instance(*class_);
        applyCase(instance, InputCase{});
        std::vector<long> resident;
        for (int b = 0; b < kBatches; ++b) {
            // Time moves on by a thirtieth of a second with each evaluation and never repeats:
            // evaluation 5 of batch 2 is number 45, at 1.5 s.
            for (int i = 0; i < kPerBatch; ++i) evaluate(instance, (b * kPerBatch + i) / 30.0, "the defaults");
            // Measured after a batch, so what the first twenty evaluations allocate once is
            // already in the first figure.
            resident.push_back(residentBytes());
        }
        if (resident.front() < 0) return "resident memory cannot be read here";
        bool everyBatch = true;
        for (std::size_t b = 1; b < resident.size(); ++b) everyBatch = everyBatch && resident[b] > resident[b - 1];
        const long growth = resident.back() - resident.front();
        // Growth is taken from the end of the first batch, so it covers five batches, or 100
        // evaluations.
        const int evaluations = (kBatches - 1) * kPerBatch;
        // Both conditions must hold. One batch without growth is enough to pass, since memory that
        // is kept on every call rises throughout, and a steady rise of less than 1 MiB passes as
        // well. A growth of 2048 KiB reads as 20 KiB per evaluation, rounded down.
        if (everyBatch && growth >= kGrowth)
            throw Fault("resident memory grew in every batch of " + std::to_string(kPerBatch) + " evaluations, by " +
                        std::to_string(growth / 1024) + " KiB over " + std::to_string(evaluations) + " (" +
                        std::to_string(growth / 1024 / evaluations) + " KiB per evaluation)");
        return "resident memory steady over " + std::to_string(kBatches * kPerBatch) + " evaluations (" +
               std::to_string(growth / 1024) + " KiB)";
    }

    // Values past a limit go through the host's assignment, which clamps them
    // with a warning: the patch must then give what it gives at the limit.
    std::string beyondTheBounds() {
        std::size_t tried = 0;
        for (const PortInfo& p : class_->ports) {
            if (p.kind != QCPortKind::Index && p.kind != QCPortKind::Number) continue;
            struct Beyond {
                // What is handed to the host's assignment, as a user would type it, and below it
                // the limit that it should be clamped to.
                std::string text;
                double bound;
            };
            std::vector<Beyond> values;
            if (p.maximum) {
                const double m = *p.maximum;
                // Adding the magnitude and one lands above the limit whatever its sign: 10 gives
                // 21, 0 gives 1 and -5 gives 1.
                values.push_back({shortestText(m + std::abs(m) + 1), m});
                values.push_back({"1e30", m});
                if (p.kind == QCPortKind::Number) values.push_back({"inf", m});
            }
            if (p.minimum) {
                const double m = *p.minimum;
                if (p.kind == QCPortKind::Number) {
                    // The mirror of the upper case: -5 gives -11 and 10 gives -1.
                    values.push_back({shortestText(m - std::abs(m) - 1), m});
                    values.push_back({"-inf", m});
                } else if (m >= 1) {
                    values.push_back({"0", m});
                }
            }
            for (const Beyond& b : values) {
                ++tried;
                const std::string label = p.displayName + "=" + b.text;
                PatchInstance clamped(*class_);
                applyCase(clamped, InputCase{});
                std::vector<std::string> warnings;
                try {
                    assignFromText(clamped, p, b.text, ".", warnings);
                } catch (const HostError& e) {
                    throw Fault(label + ": the host refused it: " + e.what());
                }
                // Exactly one warning is expected: none would mean the value was changed silently
                // or not at all.
                if (warnings.size() != 1)
                    throw Fault(label + ": the host gave " + plural(warnings.size(), "warning", "warnings"));
                PatchInstance atBound(*class_);
                // Sets the limit directly, without the text assignment, and leaves the other
                // inputs at their defaults. The two instances then differ only in how the value
                // got there.
                applyCase(atBound, InputCase{"", {{&p, b.bound, nullptr}}, 0});
                const Outcome expected = evaluate(atBound, 0, label);
                const Outcome got = evaluate(clamped, 0, label);
                // Whole outcomes are compared, so a patch that raises the same clean error both
                // ways passes.
                if (got != expected)
                    throw Fault(label + ": gives " + shortened(got.text()) + " but at its limit " +
                                shortestText(b.bound) + " it gives " + shortened(expected.text()));
            }
        }
        if (tried == 0) return "no limited ports";
        return plural(tried, "value", "values") + " clamped to the limit, with a warning";
    }

    // Hostile cases on one instance: each ends in an output or a clean error,
    // and afterwards the defaults give what a fresh instance gives.
    std::string hostile(const std::vector<InputCase>& cases) {
        // One instance takes all the cases on purpose: damage that one of them does to the patch's
        // state stays there for the comparison at the end.
        PatchInstance instance(*class_);
        std::size_t errors = 0;
        for (const InputCase& c : cases)
            if (!evaluateCase(instance, c).ok) ++errors;
        PatchInstance fresh(*class_);
        applyCase(fresh, InputCase{});
        const Outcome expected = evaluate(fresh, 0, "the defaults");
        // Puts the inputs back, so that any difference from the fresh instance comes from state
        // inside the patch.
        applyCase(instance, InputCase{});
        const Outcome after = evaluate(instance, 0, "the defaults");
        if (after != expected)
            throw Fault("after the hostile inputs the defaults give " + shortened(after.text()) +
                        "; a fresh instance gives " + shortened(expected.text()));
        return plural(cases.size(), "case", "cases") + ", " + plural(errors, "clean error", "clean errors") +
               ", then the defaults as on a fresh instance";
    }

    std::string determinism() {
        InputMaker maker(*class_, seed_ + 6);
        const auto cases = maker.randomCases(std::max(3u, options_.repeat));
        PatchInstance instance(*class_);
        for (const InputCase& c : cases) {
            const Outcome first = evaluateCase(instance, c);
            // An evaluation at another time, with its result ignored. It disturbs what the patch
            // remembers of its last call, so the repeat after it must come from the inputs and the
            // time alone.
            evaluate(instance, c.time + 1, c.label);
            const Outcome again = evaluate(instance, c.time, c.label);
            PatchInstance fresh(*class_);
            const Outcome other = evaluateCase(fresh, c);
            // A difference on the same instance is reported ahead of one on another instance, and
            // the message shows the output that belongs to it.
            if (again != first || other != first)
                throw Fault(shortened(c.label) + ": gives " + shortened(first.text()) + ", then " +
                            shortened((again != first ? again : other).text()) +
                            (again != first ? " on the same instance" : " on another instance"));
        }
        return plural(cases.size(), "case", "cases") + " byte-identical on the same and on another instance";
    }

    // A round of everything the checks do, once to warm caches up, then
    // again: no object may stay alive after the second.
    std::string leaks() {
        // The maker and the cases are made before the baseline and outlive both rounds, so objects
        // they hold count equally on both sides.
        InputMaker maker(*class_, seed_ + 7);
        std::vector<InputCase> cases = maker.randomCases(3);
        for (auto list : {maker.boundCases(), maker.hostileNumberCases(), maker.hostileStructureCases()})
            cases.insert(cases.end(), list.begin(), list.end());
        std::uint64_t evaluations = 0;
        // The plug-in and the instance are local to the round and gone when it returns. Objects
        // still alive after it are held by something that outlasts them.
        auto round = [&] {
            destroyedWithoutExecuting();
            Raw raw(*class_);
            raw.plugin->attachPortStorage(&raw.storage);
            rawStart(raw);
            raw.plugin->enableExecution(&raw.context);
            rawExecute(raw, 0);
            raw.plugin->disableExecution(&raw.context);
            raw.plugin->stopExecution(&raw.context);
            PatchInstance instance(*class_);
            for (const InputCase& c : cases) {
                applyCase(instance, c);
                evaluate(instance, c.time, c.label);
                ++evaluations;
            }
        };
        round();
        const std::size_t baseline = NSObject::liveObjectCount();
        // Starts the count again, so the detail gives the evaluations of the second round only.
        evaluations = 0;
        round();
        const std::size_t after = NSObject::liveObjectCount();
        // Only an increase is a fault; ending with fewer objects than the baseline passes. A
        // baseline of 120 and a later count of 123 read "3 objects stay".
        if (after > baseline)
            throw Fault(plural(after - baseline, "object stays", "objects stay") + " alive after " +
                        plural(evaluations, "evaluation", "evaluations") + " (" + std::to_string(baseline) +
                        " before, " + std::to_string(after) + " after)");
        return "the live-object count is back to its baseline after " +
               plural(evaluations, "evaluation", "evaluations");
    }

    // These are references, so the bundle name, descriptor, options and sink given to the
    // constructor must outlive the checker.
    const std::string& bundleName_;
    const QCPlugInClassDescriptor& descriptor_;
    const ValidationOptions& options_;
    CheckSink& sink_;
    const std::uint64_t seed_;
    // Null until the host has read the class; the checks after the metadata ones dereference it
    // without asking.
    std::unique_ptr<PatchClass> class_;
    bool hasOutput_ = false;
    // Starts at zero in each child; the parent adds up the totals of the children that shared a
    // class.
    EvaluationTimes times_;
};

}  // namespace

// Returns the open handle, or null when the load failed. It is also null when the check is skipped
// in a new child, and the bundle's task then ends there.
void* checkBundleLoad(const std::string& file, CheckSink& sink) {
    void* handle = nullptr;
    runCheck(sink, nullptr, "load", [&]() -> std::string {
        // Reads the file as ELF before the loader sees it, so a file that is not well formed fails
        // with the reader's own reason.
        try {
            (void)ElfFile(file).segments();
        } catch (const UsageError& e) {
            throw Fault(e.what());
        }
        // Clears an older error, so that the text read after dlopen belongs to this call.
        dlerror();
        // RTLD_NOW resolves every function at once, so a missing symbol fails here with its name
        // instead of ending the process at its first call. RTLD_LOCAL keeps the bundle's symbols
        // from serving libraries loaded later.
        handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = dlerror();
            throw Fault(std::string("cannot be loaded with every symbol resolved: ") + (why ? why : "unknown error"));
        }
        return "every symbol resolved";
    });
    return handle;
}

// Three checks in a row, each allowed to read only what the one before has vouched for. The entry
// returned belongs to the bundle and is usable while the bundle stays loaded.
const QCPlugInBundleEntry* checkBundleEntry(void* handle, CheckSink& sink) {
    const QCPlugInBundleEntry* entry = nullptr;
    // Set as a body's last act before it returns and cleared between checks. A fault, an exception
    // or a skipped check leaves it false, and the function stops there instead of reading further.
    bool ok = false;
    runCheck(sink, nullptr, "entry", [&]() -> std::string {
        dlerror();
        auto function = reinterpret_cast<QCPlugInBundleEntryFunction>(dlsym(handle, QUOR_PLUGIN_ENTRY_SYMBOL));
        if (function == nullptr) throw Fault(std::string("no ") + QUOR_PLUGIN_ENTRY_SYMBOL + " symbol");
        entry = function();
        if (entry == nullptr) throw Fault(std::string(QUOR_PLUGIN_ENTRY_SYMBOL) + " answered nothing");
        ok = true;
        return QUOR_PLUGIN_ENTRY_SYMBOL;
    });
    if (!ok) return nullptr;
    ok = false;
    runCheck(sink, nullptr, "abi version", [&]() -> std::string {
        // Comes before any other use of the entry, since the layout of the rest depends on the
        // version.
        if (const std::string fault = entryVersionFault(*entry); !fault.empty())
            throw Fault(fault + "; nothing else was read");
        ok = true;
        return abiVersionText(entry->abiVersion);
    });
    if (!ok) return nullptr;
    ok = false;
    runCheck(sink, nullptr, "class table", [&]() -> std::string {
        if (const std::string fault = classTableFault(*entry); !fault.empty()) throw Fault(fault);
        // Announced only once the whole table has passed. The parent starts the class checks from
        // these records, and a class's worker finds its descriptor again by this index.
        for (std::uint32_t i = 0; i < entry->classCount; ++i) sink.classFound(i, entry->classes[i].className);
        ok = true;
        return plural(entry->classCount, "class", "classes");
    });
    return ok ? entry : nullptr;
}

void checkPlugInClass(const std::string& bundleName, const QCPlugInClassDescriptor& descriptor,
                      const ValidationOptions& options, CheckSink& sink) {
    // The temporary checker lives until the end of this statement, so the references it keeps to
    // the arguments stay valid throughout run().
    ClassChecker(bundleName, descriptor, options, sink).run();
}

}  // namespace quor
