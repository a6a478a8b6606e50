/*
 * Checks a macro by evaluating it inside a small generated composition and recording each check as
 * passed or failed. validateMacro reads the file first and stops there if that fails; otherwise
 * every further check goes through MacroRunner::run, which builds a new evaluator per call and
 * returns the outputs as text. The checks share state, so their order matters: the determinism
 * check compares against the text kept by the defaults check, and the leak check compares against
 * an object count taken before the first evaluation.
 */
#include "host/validate/MacroChecks.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <random>

#include "host/core/Composition.h"
#include "host/core/Evaluator.h"
#include "host/core/MacroExpansion.h"
#include "host/output/NonFiniteMembers.h"
#include "host/core/HostError.h"
#include "host/output/Writers.h"
#include "platform/ShortestText.h"

namespace quor {

namespace {

namespace fs = std::filesystem;

// Evaluates the macro through one use of it, with constants on its
// published inputs, at each time; answers every output as JSON text.
class MacroRunner {
public:
    // Only the path is copied; the macro and the registry are held by reference and must outlive
    // the runner.
    MacroRunner(const fs::path& file, const Composition& macro, const PatchRegistry& registry)
        : file_(file), macro_(macro), registry_(registry) {}

    // One evaluator serves all the times of a call, so state inside the patches carries from one
    // time to the next but not from one call to another. Inputs missing from the JSON object are
    // left to their defaults.
    std::string run(const Json& inputs, const std::vector<double>& times, EvaluationTimes& timing,
                    NonFiniteMembers* nonFinite = nullptr) const {
        const Json document = macroUseDocument("macro", file_.filename().string(), macro_, inputs);
        // The generated document gets a path in the macro's own directory, because it refers to
        // the macro by file name alone.
        const Composition c = compositionFromJson(document, file_.parent_path() / "quor validate", registry_);
        std::vector<std::string> warnings;
        Evaluator evaluator(c, warnings);
        std::string out;
        for (std::size_t frame = 0; frame < times.size(); ++frame) {
            const auto start = std::chrono::steady_clock::now();
            evaluator.evaluate(times[frame]);
            // Only evaluate() is timed; building the composition and writing the outputs as text
            // are left out.
            timing.add(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            for (const auto& o : evaluator.outputs()) {
                if (o.value == nullptr) throw EvaluationError(o.name + ": published no output");
                if (nonFinite != nullptr) nonFinite->add(frame, times[frame], o.name, o.value);
                out += o.name + "=";
                appendJson(out, o.value);
                out += "\n";
            }
        }
        return out;
    }

private:
    fs::path file_;
    const Composition& macro_;
    const PatchRegistry& registry_;
};

// The last time runs backwards and below zero. The defaults check spells these values out in its
// result, so change both together.
const std::vector<double> kTimes = {0.0, 1.5, -2.25};

// A random value a published input takes: within its limits (or within
// +-1000 where it has none), a menu item, or a small structure of points.
Json randomValue(const PortInfo& port, std::mt19937_64& random) {
    // Between 0 and 19 points, so an empty structure is tried too.
    if (port.kind == QCPortKind::StructureIn) {
        Json points = Json::array();
        const int n = static_cast<int>(random() % 20);
        std::uniform_real_distribution<double> coordinate(-10, 10);
        for (int i = 0; i < n; ++i)
            points.push_back({{"X", coordinate(random)}, {"Y", coordinate(random)}, {"Z", coordinate(random)}});
        return points;
    }
    if (port.isMenu()) return random() % port.menuItems.size();
    const double low = port.minimum.value_or(port.kind == QCPortKind::Index ? 0 : -1000);
    // The distribution needs low <= high, hence the max. A minimum of 5 without a maximum gives 5
    // to 2005, or 5 to 1005 for an index.
    const double high = std::max(low, port.maximum.value_or(low + (port.kind == QCPortKind::Index ? 1000 : 2000)));
    const double v = std::uniform_real_distribution<double>(low, high)(random);
    if (port.kind == QCPortKind::Index) return static_cast<std::uint64_t>(std::floor(v));
    return v;
}

// Names the inputs in a failure message so that the case can be repeated: a number and a structure
// give "a=1.5 b=[...]".
std::string inputsText(const Json& inputs) {
    std::string text;
    for (const auto& item : inputs.items())
        text += (text.empty() ? "" : " ") + item.key() + "=" + (item.value().is_array() ? "[...]" : item.value().dump());
    return text;
}

}  // namespace

BundleReport validateMacro(const fs::path& file, const PatchRegistry& registry, const ValidationOptions& options) {
    BundleReport report;
    report.path = file.string();
    report.name = file.filename().string();
    ClassReport c;
    c.className = file.stem().string();
    // Each check: its result, or a failure with what it raised.
    const auto check = [&](const std::string& name, const std::function<std::string()>& body) {
        try {
            // body() runs while the entry is being built, so when it throws no passed entry is
            // added and the handler adds the failed one.
            c.checks.push_back({name, true, body()});
        } catch (const std::exception& e) {
            c.checks.push_back({name, false, e.what()});
        }
    };
    Composition macro;
    bool read = false;
    check("read", [&] {
        macro = readComposition(file, registry);
        read = true;
        return std::to_string(macro.patches.size()) + " patches once expanded, " + std::to_string(macro.inputs.size()) +
               " published inputs, " + std::to_string(macro.outputs.size()) + " outputs";
    });
    // Reading concerns the file as a whole, so its result moves to the bundle's checks and the
    // class starts with an empty list.
    report.checks = c.checks;
    c.checks.clear();
    if (!read) {
        report.classes.push_back(std::move(c));
        return report;
    }
    const PatchClass ports = macroPatchClass(macro);
    c.displayName = ports.displayName;
    const MacroRunner runner(file, macro, registry);
    // Taken after the macro is loaded and before anything is evaluated, so that objects held by
    // the macro itself do not count as leaks.
    const std::size_t baseline = NSObject::liveObjectCount();
    std::string atDefaults;
    check("evaluation: defaults", [&] {
        // A separate timing keeps defaultsSeconds a mean of these runs alone; its sums are then
        // merged into the class's times, to which the bounds and random checks add directly.
        EvaluationTimes t;
        atDefaults = runner.run(Json::object(), kTimes, t);
        c.times.defaultsSeconds = t.meanSeconds();
        c.times.evaluations += t.evaluations;
        c.times.totalSeconds += t.totalSeconds;
        c.times.maxSeconds = std::max(c.times.maxSeconds, t.maxSeconds);
        return "every output published at times 0, 1.5 and -2.25";
    });
    check("ports: bounds", [&] {
        std::size_t runs = 0;
        // Each bound is tried alone at time 0 with the other inputs at their defaults. An input
        // with only a minimum adds one run, and the first failure ends the check.
        for (const PublishedInput& in : macro.inputs)
            for (const std::optional<double>& bound : {in.port.port->minimum, in.port.port->maximum}) {
                if (!bound) continue;
                Json inputs = {{in.name, *bound}};
                try {
                    runner.run(inputs, {0.0}, c.times);
                } catch (const std::exception& e) {
                    throw std::runtime_error(inputsText(inputs) + ": " + e.what());
                }
                ++runs;
            }
        return std::to_string(runs) + " bounds evaluated";
    });
    check("ports: random values", [&] {
        // The same seed gives the same sequence of values, so a failing round can be reproduced.
        std::mt19937_64 random(options.seed);
        for (unsigned round = 0; round < options.repeat; ++round) {
            Json inputs = Json::object();
            for (const PublishedInput& in : macro.inputs) inputs[in.name] = randomValue(*in.port.port, random);
            try {
                // Rounds cycle through the times: 0, 1, 2 and 3 use 0, 1.5, -2.25 and 0 again.
                runner.run(inputs, {kTimes[round % kTimes.size()]}, c.times);
            } catch (const std::exception& e) {
                throw std::runtime_error(inputsText(inputs) + ": " + e.what());
            }
        }
        return std::to_string(options.repeat) + " rounds of random values";
    });
    check("determinism", [&] {
        EvaluationTimes t;
        // Compares the whole text of all three times, from a newly built evaluator. This timing is
        // discarded, so the repeat does not show in the report.
        if (runner.run(Json::object(), kTimes, t) != atDefaults)
            throw std::runtime_error("two evaluations at the defaults gave different outputs");
        return "the same outputs twice";
    });
    check("finite outputs", [&] {
        EvaluationTimes t;
        NonFiniteMembers nonFinite;
        runner.run(Json::object(), kTimes, t, &nonFinite);
        const std::vector<std::string> found = nonFinite.warnings();
        if (!found.empty()) throw std::runtime_error(found.front());
        return "no NaN or infinity at the defaults";
    });
    check("leaks", [&] {
        const std::size_t live = NSObject::liveObjectCount();
        // Must stay the last check to cover every run above. Each run has destroyed its evaluator
        // by now, so only growth over the baseline fails.
        if (live > baseline)
            throw std::runtime_error(std::to_string(live - baseline) + " objects still alive after the evaluations");
        return "every object released";
    });
    report.classes.push_back(std::move(c));
    return report;
}

}  // namespace quor
