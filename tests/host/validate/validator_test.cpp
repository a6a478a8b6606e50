// The validator against the real bundles (every check passes) and against
// the test bundles built to fail: each fault is reported by the name of the
// class and of the check that finds it, and none takes the validator down.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "host/core/BundleLoader.h"
#include "host/core/HostError.h"
#include "host/core/PatchRegistry.h"
#include "host/validate/Validator.h"
#include "host/validate/ValidatorInputs.h"
#include "platform/NSNumber.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

// Validates built bundles and compares the resulting reports with what each bundle is known to
// contain. Most cases call validateBundle with options(); FaultyBundleTest instead shares one
// report read from JSON. Either way findClass and findCheck pick out results by name, and details
// are matched by substring, so surrounding wording may change. This list is compared in order with
// the checks of a class, so a check that is added, renamed or moved in the validator must be
// changed here too. The last two cases test InputMaker directly, without validating a bundle.
const std::vector<std::string> kClassChecks = {
    "metadata: display name",
    "metadata: description",
    "metadata: port attributes",
    "metadata: defaults",
    "metadata: menus",
    "metadata: unknown key",
    "metadata: modes",
    "metadata: readable by the host",
    "lifecycle: normal order",
    "lifecycle: repeated start and stop",
    "lifecycle: many instances at once",
    "lifecycle: destroyed without executing",
    "ports: random values in range",
    "ports: at the bounds",
    "outputs: finite numbers",
    "outputs: number and index outputs set",
    "ports: beyond the bounds",
    "ports: hostile numbers and times",
    "ports: hostile structures",
    "determinism",
    "leaks",
    "memory: steady over repeated evaluations",
    "standard output",
};

// The fixed seed makes the random cases the same on every run, so a failure can be repeated. The
// worker program is given explicitly because the running process is the test program, not quor
// itself.
ValidationOptions options(double budget) {
    ValidationOptions o;
    o.seed = 20261222;
    o.repeat = 3;
    o.budgetSeconds = budget;
    o.workerProgram = QUOR_BINARY;
    return o;
}

// Returns the first check with exactly this name, or null when there is none; one case relies on
// the null to show that a check was not run. The pointer leads into the caller's vector, so it
// holds only while that report lives unchanged.
const CheckResult* findCheck(const std::vector<CheckResult>& checks, const std::string& name) {
    for (const CheckResult& c : checks)
        if (c.name == name) return &c;
    return nullptr;
}

// Matches the class name, not the display name. The result points into the report passed in, so
// the report must outlive it.
const ClassReport* findClass(const BundleReport& report, const std::string& name) {
    for (const ClassReport& c : report.classes)
        if (c.className == name) return &c;
    return nullptr;
}

// Keeps order and duplicates, so comparing the result with an expected list catches a missing,
// repeated or reordered check, not just a wrong set.
std::vector<std::string> names(const std::vector<CheckResult>& checks) {
    std::vector<std::string> list;
    for (const CheckResult& c : checks) list.push_back(c.name);
    return list;
}

// Looks at passed alone: a check that passed with a warning is not in the set.
std::set<std::string> failedNames(const std::vector<CheckResult>& checks) {
    std::set<std::string> failed;
    for (const CheckResult& c : checks)
        if (!c.passed) failed.insert(c.name);
    return failed;
}

TEST(ValidatorTest, RealBundlesPassEveryCheck) {
    for (const char* bundle : {"_Quor_PerlinNoise", "_Quor_MATHStructure", "_Quor_Library"}) {
        SCOPED_TRACE(bundle);
        const BundleReport report =
            validateBundle(fs::path(QUOR_BUILD_PLUGIN_DIR) / (std::string(bundle) + ".plugin"), options(5));
        // The report is wrapped in a whole one only for text(), which prints every finding when an
        // expectation fails.
        ValidationReport whole;
        whole.bundles.push_back(report);
        EXPECT_TRUE(report.passed()) << whole.text();
        EXPECT_EQ(names(report.checks),
                  (std::vector<std::string>{"load", "entry", "abi version", "class table", "exports"}));
        // Without this, a bundle that reported no classes would skip the loop below and pass with
        // nothing compared.
        ASSERT_FALSE(report.classes.empty());
        for (const ClassReport& c : report.classes) {
            EXPECT_EQ(names(c.checks), kClassChecks) << c.className;
            // Guards against checks that pass because little was run: a class must have been
            // evaluated more than 100 times.
            EXPECT_GT(c.times.evaluations, 100u);
            EXPECT_GT(c.times.defaultsSeconds, 0);
        }
    }
}

TEST(ValidatorTest, AScalarOutputLeftUnsetIsNamedWithTheDefaultItReadsAs) {
    const BundleReport report =
        validateBundle(fs::path(QUOR_SCALAR_BUNDLE_DIR) / "scalar_patches.plugin", options(5));
    ValidationReport whole;
    whole.bundles.push_back(report);
    // A warning does not fail a bundle: this holds although the first row below expects one for
    // its unset output.
    EXPECT_TRUE(report.passed()) << whole.text();
    struct Case {
        const char* className;
        bool warning;
        const char* detail;
    };
    for (const Case& c : {Case{"_Quor_TestScalarsPlugIn", true,
                               "Unset (outputUnset) reads as its default 7: the defaults left it unset"},
                          Case{"_Quor_TestSumPlugIn", false, "2 outputs set at the defaults and at 3 random cases"},
                          Case{"_Quor_TestRampPlugIn", false, "1 output set"}}) {
        SCOPED_TRACE(c.className);
        const ClassReport* found = findClass(report, c.className);
        ASSERT_NE(found, nullptr);
        const CheckResult* check = findCheck(found->checks, "outputs: number and index outputs set");
        ASSERT_NE(check, nullptr);
        EXPECT_TRUE(check->passed);
        EXPECT_EQ(check->warning, c.warning);
        EXPECT_NE(check->detail.find(c.detail), std::string::npos) << check->detail;
    }
}

// Reads back only the name, the verdict and the detail, so a warning in the JSON is not carried
// over. A missing key or a value of another type throws instead of yielding a half-filled check.
std::vector<CheckResult> checksOf(const nlohmann::json& list) {
    std::vector<CheckResult> checks;
    for (const auto& c : list)
        checks.push_back({c.at("name").get<std::string>(), c.at("passed").get<bool>(), c.at("detail").get<std::string>()});
    return checks;
}

class FaultyBundleTest : public testing::Test {
protected:
    // The one validation of the test bundle that CTest runs before these
    // cases (quor validate --json, see CMakeLists.txt), read back.
    static const BundleReport& report() {
        // Built on the first call and then shared by the cases of this process. If the lambda
        // throws, the static stays uninitialised and the next call tries again, so each case that
        // needs the report fails with the same message.
        static const BundleReport r = [] {
            std::ifstream in(QUOR_FAULTY_REPORT);
            if (!in) throw std::runtime_error(QUOR_FAULTY_REPORT " is missing: run the cases through ctest");
            const nlohmann::json json = nlohmann::json::parse(in);
            const nlohmann::json& b = json.at("bundles").at(0);
            BundleReport bundle;
            bundle.path = b.at("path").get<std::string>();
            bundle.name = b.at("name").get<std::string>();
            bundle.checks = checksOf(b.at("checks"));
            // The times are left at their defaults, so cases built on this report cannot test
            // evaluation counts or durations.
            for (const auto& c : b.at("classes"))
                bundle.classes.push_back({c.at("class").get<std::string>(), c.at("displayName").get<std::string>(),
                                          checksOf(c.at("checks")), {}});
            return bundle;
        }();
        return r;
    }
};

TEST_F(FaultyBundleTest, EachFaultIsReportedByClassAndCheck) {
    struct Expected {
        const char* className;
        std::map<std::string, std::string> failures;  // check -> words in its detail
        // When true, the failed checks must be exactly those listed; for TestGood that means none.
        // When false, others may fail as well, since a crash, a hang or changing output can show
        // up in several checks.
        bool onlyThese;
    };
    const Expected table[] = {
        {"TestGood", {}, true},
        {"TestBadDefault", {{"metadata: defaults", "default 500 is above its maximum 100"}}, true},
        {"TestLeak", {{"leaks", "alive after"}}, true},
        {"TestCrash",
         {{"lifecycle: normal order", "crashed"}, {"ports: hostile structures", "crashed"}, {"leaks", "crashed"}},
         false},
        {"TestHang",
         {{"ports: at the bounds", "more than the budget"}, {"ports: hostile structures", "hung in execute at time 0: no answer within"}},
         false},
        {"TestDrift",
         {{"determinism", "on the same instance"}, {"lifecycle: repeated start and stop", "different output"}},
         false},
    };
    // Ties the table to the bundle: a class added there without a row here fails at once instead
    // of going unnoticed.
    ASSERT_EQ(report().classes.size(), std::size(table));
    for (const Expected& e : table) {
        SCOPED_TRACE(e.className);
        const ClassReport* c = findClass(report(), e.className);
        ASSERT_NE(c, nullptr);
        // Every check ran or was reported, crashes and hangs included.
        EXPECT_EQ(names(c->checks), kClassChecks);
        for (const auto& [check, words] : e.failures) {
            const CheckResult* r = findCheck(c->checks, check);
            ASSERT_NE(r, nullptr) << check;
            EXPECT_FALSE(r->passed) << check;
            EXPECT_NE(r->detail.find(words), std::string::npos) << check << ": " << r->detail;
        }
        std::set<std::string> expected;
        for (const auto& f : e.failures) expected.insert(f.first);
        if (e.onlyThese) {
            EXPECT_EQ(failedNames(c->checks), expected);
        }
        // Metadata of every test class is sound, whatever its fault.
        for (const CheckResult& r : c->checks) {
            // rfind with position 0 matches only at the start, so this is a prefix test. The
            // defaults check is left out because TestBadDefault is meant to fail it.
            if (r.name.rfind("metadata", 0) == 0 && r.name != "metadata: defaults") {
                EXPECT_TRUE(r.passed) << r.name << ": " << r.detail;
            }
        }
    }
}

TEST_F(FaultyBundleTest, TheBundleLevelChecksFindTheStrayExport) {
    EXPECT_TRUE(findCheck(report().checks, "load")->passed);
    EXPECT_TRUE(findCheck(report().checks, "abi version")->passed);
    const CheckResult* exports = findCheck(report().checks, "exports");
    ASSERT_NE(exports, nullptr);
    EXPECT_FALSE(exports->passed);
    EXPECT_NE(exports->detail.find("quorStrayExport"), std::string::npos) << exports->detail;
    // The entry function must not be named among the stray symbols; the detail may list only what
    // does not belong.
    EXPECT_EQ(exports->detail.find("QuorPlugInBundleEntry"), std::string::npos) << exports->detail;
}

TEST_F(FaultyBundleTest, ReportsNameTheFaultsInTextAndJson) {
    ValidationReport whole;
    // The report read back carries no seed, so it is set here for the rerun hint expected in the
    // text below.
    whole.seed = 20261222;
    whole.bundles.push_back(report());
    const std::string text = whole.text();
    EXPECT_NE(text.find("class TestCrash"), std::string::npos);
    EXPECT_NE(text.find("FAIL  lifecycle: normal order: crashed"), std::string::npos) << text;
    EXPECT_NE(text.find("rerun with --seed 20261222"), std::string::npos);

    const auto json = nlohmann::json::parse(whole.json());
    EXPECT_FALSE(json["passed"].get<bool>());
    // Both numbers come from the same object, so this checks that the JSON agrees with
    // failureCount(), not that the count has a certain value.
    EXPECT_EQ(json["failures"].get<std::size_t>(), whole.failureCount());
    ASSERT_EQ(json["bundles"][0]["classes"].size(), 6u);
    // These indexes depend on the order of classes in the bundle: the first must be the one
    // without a fault, the third one with a fault.
    EXPECT_TRUE(json["bundles"][0]["classes"][0]["passed"].get<bool>());
    EXPECT_FALSE(json["bundles"][0]["classes"][2]["passed"].get<bool>());
}

// Faults at run time: what is not an exception, crashes and exits name the
// inputs under evaluation; non-finite outputs, memory kept per evaluation and
// printing are found; a clean error for some inputs in range is no fault.
TEST(ValidatorTest, RunTimeFaultsAreReportedWithTheInputsThatCausedThem) {
    // One validation serves the whole table, so a class that crashes or exits must not keep the
    // classes after it from being reported.
    const BundleReport report = validateBundle(QUOR_RUNTIME_FAULTS_BUNDLE, options(5));
    struct Expected {
        const char* className;
        const char* check;
        std::vector<std::string> words;  // in the detail; empty: the class passes every check
        // True means the check passes but warns; false means it must fail.
        bool warning = false;
    };
    const Expected table[] = {
        {"FaultThrowPlugIn", "ports: at the bounds", {"Value=-10 (minimum)", "threw the int 42, which is not an exception"}},
        {"FaultSegfault", "ports: at the bounds",
         {"crashed in execute at time 0 with SIGSEGV", "(evaluating Value=-10 (minimum))"}},
        {"FaultDivide", "ports: beyond the bounds", {"crashed in execute", "SIGFPE", "(evaluating Value=-21)"}},
        {"FaultExit", "ports: at the bounds",
         {"ended the process in execute", "may not call exit", "(evaluating Value=-10 (minimum))"}},
        {"FaultAbort", "ports: at the bounds", {"crashed in startExecution with SIGABRT", "(evaluating Value=-10"}},
        {"FaultPrint", "standard output", {"printed to standard output", "write(1)", "lifecycle: normal order"}},
        {"FaultNaN", "outputs: finite numbers", {"the defaults give nan at \"value\""}},
        {"FaultInfMax", "outputs: finite numbers", {"Value=10 (maximum) gives inf at \"value\""}, true},
        {"FaultGrowth", "memory: steady over repeated evaluations", {"grew in every batch", "KiB per evaluation"}},
        {"FaultRaiseSome", "", {}},
        // Forty equal members, then the count of live instances: the report
        // shows that last member, well beyond where it would cut the outputs.
        {"FaultShared", "lifecycle: many instances at once",
         {"gives another output among the others than alone, first differing at byte ", "\"live\": 32}\" among the others",
          "\"live\": 33}\" alone"}},
    };
    for (const Expected& e : table) {
        SCOPED_TRACE(e.className);
#if defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer's quarantine makes resident memory grow anyway; the check stands aside.
        if (std::string(e.check).starts_with("memory")) continue;
#endif
        const ClassReport* c = findClass(report, e.className);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(names(c->checks), kClassChecks);
        // Such a row names no check, so it must leave the loop before the lookup by name below.
        if (e.words.empty()) {
            ValidationReport whole;
            whole.bundles.push_back(report);
            EXPECT_TRUE(c->passed()) << whole.text();
            continue;
        }
        const CheckResult* r = findCheck(c->checks, e.check);
        ASSERT_NE(r, nullptr);
        // One flag decides both expectations. FaultNaN has warning false, so passed must be false;
        // FaultInfMax has warning true, so passed must be true as well.
        EXPECT_EQ(r->passed, e.warning) << r->detail;
        EXPECT_EQ(r->warning, e.warning) << r->detail;
        for (const std::string& w : e.words) EXPECT_NE(r->detail.find(w), std::string::npos) << w << " in: " << r->detail;
    }
    // Only printing fails the printing class; only the bound warns for the infinite one.
    EXPECT_EQ(failedNames(findClass(report, "FaultPrint")->checks), std::set<std::string>{"standard output"});
    EXPECT_TRUE(findClass(report, "FaultInfMax")->passed());
}

TEST(ValidatorTest, AWrongAbiVersionStopsBeforeTheClasses) {
    const BundleReport report = validateBundle(QUOR_WRONG_ABI_BUNDLE, options(5));
    const CheckResult* abi = findCheck(report.checks, "abi version");
    ASSERT_NE(abi, nullptr);
    EXPECT_FALSE(abi->passed);
    EXPECT_NE(
        abi->detail.find("built for plug-in ABI 99.0; this quor supports " + abiVersionText(QUOR_PLUGIN_ABI_VERSION)),
        std::string::npos)
        << abi->detail;
    // Null is the expected result here: the class table must not even be attempted once the ABI
    // version is refused, while the exports are still checked.
    EXPECT_EQ(findCheck(report.checks, "class table"), nullptr);
    EXPECT_TRUE(report.classes.empty());
    EXPECT_TRUE(findCheck(report.checks, "exports")->passed);
}

TEST(ValidatorTest, AFileThatIsNoLibraryFailsLoadingAndExports) {
    // The process id keeps test processes running at the same time from sharing the file.
    const fs::path file = fs::temp_directory_path() / ("quor-junk-" + std::to_string(::getpid()) + ".plugin");
    {
        // The inner block closes the stream, so the bytes are on file before validateBundle opens
        // it.
        std::ofstream out(file, std::ios::binary);
        // The literal is split because a hex escape takes every hex digit that follows: unsplit,
        // the E of ELF would become part of the number. The file thus starts with the ELF magic
        // bytes but has no valid header after them.
        out << "\x7f"
               "ELF this is not a library";
    }
    const BundleReport report = validateBundle(file, options(5));
    // Removed before the assertions, since a failing ASSERT returns at once and would leave the
    // file behind.
    fs::remove(file);
    // Must be an ASSERT: the lines below index both checks.
    ASSERT_EQ(names(report.checks), (std::vector<std::string>{"load", "exports"}));
    EXPECT_FALSE(report.checks[0].passed);
    EXPECT_FALSE(report.checks[1].passed);
    EXPECT_NE(report.checks[0].detail.find("not a loadable ELF shared library"), std::string::npos)
        << report.checks[0].detail;
    EXPECT_NE(report.checks[1].detail.find("not a loadable ELF shared library"), std::string::npos);
}

TEST(ValidatorTest, BundleFilesTakeFilesAndFoldersAndRefuseTheRest) {
    // Mixes a folder and a single file in one call. The stems go into a set, so the order of the
    // files returned is not tested.
    const auto files = bundleFiles({QUOR_BUILD_PLUGIN_DIR, QUOR_FAULTY_BUNDLE}, "");
    std::set<std::string> stems;
    for (const auto& f : files) stems.insert(f.stem().string());
    EXPECT_EQ(stems, (std::set<std::string>{"_Quor_PerlinNoise", "_Quor_MATHStructure", "_Quor_Library", "faulty_patches"}));
    // The same bundle named twice is validated once.
    EXPECT_EQ(bundleFiles({QUOR_FAULTY_BUNDLE, QUOR_FAULTY_BUNDLE_DIR}, "").size(), 1u);
    EXPECT_THROW(bundleFiles({"/nonexistent/x.plugin"}, ""), UsageError);
    // With no paths given, the folder in the second argument is searched, and it too is refused
    // when it does not exist.
    EXPECT_THROW(bundleFiles({}, "/nonexistent-folder"), UsageError);
    const fs::path empty = fs::temp_directory_path() / ("quor-empty-" + std::to_string(::getpid()));
    fs::create_directories(empty);
    EXPECT_THROW(bundleFiles({empty.string()}, ""), UsageError);
    fs::remove(empty);
}

// The generated inputs: in range where they must be, and the same for the same seed.
TEST(ValidatorInputsTest, RandomValuesStayWithinTheLimitsAndFollowTheSeed) {
    PatchRegistry registry = PatchRegistry::load({QUOR_BUILD_PLUGIN_DIR});
    for (const auto& c : registry.classes()) {
        SCOPED_TRACE(c->displayName);
        // Two makers share seed 7 and must agree case by case; the third has seed 8 and must not
        // give the same series.
        InputMaker a(*c, 7), b(*c, 7), other(*c, 8);
        const auto cases = a.randomCases(60);
        const auto same = b.randomCases(60);
        ASSERT_EQ(cases.size(), 60u);
        bool differs = false;
        for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].label, same[i].label);
        const auto others = other.randomCases(60);
        // One differing label among the 60 is enough, as two seeds may well agree on a single
        // case.
        for (std::size_t i = 0; i < cases.size(); ++i) differs = differs || cases[i].label != others[i].label;
        EXPECT_TRUE(differs);
        for (const InputCase& k : cases) {
            for (const PortSetting& s : k.settings) {
                if (s.port->kind == QCPortKind::StructureIn) continue;
                // A port without a limit falls back to 1e300 on that side, so the comparison then
                // only rules out extreme values.
                EXPECT_GE(s.value, s.port->minimum.value_or(-1e300)) << k.label;
                EXPECT_LE(s.value, s.port->maximum.value_or(1e300)) << k.label;
                // An index must be whole: 3 equals its floor and passes, 3.5 would be compared
                // with 3 and fail. Other ports are compared with themselves.
                EXPECT_EQ(s.value, s.port->kind == QCPortKind::Index ? std::floor(s.value) : s.value) << k.label;
                EXPECT_TRUE(std::isfinite(s.value));
            }
        }
    }
}

TEST(ValidatorInputsTest, HostileStructuresCoverTheShapesThatBreakPatches) {
    PatchRegistry registry = PatchRegistry::load({QUOR_BUILD_PLUGIN_DIR});
    const PatchClass& math = registry.get("_Quor_MATH_3DStructure");
    InputMaker maker(math, 1);
    // Each flag is gathered over all cases, so every shape must turn up somewhere, not in each
    // case.
    bool empty = false, huge = false, nan = false, mismatched = false;
    for (const InputCase& c : maker.hostileStructureCases()) {
        std::vector<std::size_t> counts;
        for (const PortSetting& s : c.settings) {
            // A setting without a structure counts as length 0.
            const std::size_t n = s.structure ? s.structure->count() : 0;
            counts.push_back(n);
            empty = empty || n == 0;
            huge = huge || n > 10000;
            // Only the first 8 members are searched for NaN, which keeps the huge structures
            // cheap; a NaN placed later would not be seen. Members that are not numbers are passed
            // over.
            for (std::size_t i = 0; s.structure && i < n && i < 8; ++i) {
                const auto* number = as<NSNumber>(s.structure->objectAtIndex(i));
                nan = nan || (number && std::isnan(number->doubleValue()));
            }
        }
        // Only cases with exactly two settings count: lengths 3 and 5 set the flag, 4 and 4 do
        // not.
        mismatched = mismatched || (counts.size() == 2 && counts[0] != counts[1]);
    }
    EXPECT_TRUE(empty);
    EXPECT_TRUE(huge);
    EXPECT_TRUE(nan);
    EXPECT_TRUE(mismatched);
}

}  // namespace
}  // namespace quor
