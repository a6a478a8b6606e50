/*
 * Turns the collected check results into verdicts, counts and the two written forms of the report.
 * Nothing is cached: passed, checkCount and failureCount walk the bundles and classes at each
 * call, so they follow whatever the vectors hold at that moment. Both text and json are built on
 * these same walks, which keeps their totals in agreement.
 */
#include "host/validate/ValidationReport.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace quor {

namespace {

// True for an empty list, and a check that passed with a warning still counts as passed.
bool allPassed(const std::vector<CheckResult>& checks) {
    return std::all_of(checks.begin(), checks.end(), [](const CheckResult& c) { return c.passed; });
}

// Takes seconds: 0.0123 becomes "12.300 ms".
std::string milliseconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", seconds * 1e3);
    return text;
}

void checkLines(std::string& out, const std::vector<CheckResult>& checks, const char* indent) {
    for (const CheckResult& c : checks) {
        out += indent;
        // Failure is tested first, so a failed check that also carries a warning reads FAIL. The
        // labels have equal width to keep the names aligned.
        out += !c.passed ? "FAIL  " : c.warning ? "warn  " : "pass  ";
        out += c.name;
        if (!c.detail.empty()) out += ": " + c.detail;
        out += "\n";
    }
}

nlohmann::ordered_json checksJson(const std::vector<CheckResult>& checks) {
    auto list = nlohmann::ordered_json::array();
    for (const CheckResult& c : checks) {
        list.push_back({{"name", c.name}, {"passed", c.passed}, {"detail", c.detail}});
        // The key is written only when true; a reader has to take its absence as no warning.
        if (c.warning) list.back()["warning"] = true;
    }
    return list;
}

}  // namespace

bool ClassReport::passed() const noexcept { return allPassed(checks); }

// A bundle fails through its own checks or through those of a single class. One without classes is
// judged by its own checks alone.
bool BundleReport::passed() const noexcept {
    return allPassed(checks) &&
           std::all_of(classes.begin(), classes.end(), [](const ClassReport& c) { return c.passed(); });
}

bool ValidationReport::passed() const noexcept {
    return std::all_of(bundles.begin(), bundles.end(), [](const BundleReport& b) { return b.passed(); });
}

std::size_t ValidationReport::checkCount() const noexcept {
    std::size_t n = 0;
    for (const BundleReport& b : bundles) {
        n += b.checks.size();
        for (const ClassReport& c : b.classes) n += c.checks.size();
    }
    return n;
}

std::size_t ValidationReport::failureCount() const noexcept {
    std::size_t n = 0;
    // Adds to the n outside it, so bundle checks and class checks end up in one total.
    auto count = [&](const std::vector<CheckResult>& checks) {
        n += static_cast<std::size_t>(
            std::count_if(checks.begin(), checks.end(), [](const CheckResult& c) { return !c.passed; }));
    };
    for (const BundleReport& b : bundles) {
        count(b.checks);
        for (const ClassReport& c : b.classes) count(c.checks);
    }
    return n;
}

std::string ValidationReport::text() const {
    char budget[32];
    // %g drops trailing zeros: 0.5 prints as 0.5, where std::to_string would give 0.500000.
    std::snprintf(budget, sizeof budget, "%g", budgetSeconds);
    std::string out = "quor validate: seed " + std::to_string(seed) + ", " + std::to_string(repeat) +
                      " rounds, evaluation budget " + budget + " s\n";
    std::size_t classCount = 0;
    for (const BundleReport& b : bundles) {
        out += "\nbundle " + b.name + " (" + b.path + ")\n";
        checkLines(out, b.checks, "  ");
        for (const ClassReport& c : b.classes) {
            ++classCount;
            out += "  class " + c.className;
            // The display name is shown only where it was read and tells more than the class name.
            if (!c.displayName.empty() && c.displayName != c.className) out += " (\"" + c.displayName + "\")";
            out += "\n";
            checkLines(out, c.checks, "    ");
            // Without evaluations there is nothing to time, so the line is left out; json writes
            // zeros in that case.
            if (c.times.evaluations > 0)
                out += "    time  " + std::to_string(c.times.evaluations) + " evaluations: at the defaults " +
                       milliseconds(c.times.defaultsSeconds) + ", mean " + milliseconds(c.times.meanSeconds()) +
                       ", slowest " + milliseconds(c.times.maxSeconds) + "\n";
        }
    }
    const std::size_t failures = failureCount();
    // For one bundle with two classes, 30 checks, one failure and seed 7 this gives "1 bundle, 2
    // classes, 30 checks: 1 failed (rerun with --seed 7)".
    out += "\n" + std::to_string(bundles.size()) + (bundles.size() == 1 ? " bundle, " : " bundles, ") +
           std::to_string(classCount) + (classCount == 1 ? " class, " : " classes, ") + std::to_string(checkCount()) +
           " checks: " + (failures == 0 ? "all passed" : std::to_string(failures) + " failed") +
           " (rerun with --seed " + std::to_string(seed) + ")\n";
    return out;
}

std::string ValidationReport::json() const {
    // ordered_json keeps the keys in the order written here, where plain json would sort them. The
    // budget stays in seconds while the times per class are converted to milliseconds, as their
    // key names say.
    nlohmann::ordered_json root = {{"seed", seed},       {"repeat", repeat},       {"budgetSeconds", budgetSeconds},
                                   {"passed", passed()}, {"checks", checkCount()}, {"failures", failureCount()}};
    auto bundleList = nlohmann::ordered_json::array();
    for (const BundleReport& b : bundles) {
        auto classList = nlohmann::ordered_json::array();
        for (const ClassReport& c : b.classes) {
            classList.push_back({{"class", c.className},
                                 {"displayName", c.displayName},
                                 {"passed", c.passed()},
                                 {"checks", checksJson(c.checks)},
                                 {"evaluations", c.times.evaluations},
                                 {"defaultsMilliseconds", c.times.defaultsSeconds * 1e3},
                                 {"meanMilliseconds", c.times.meanSeconds() * 1e3},
                                 {"maxMilliseconds", c.times.maxSeconds * 1e3}});
        }
        bundleList.push_back({{"path", b.path},
                              {"name", b.name},
                              {"passed", b.passed()},
                              {"checks", checksJson(b.checks)},
                              {"classes", std::move(classList)}});
    }
    root["bundles"] = std::move(bundleList);
    // Replace rather than throw on bytes that are not UTF-8 (a patch's own texts).
    return root.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace quor
