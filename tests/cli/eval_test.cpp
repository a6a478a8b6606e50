// quor eval end to end: reference outputs read back from JSON bit for bit,
// the writers' formats, clamping to the published limits, and where bundles
// are found.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/QuorRun.h"
#include "tests/support/SameDouble.h"

namespace fs = std::filesystem;

namespace quor::test {
namespace {

using Json = nlohmann::ordered_json;

// The shortest text that reads back to d.
std::string text(double d) {
    // The shortest form of a double takes about 24 characters at most, so 64 bytes always suffice
    // and the error code needs no check. No terminating zero is written; the string is built from
    // the end pointer.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

// Builds the command line for one noise evaluation. The assignments go between the patch name and
// --format, and callers append further options such as -o at the end.
std::vector<std::string> evalArgs(const std::vector<std::string>& assignments, const char* format = "json") {
    std::vector<std::string> args{"eval", "_Quor_PerlinNoise"};
    args.insert(args.end(), assignments.begin(), assignments.end());
    args.insert(args.end(), {"--format", format});
    return args;
}

// Runs the command, expects success, and parses standard output as JSON.
Json evalJson(const std::vector<std::string>& args) {
    // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
    // returns Json. A failed run is therefore recorded and its output still goes to the parser.
    const QuorResult r = runQuor(args);
    EXPECT_TRUE(r.exited && r.exitCode == 0) << "exit " << r.exitCode << ": " << r.err;
    try {
        return Json::parse(r.out);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "output is not JSON: " << e.what() << "\n" << r.out.substr(0, 400);
        // The failure is already recorded; the empty object only gives the caller something to
        // carry on with.
        return Json::object();
    }
}

// A coordinate as the JSON writer wrote it: a number, or a string for NaN
// and the infinities.
double coordinate(const Json& value) {
    // JSON has no literal for NaN or the infinities, which is why the writer falls back to
    // strings. A value that is neither a number nor a string makes the get below throw, which
    // fails the test.
    if (value.is_number()) return value.get<double>();
    const std::string s = value.get<std::string>();
    if (s == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (s == "Infinity") return std::numeric_limits<double>::infinity();
    if (s == "-Infinity") return -std::numeric_limits<double>::infinity();
    ADD_FAILURE() << "unexpected coordinate " << value.dump();
    return 0;
}

// Each case of the data file gives inputs, a time and expected members. The inputs are turned into
// command-line text, quor evaluates them, and the coordinates read back from its JSON must have
// the same bits as the reference.
TEST(QuorEval, ReferenceOutputsReadBackFromJsonBitForBit) {
    std::ifstream in(std::string(QUOR_TEST_DATA_DIR) + "/noise_patch.json");
    ASSERT_TRUE(in.good());
    const Json cases = Json::parse(in).at("cases");
    // A data file that lost cases would otherwise pass with fewer checks, so the count has to
    // change together with the file.
    ASSERT_EQ(cases.size(), 9u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at("name").get<std::string>());
        std::vector<std::string> args{"eval", "_Quor_PerlinNoise"};
        // Whole numbers from zero up are passed as plain digits; other numbers go through text(),
        // whose output reads back to the same double. 0.1 is passed as "0.1" and not as a rounded
        // "0.100000", so the command line loses no bits.
        for (const auto& [name, value] : c.at("inputs").items())
            args.push_back(
                name + "=" +
                (value.is_number_unsigned() ? std::to_string(value.get<std::uint64_t>()) : text(value.get<double>())));
        args.insert(args.end(), {"--time", text(c.at("time").get<double>()), "--format", "json"});
        const QuorResult r = runQuor(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // Values within the limits give no warning; a time beyond 2^24 s is named.
        if (std::fabs(c.at("time").get<double>()) > 16777216.0)
            EXPECT_NE(r.err.find("beyond 16777216 s (2^24)"), std::string::npos) << r.err;
        else
            EXPECT_EQ(r.err, "") << "values within the limits give no warning";
        const Json out = Json::parse(r.out);

        // Iterations must be present in every case, since at() throws when the key is missing. It
        // is also the number of members that quor has to write.
        const std::size_t n = c.at("inputs").at("Iterations").get<std::size_t>();
        ASSERT_EQ(out.size(), n);
        std::size_t i = 0;
        for (const auto& [key, member] : out.items()) {
            // Keys must run "1", "2", ... in the order written. This relies on ordered_json, which
            // keeps the order of the text; the plain json type sorts its keys and would put "10"
            // before "2".
            ASSERT_EQ(key, std::to_string(++i));
            ASSERT_EQ(member.size(), 3u);
        }
        // The loop goes over the reference's members, so a case may list only some of those
        // evaluated; the count and the key order of the full output were checked above.
        for (const auto& [key, expected] : c.at("members").items()) {
            SCOPED_TRACE("member " + key);
            for (const char* axis : {"X", "Y", "Z"})
                EXPECT_EQ(bits(expected.at(axis).get<double>()), bits(coordinate(out.at(key).at(axis)))) << axis;
        }
    }
}

// A value makes the whole trip here: text() writes it, quor parses it, evaluates, writes JSON, and
// the test parses that again. A bit lost at any step shows up as a difference.
TEST(QuorEval, JsonRoundTripsEveryDouble) {
    // With Min = Max every coordinate is exactly Min, so any double can be
    // pushed through the writer.
    const double values[] = {
        0.1,
        1.0 / 3,
        -2.5,
        123456.789,
        1e-5,
        9.999999999999999e-6,
        -7.5e-7,
        1e15 + 0.25,
        9007199254740992.0,
        9999999999999998.0,
        1e16,
        1e21,
        1.7976931348623157e308,
        2.2250738585072014e-308,
        -4.9406564584124654e-324,
        6.02214076e23,
    };
    // The list reaches the edges of the format: the largest finite double (1.797...e308), the
    // smallest normal one (2.225...e-308) and the subnormal nearest zero (4.94e-324), along with
    // 2^53 and values around 1e-5 and 1e16, where a writer may change between plain and exponent
    // notation.
    for (double v : values) {
        SCOPED_TRACE(text(v));
        const Json out = evalJson(evalArgs({"Iterations=2", "Min=" + text(v), "Max=" + text(v)}));
        ASSERT_EQ(out.size(), 2u);
        for (const auto& [key, member] : out.items())
            for (const char* axis : {"X", "Y", "Z"})
                EXPECT_EQ(bits(v), bits(coordinate(member.at(axis)))) << key << axis;
    }

    // NaN and the infinities are written as strings.
    const Json nan = evalJson(evalArgs({"Iterations=3", "Min=nan"}));
    // Only Min is NaN and Max keeps its default, yet NaN must reach all three axes of every
    // member.
    for (const auto& [key, member] : nan.items())
        for (const char* axis : {"X", "Y", "Z"}) EXPECT_EQ(member.at(axis), "NaN") << key << axis;
    // A range of +infinity: the reciprocal is 0 and every quotient infinite.
    const Json inf = evalJson(evalArgs({"Iterations=3", "Min=-1e308", "Max=1e308"}));
    // Max - Min is 2e308, above the largest double of about 1.8e308, so it overflows to infinity
    // although both limits are finite. Either sign is accepted.
    for (const auto& [key, member] : inf.items())
        for (const char* axis : {"X", "Y", "Z"})
            EXPECT_TRUE(member.at(axis) == "Infinity" || member.at(axis) == "-Infinity") << member.at(axis).dump();
}

// Each case is evaluated twice, once with the value beyond the limit and once with the limit
// itself. Equal output shows that the value was replaced by exactly that limit, without the test
// having to know the numbers.
TEST(QuorEval, ValuesBeyondTheLimitsAreClampedWithAWarning) {
    struct Case {
        const char* given;
        const char* clamped;  // the same evaluation with the limit given
        // Name that the warning must hold. For inputSeed it is "Seed", the port whose limit
        // applies.
        const char* port;
        const char* limit;  // "maximum 10000"
    };
    // Clamping must also cover values that do not fit an ordinary number: the 23-digit seed is
    // beyond 64 bits (at most 18446744073709551615) and Frequency is given as inf. Both are
    // brought to the maximum with exit code 0 and are not refused as malformed.
    const Case cases[] = {
        {"Iterations=20000", "Iterations=10000", "Iterations", "maximum 10000"},
        {"Iterations=0", "Iterations=1", "Iterations", "minimum 1"},
        {"Frequency=500", "Frequency=200", "Frequency", "maximum 200"},
        {"Frequency=-3", "Frequency=0", "Frequency", "minimum 0"},
        {"Frequency=inf", "Frequency=200", "Frequency", "maximum 200"},
        {"Octaves=11", "Octaves=10", "Octaves", "maximum 10"},
        {"Seed=0", "Seed=1", "Seed", "minimum 1"},
        {"Seed=99999999999999999999999", "Seed=100000", "Seed", "maximum 100000"},
        {"inputSeed=100001", "Seed=100000", "Seed", "maximum 100000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        // A port is given once: the cases that set Iterations go without the usual 4.
        const std::string base = std::string(c.port) == "Iterations" ? "Seed=1" : "Iterations=4";
        const QuorResult given = runQuor(evalArgs({base, c.given}));
        const QuorResult clamped = runQuor(evalArgs({base, c.clamped}));
        ASSERT_EQ(given.exitCode, 0) << given.err;
        ASSERT_EQ(clamped.exitCode, 0) << clamped.err;
        // The limits are inclusive: giving exactly the limit draws no warning.
        EXPECT_EQ(clamped.err, "");
        EXPECT_EQ(given.out, clamped.out);
        EXPECT_NE(given.err.find("warning"), std::string::npos) << given.err;
        EXPECT_NE(given.err.find(c.port), std::string::npos) << given.err;
        EXPECT_NE(given.err.find(c.limit), std::string::npos) << given.err;
    }
    // The count of members shows the clamp directly. Keys start at 1, so 10000 members end with
    // the key "10000", not "9999".
    const Json many = evalJson(evalArgs({"Iterations=20000"}));
    EXPECT_EQ(many.size(), 10000u);
    EXPECT_TRUE(many.contains("10000"));

    // Frequency=500 warns in the table above; with --quiet the same clamp must leave standard
    // error empty and still succeed.
    const QuorResult quiet = runQuor({"--quiet", "eval", "_Quor_PerlinNoise", "Frequency=500"});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.err, "");
}

// Each format is written once to standard output and once to a file, and the two must agree byte
// for byte. The files stay in the temporary folder, and the checks after the loop read them, so
// the loop has to come first.
TEST(QuorEval, WritesTextJsonAndCsvToStandardOutputOrAFile) {
    TempFolder temp;
    const std::vector<std::string> inputs{"Iterations=12", "Seed=99", "Octaves=3", "Min=-1", "Max=1"};
    for (const char* format : {"text", "json", "csv"}) {
        SCOPED_TRACE(format);
        const QuorResult toStdout = runQuor(evalArgs(inputs, format));
        ASSERT_EQ(toStdout.exitCode, 0) << toStdout.err;
        ASSERT_FALSE(toStdout.out.empty());
        EXPECT_EQ(toStdout.out.back(), '\n');

        // The format's name serves as the extension, giving out.text, out.json and out.csv, the
        // names used further down.
        const fs::path file = temp.path() / (std::string("out.") + format);
        std::vector<std::string> args = evalArgs(inputs, format);
        args.insert(args.end(), {"-o", file.string()});
        const QuorResult toFile = runQuor(args);
        ASSERT_EQ(toFile.exitCode, 0) << toFile.err;
        // With -o nothing may appear on standard output as well, or a pipe would receive the
        // result a second time.
        EXPECT_EQ(toFile.out, "");
        EXPECT_EQ(readFile(file), toStdout.out);
    }
    // Neither call gives assignments, so they differ only in --format and equal output identifies
    // the default.
    EXPECT_EQ(runQuor({"eval", "_Quor_PerlinNoise"}).out, runQuor(evalArgs({}, "text")).out) << "text is the default";
    EXPECT_EQ(readFile(temp.path() / "out.text").substr(0, 2), "{\n");

    // CSV: a header and one row per member, with the same numbers as JSON.
    const Json json = Json::parse(readFile(temp.path() / "out.json"));
    std::istringstream csv(readFile(temp.path() / "out.csv"));
    std::string line;
    ASSERT_TRUE(std::getline(csv, line));
    EXPECT_EQ(line, "key,X,Y,Z");
    std::size_t rows = 0;
    while (std::getline(csv, line)) {
        // Counted before the checks, so that rows is also the key expected in this line: the first
        // line after the header has key "1".
        ++rows;
        SCOPED_TRACE(line);
        std::vector<std::string> fields;
        std::istringstream row(line);
        // Splitting at commas is enough because the fields are plain numbers without quotes. An
        // empty last field would not be returned by getline, so the count of four below also
        // catches a missing Z.
        for (std::string f; std::getline(row, f, ',');) fields.push_back(f);
        ASSERT_EQ(fields.size(), 4u);
        EXPECT_EQ(fields[0], std::to_string(rows));
        for (int axis = 0; axis < 3; ++axis) {
            double v = 0;
            // Field 0 is the key, so axis 0, 1 and 2 are in fields 1, 2 and 3; the same index
            // added to 'X' gives the JSON member's name.
            const std::string& f = fields[static_cast<std::size_t>(axis) + 1];
            auto r = std::from_chars(f.data(), f.data() + f.size(), v);
            // from_chars stops quietly at the first character it cannot use: "0.5x" would give 0.5
            // without an error. Comparing the end pointer demands that the whole field is the
            // number.
            ASSERT_TRUE(r.ec == std::errc() && r.ptr == f.data() + f.size()) << f;
            EXPECT_EQ(bits(v),
                      bits(json.at(fields[0]).at(std::string(1, static_cast<char>('X' + axis))).get<double>()));
        }
    }
    // Matches Iterations=12. Without this a CSV cut short after some rows would pass, since the
    // loop checks only the rows it finds.
    EXPECT_EQ(rows, 12u);
}

// The ways of naming bundles are tried from weakest to strongest: neither option nor variable, the
// variable, then --plugins over the variable, followed by the forms that the option accepts.
TEST(QuorEval, FindsBundlesByOptionEnvironmentOrBesideTheExecutable) {
    const fs::path plugins(QUOR_BUILD_PLUGIN_DIR);
    auto listsNoise = [](const QuorResult& r) {
        return r.exitCode == 0 && r.out.find("_Quor_PerlinNoise") != std::string::npos;
    };
    // No option and no environment: the build's plug-in folder.
    QuorOptions bare;
    // nullopt stands for no variable at all, which is a different case from a variable set to a
    // path that does not exist, tried next.
    bare.environment["QUOR_PLUGIN_PATH"] = std::nullopt;
    // Starting from the root keeps a lookup relative to the current folder from finding the
    // build's plug-ins by chance.
    bare.workingFolder = "/";
    EXPECT_TRUE(listsNoise(runQuor({"list"}, bare)));

    // The option wins over the environment.
    QuorOptions badEnvironment;
    badEnvironment.environment["QUOR_PLUGIN_PATH"] = "/nonexistent/quor-plugins";
    const QuorResult refused = runQuor({"list"}, badEnvironment);
    // The refusal shows that the variable is really read. Without it, the success with --plugins
    // just below would not prove that the option wins.
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("/nonexistent/quor-plugins"), std::string::npos) << refused.err;
    EXPECT_TRUE(listsNoise(runQuor({"--plugins", plugins.string(), "list"}, badEnvironment)));

    // Colon-separated folders, relative folders, and a bundle file named directly.
    TempFolder empty;
    // The empty folder stands first, so the search has to go on past a folder that holds no
    // bundle.
    EXPECT_TRUE(listsNoise(runQuor({"--plugins", empty.path().string() + ":" + plugins.string(), "list"})));
    QuorOptions inParent;
    inParent.workingFolder = plugins.parent_path();
    // The folder's bare name resolves only against the working folder, here its parent.
    EXPECT_TRUE(listsNoise(runQuor({"--plugins", plugins.filename().string(), "list"}, inParent)));
    QuorOptions inPlugins;
    inPlugins.workingFolder = plugins;
    EXPECT_TRUE(listsNoise(runQuor({"--plugins", "_Quor_PerlinNoise.plugin", "list"}, inPlugins)));
}

}  // namespace
}  // namespace quor::test
