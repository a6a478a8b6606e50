// What quor validate found: one result per check, grouped by bundle and by
// patch class, with the evaluation times; written as a readable report or as
// JSON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quor {

struct CheckResult {
    std::string name;  // "load", "metadata: defaults", "ports: hostile structures"
    bool passed = false;
    std::string detail;    // why it failed, or what it covered
    bool warning = false;  // passed, but with something to look at, said in detail
};

struct EvaluationTimes {
    std::uint64_t evaluations = 0;
    double totalSeconds = 0;
    double maxSeconds = 0;
    double defaultsSeconds = 0;  // mean time at the default inputs

    void add(double seconds) noexcept {
        ++evaluations;
        totalSeconds += seconds;
        if (seconds > maxSeconds) maxSeconds = seconds;
    }
    double meanSeconds() const noexcept { return evaluations ? totalSeconds / static_cast<double>(evaluations) : 0; }
};

struct ClassReport {
    std::string className;    // "_Quor_PerlinNoisePlugIn"
    std::string displayName;  // "_Quor_PerlinNoise"; empty when it could not be read
    std::vector<CheckResult> checks;
    EvaluationTimes times;

    bool passed() const noexcept;
};

struct BundleReport {
    std::string path;
    std::string name;
    std::vector<CheckResult> checks;  // loading, the entry, the exports
    std::vector<ClassReport> classes;

    bool passed() const noexcept;
};

struct ValidationReport {
    std::uint64_t seed = 0;
    unsigned repeat = 0;
    double budgetSeconds = 0;
    std::vector<BundleReport> bundles;

    bool passed() const noexcept;
    std::size_t checkCount() const noexcept;
    std::size_t failureCount() const noexcept;

    // "PASS  load" lines per check, grouped by bundle and class, and a summary.
    std::string text() const;
    // {"seed": ..., "passed": ..., "bundles": [{"path", "name", "passed", "checks", "classes": [...]}]}
    std::string json() const;
};

}  // namespace quor
