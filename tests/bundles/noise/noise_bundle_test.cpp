// The noise bundle, loaded with dlopen through the host: reference outputs,
// the shape of the output structure, the class-level answers, the exported
// symbols and the object count.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/bundles/noise/NoiseBundle.h"
#include "noise/perlin.h"
#include "tests/support/QuorRun.h"

namespace quor::test {
namespace {

// --- Reference outputs -------------------------------------------------------

nlohmann::json goldenCases() {
    const std::string path = std::string(QUOR_TEST_DATA_DIR) + "/noise_patch.json";
    std::ifstream in(path);
    // An unreadable file gives a recorded failure and an empty array, so the caller stops at its
    // check on the number of cases instead of dealing with an exception from the parser.
    if (!in) {
        ADD_FAILURE() << "cannot read " << path;
        return nlohmann::json::array();
    }
    return nlohmann::json::parse(in).at("cases");
}

TEST(NoiseBundle, MatchesTheReferenceOutputsBitForBit) {
    const nlohmann::json cases = goldenCases();
    // Pins the number of cases in the data file. Without it a shortened file would pass with fewer
    // comparisons made; a case added to the file needs this number raised.
    ASSERT_EQ(cases.size(), 9u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at("name").get<std::string>());
        PatchInstance instance(noiseClass());
        std::uint64_t iterations = 0;
        // The port's declared kind, not the form of the JSON number, picks the setter. Inputs are
        // written straight to storage, so a case can hold values that lie outside a port's limits.
        for (const auto& [name, value] : c.at("inputs").items()) {
            const PortInfo& port = noiseClass().port(name);
            if (port.kind == QCPortKind::Index) {
                instance.setIndex(port, value.get<std::uint64_t>());
                // The expected member count is taken from the case's own inputs. A case that
                // leaves inputIterations out keeps it at 0, and the test would then expect an
                // empty structure.
                if (port.key == "inputIterations") iterations = value.get<std::uint64_t>();
            } else {
                instance.setNumber(port, value.get<double>());
            }
        }
        ASSERT_TRUE(instance.execute(c.at("time").get<double>()));
        const NSDictionary* out = instance.output();
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->count(), iterations);
        // Some cases list only a few members of a large structure.
        for (const auto& [key, expected] : c.at("members").items()) {
            SCOPED_TRACE("member " + key);
            const auto* member = as<NSDictionary>(out->objectForKey(NSString::stringWithUTF8String(key).get()));
            ASSERT_NE(member, nullptr);
            // The decimals in the file need enough digits, up to 17 significant ones, to parse
            // back to exactly the same double. A value rounded for reading fails here.
            EXPECT_SAME_DOUBLE(expected.at("X").get<double>(), coordinate(member, "X"));
            EXPECT_SAME_DOUBLE(expected.at("Y").get<double>(), coordinate(member, "Y"));
            EXPECT_SAME_DOUBLE(expected.at("Z").get<double>(), coordinate(member, "Z"));
        }
    }
}

// --- The output structure ------------------------------------------------------

TEST(NoiseBundle, MembersStandUnderIndexKeysInOrder) {
    // 23 members reach into two-digit keys, which tells numeric order from text order: sorted as
    // text, "10" would follow "1", and the check at i = 1 would find "10" where it expects "2".
    NoiseInputs in;
    in.iterations = 23;
    const std::vector<Point> points = evaluate(in, 0.0);
    ASSERT_EQ(points.size(), 23u);
    for (std::size_t i = 0; i < points.size(); ++i) EXPECT_EQ(points[i].key, std::to_string(i + 1));
}

TEST(NoiseBundle, IterationsZeroPublishesAnEmptyStructureAndLeavesRandAlone) {
    // The first draw after this seed is the fingerprint. Seeding again with 12345 puts the
    // process-wide generator back in the same state, so an evaluation that neither draws nor
    // reseeds leaves rand() to return the same number next.
    std::srand(12345);
    const int next = std::rand();

    std::srand(12345);
    PatchInstance instance(noiseClass());
    NoiseInputs in;
    in.iterations = 0;  // below the port minimum; the host would clamp it
    setInputs(instance, in);
    ASSERT_TRUE(instance.execute(0.0));
    ASSERT_NE(instance.output(), nullptr);
    EXPECT_EQ(instance.output()->count(), 0u);
    EXPECT_EQ(std::rand(), next) << "the evaluation drew from or reseeded rand()";

    // Control: one member reseeds with Seed and draws the generator's tables.
    std::srand(1);
    // An evaluation with one member is expected to reseed with Seed, here the default 1, and then
    // use up exactly 7167 draws, which leaves the 7168th to the next caller. The srand(12345)
    // before the evaluation makes sure that a match can only come from the bundle's own reseeding.
    // A change in how many numbers the generator draws has to change this count too.
    for (int i = 0; i < 7167; ++i) std::rand();
    const int afterTables = std::rand();
    std::srand(12345);
    in.iterations = 1;
    setInputs(instance, in);
    ASSERT_TRUE(instance.execute(0.0));
    EXPECT_EQ(std::rand(), afterTables);
}

// ASSERT needs a function returning void and leaves only this helper, so a caller carries on after
// a size mismatch. The size check comes first because the loop indexes b by the length of a.
void expectSamePoints(const std::vector<Point>& a, const std::vector<Point>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE("member " + a[i].key);
        EXPECT_EQ(a[i].key, b[i].key);
        EXPECT_SAME_DOUBLE(a[i].x, b[i].x);
        EXPECT_SAME_DOUBLE(a[i].y, b[i].y);
        EXPECT_SAME_DOUBLE(a[i].z, b[i].z);
    }
}

// Looks for state that leaks between evaluations. Instance b first runs with another seed and only
// 12 members, then takes over a's inputs and must give a's 40 members; a runs again after that.
// Tables or results left over from the previous settings would show up as a difference from the
// first run.
TEST(NoiseBundle, SameInputsGiveTheSameStructureInAnyInstance) {
    const NoiseInputs in{77, 2.75, 5, 40, -3.0, 8.0};
    const NoiseInputs other{78, 1.0, 2, 12, 0.0, 1.0};
    PatchInstance a(noiseClass()), b(noiseClass());
    setInputs(a, in);
    setInputs(b, other);
    ASSERT_TRUE(a.execute(4.5));
    const std::vector<Point> first = pointsOf(a.output());
    ASSERT_TRUE(b.execute(4.5));  // another generator in between
    setInputs(b, in);
    ASSERT_TRUE(b.execute(4.5));
    expectSamePoints(first, pointsOf(b.output()));
    ASSERT_TRUE(a.execute(4.5));
    expectSamePoints(first, pointsOf(a.output()));
    // A time whose sum with 3.141516 rounds to the same single-precision y.
    const double nearby = 4.5 + 1e-7;
    // Checks the premise before relying on it. Near 7.64 neighbouring floats lie about 4.8e-7
    // apart, so a step of 1e-7 usually rounds to the same float but could cross a rounding
    // boundary if the constants were changed.
    ASSERT_EQ(static_cast<float>(3.141516 + 4.5), static_cast<float>(3.141516 + nearby));
    ASSERT_TRUE(a.execute(nearby));
    expectSamePoints(first, pointsOf(a.output()));
}

TEST(NoiseBundle, SharedSamplePointsGiveEqualCoordinates) {
    const NoiseInputs in{31337, 1.7, 4, 90, -2.0, 5.0};
    // Member k samples at k, 2k and 3k times the step for X, Y and Z, so different members meet at
    // the same multiple and must agree exactly there. 90 members give 45 pairs for the factor 2
    // and 30 for the factor 3.
    const std::vector<Point> p = evaluate(in, 2.25);
    ASSERT_EQ(p.size(), 90u);
    // p[k - 1] is member k.
    for (std::size_t i = 1; 2 * i <= p.size(); ++i) EXPECT_SAME_DOUBLE(p[2 * i - 1].x, p[i - 1].y) << "i = " << i;
    // For i = 5, member 15 has its X at multiple 15, where member 5 has its Z, and its Y at
    // multiple 30, where member 10 has its Z. The loop stops at 3i because that is the highest
    // member it reads.
    for (std::size_t i = 1; 3 * i <= p.size(); ++i) {
        EXPECT_SAME_DOUBLE(p[3 * i - 1].x, p[i - 1].z) << "i = " << i;
        EXPECT_SAME_DOUBLE(p[3 * i - 1].y, p[2 * i - 1].z) << "i = " << i;
    }
}

// The rescale rule: value + 0.5, divided by the reciprocal of the range, plus Min.
double rescaleReference(double value, double minimum, double maximum) {
    // The order of operations matters, because results are compared to the last bit and
    // multiplying by the range rounds differently for some inputs. With value 0 and the range -1
    // to 3 the reciprocal is 0.25, 0.5 / 0.25 is 2, and the result is 1. Equal limits give an
    // infinite reciprocal, so a finite value ends up at the minimum.
    return ((value + 0.5) / (1.0 / (maximum - minimum))) + minimum;
}

// Every coordinate of every member is the generator's own fractal sum at that
// member's sample point, rescaled: X, Y and Z of member i at x = m i 3.141516
// for m = 1, 2, 3 and y = 3.141516 + time, for member counts of every
// remainder the sampling plan distinguishes.
TEST(NoiseBundle, EveryCoordinateIsTheGeneratorsSampleAtItsPoint) {
    // The fourth field, iterations, is only a placeholder that the inner loop overwrites. The
    // second row sets seed, frequency and octaves to the upper limits of their ports.
    const NoiseInputs settings[] = {{77, 0.6, 3, 0, -1.0, 2.5}, {100000, 200.0, 10, 0, 0.0, 1.0}};
    std::vector<std::uint64_t> counts;
    for (std::uint64_t n = 1; n <= 40; ++n) counts.push_back(n);
    // The small counts run through without a gap, so they meet each remainder for small divisors;
    // the larger ones check long runs, up to the Iterations port's maximum of 10000.
    for (std::uint64_t n : {97u, 1001u, 4097u, 10000u}) counts.push_back(n);
    for (NoiseInputs in : settings) {
        for (std::uint64_t n : counts) {
            in.iterations = n;
            // The time grows with the count, so each count samples a different y and a result
            // cached from the previous count cannot pass. Multiples of 0.75 are exact in a double
            // at these sizes.
            const double time = 0.75 * static_cast<double>(n);
            const std::vector<Point> points = evaluate(in, time);
            ASSERT_EQ(points.size(), n);
            Perlin perlin(static_cast<std::int32_t>(in.octaves), static_cast<float>(in.frequency), 1.0f,
                          static_cast<std::int32_t>(in.seed));
            std::size_t differ = 0;
            for (std::uint64_t i = 1; i <= n; ++i) {
                double want[3];
                for (std::uint32_t m = 1; m <= 3; ++m) {
                    // Both coordinates are worked out in double and narrowed to float once, at the
                    // end. For m = 2 and i = 3 that is 6 * 3.141516 = 18.849096, then rounded.
                    // Adding up a float step, or narrowing the constant first, would land on other
                    // floats and so on other samples.
                    float v[2] = {static_cast<float>(static_cast<double>(m * i) * 3.141516),
                                  static_cast<float>(3.141516 + time)};
                    want[m - 1] = rescaleReference(static_cast<double>(perlin.perlin_noise_2D(v)), in.min, in.max);
                }
                const Point& p = points[i - 1];
                if (bits(p.x) != bits(want[0]) || bits(p.y) != bits(want[1]) || bits(p.z) != bits(want[2])) {
                    // Only the first three differing members are printed for each count, while
                    // differ keeps counting, so a broken run of 10000 members stays readable and
                    // the check after the loop still reports the total.
                    if (differ++ < 3)
                        ADD_FAILURE() << n << " members, frequency " << in.frequency << ": member " << i << " is ("
                                      << p.x << ", " << p.y << ", " << p.z << "), the generator gives (" << want[0]
                                      << ", " << want[1] << ", " << want[2] << ")";
                }
            }
            EXPECT_EQ(differ, 0u) << n << " members, frequency " << in.frequency;
        }
    }
}

TEST(NoiseBundle, RangeEdgeCases) {
    // With both limits at 2.5 the range is 0 and its reciprocal infinite. Dividing a finite sample
    // by it gives zero, so each coordinate must be exactly 2.5 and not NaN.
    NoiseInputs in{5, 1.3, 3, 30, 2.5, 2.5};
    for (const Point& p : evaluate(in, 0.5)) {
        EXPECT_SAME_DOUBLE(2.5, p.x);
        EXPECT_SAME_DOUBLE(2.5, p.y);
        EXPECT_SAME_DOUBLE(2.5, p.z);
    }

    // Max below Min runs the mapping the other way: here exactly the negation
    // of the mapping onto [-1, 1]. Nothing is swapped.
    in.min = 1.0;
    // Seed, frequency, octaves and time stay the same for both runs, so the samples are equal and
    // only the mapping differs. A sample of 0.2 gives 0.7 / -0.5 + 1 = -0.4 here and 0.7 / 0.5 - 1
    // = 0.4 on the upright range.
    in.max = -1.0;
    const std::vector<Point> inverted = evaluate(in, 0.5);
    in.min = -1.0;
    in.max = 1.0;
    const std::vector<Point> upright = evaluate(in, 0.5);
    ASSERT_EQ(inverted.size(), upright.size());
    bool anyNonZero = false;
    for (std::size_t i = 0; i < upright.size(); ++i) {
        // Plain equality is needed in place of the exact comparison used elsewhere. A sample of 0
        // maps to +0 in both directions, and negating one of them gives -0, which compares equal
        // but has another sign bit.
        EXPECT_EQ(inverted[i].x, -upright[i].x);
        EXPECT_EQ(inverted[i].y, -upright[i].y);
        EXPECT_EQ(inverted[i].z, -upright[i].z);
        // Guards against an empty success: if each coordinate were 0, the negation checks would
        // pass without showing anything about the mapping.
        anyNonZero = anyNonZero || upright[i].x != 0;
    }
    EXPECT_TRUE(anyNonZero);

    // Frequency 0 samples the noise at the origin, where it is 0. The range is
    // one where dividing by the reciprocal and multiplying by the range differ.
    in.frequency = 0.0;
    in.min = -2.0;
    in.max = in.min;
    // Tries the ranges 0.37, 0.74 and so on until the two formulas round differently for a sample
    // of 0. Setting in.max ends the loop, since the condition asks for equal limits; if no range
    // qualifies they stay equal and the assertion below stops the test.
    for (int k = 1; k < 1000 && in.max == in.min; ++k) {
        const double range = 0.37 * k;
        if (0.5 / (1.0 / range) + in.min != 0.5 * range + in.min) in.max = in.min + range;
    }
    ASSERT_NE(in.max, in.min);
    // The range is taken back from the stored limits instead of reusing the loop's value, because
    // adding it to in.min may have rounded and the limits are what the bundle receives.
    const double middle = 0.5 / (1.0 / (in.max - in.min)) + in.min;
    for (const Point& p : evaluate(in, 7.0)) {
        EXPECT_SAME_DOUBLE(middle, p.x);
        EXPECT_SAME_DOUBLE(middle, p.y);
        EXPECT_SAME_DOUBLE(middle, p.z);
    }
}

// --- Class-level answers --------------------------------------------------------

const QCPlugInClassDescriptor& descriptor() { return *noiseClass().descriptor; }

TEST(NoiseBundle, Attributes) {
    Ref<NSDictionary> attributes = descriptor().attributes();
    ASSERT_TRUE(attributes);
    EXPECT_EQ(attributes->count(), 2u);
    const auto* name = as<NSString>(attributes->objectForKey(QCPlugInAttributeNameKey));
    const auto* description = as<NSString>(attributes->objectForKey(QCPlugInAttributeDescriptionKey));
    ASSERT_NE(name, nullptr);
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(name->UTF8String(), "_Quor_PerlinNoise");

    const std::string head =
        "_Quor_PerlinNoise\n"
        "Generate numbers based on Perlin Noise function.\n"
        "The output is a structure suitable for KnM GLTools,\n"
        "or further processing within an iterator.\n"
        "---------------\n";
    const std::string& text = description->UTF8String();
    // Requires at least one character after the fixed head, so the credit line cannot be missing.
    // The newline search below then also rejects a newline at the very end.
    ASSERT_GT(text.size(), head.size());
    EXPECT_EQ(text.substr(0, head.size()), head);
    const std::string credit = text.substr(head.size());
    EXPECT_EQ(credit.find('\n'), std::string::npos) << "the credit is one line with no newline after it";

    // Compared as plain integers, so the test pins the numeric values and fails if the enumerators
    // are renumbered.
    EXPECT_EQ(static_cast<int>(descriptor().executionMode()), 2);
    EXPECT_EQ(static_cast<int>(descriptor().timeMode()), 2);
}

// The kind is kept beside the value because reading through doubleValue() hides it: an unsigned 1
// and a float 1 would look the same.
struct NumberAnswer {
    NSNumber::Kind kind;
    double value;
};

// An empty optional means that the attribute must be absent from the answer, not that its value is
// ignored.
struct PortRow {
    const char* key;
    const char* name;
    std::optional<NumberAnswer> minimum, fallback, maximum;
};

constexpr auto U = NSNumber::Kind::UnsignedInteger;
constexpr auto F = NSNumber::Kind::Float;

// A failed ASSERT leaves only this helper, so the remaining attributes of the row are still
// checked.
void expectNumber(const NSDictionary* answer, NSString* attribute, const std::optional<NumberAnswer>& expected) {
    const NSObject* value = answer->objectForKey(attribute);
    if (!expected) {
        EXPECT_EQ(value, nullptr) << attribute->UTF8String() << " should be absent";
        return;
    }
    const auto* number = as<NSNumber>(value);
    ASSERT_NE(number, nullptr) << attribute->UTF8String() << " should be a number";
    EXPECT_EQ(number->kind(), expected->kind) << attribute->UTF8String();
    EXPECT_EQ(number->doubleValue(), expected->value) << attribute->UTF8String();
}

TEST(NoiseBundle, PortAttributesRowByRow) {
    const PortRow rows[] = {
        {"inputOctaves", "Octaves", NumberAnswer{U, 1}, NumberAnswer{U, 1}, NumberAnswer{U, 10}},
        {"inputSeed", "Seed", NumberAnswer{U, 1}, NumberAnswer{U, 1}, NumberAnswer{U, 100000}},
        {"inputIterations", "Iterations", NumberAnswer{U, 1}, NumberAnswer{U, 1}, NumberAnswer{U, 10000}},
        {"inputFreq", "Frequency", NumberAnswer{F, 0}, NumberAnswer{F, 1}, NumberAnswer{F, 200}},
        {"inputMin", "Min", std::nullopt, NumberAnswer{F, 0}, std::nullopt},
        {"inputMax", "Max", std::nullopt, NumberAnswer{F, 1}, std::nullopt},
        {"outputStructure", "Perlin Structure", std::nullopt, std::nullopt, std::nullopt},
        // Answered although the class declares no such port.
        {"inputAmp", "Amplitude", NumberAnswer{F, 0}, NumberAnswer{F, 1}, NumberAnswer{F, 200}},
    };
    for (const PortRow& row : rows) {
        SCOPED_TRACE(row.key);
        Ref<NSDictionary> answer =
            descriptor().attributesForPropertyPortWithKey(NSString::stringWithUTF8String(row.key).get());
        ASSERT_TRUE(answer);
        const auto* name = as<NSString>(answer->objectForKey(QCPortAttributeNameKey));
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->UTF8String(), row.name);
        // Each has_value() adds 0 or 1 to the name entry: inputSeed expects 4 entries, inputMin 2
        // and outputStructure 1. This catches extra attributes that the lookups by key would miss.
        EXPECT_EQ(answer->count(), 1u + row.minimum.has_value() + row.fallback.has_value() + row.maximum.has_value());
        expectNumber(answer.get(), QCPortAttributeMinimumValueKey, row.minimum);
        expectNumber(answer.get(), QCPortAttributeDefaultValueKey, row.fallback);
        expectNumber(answer.get(), QCPortAttributeMaximumValueKey, row.maximum);
    }
    // Near misses of real keys: another spelling, wrong case, the display name and a trailing
    // space. Only an exact match of the whole key may get an answer; the others must get a null
    // reference.
    for (const char* unknown : {"inputFrequency", "inputamp", "Seed", "inputSeed ", ""}) {
        SCOPED_TRACE(unknown);
        EXPECT_FALSE(descriptor().attributesForPropertyPortWithKey(NSString::stringWithUTF8String(unknown).get()));
    }
    EXPECT_FALSE(descriptor().attributesForPropertyPortWithKey(nullptr));
}

TEST(NoiseBundle, DeclaresSevenPortsAndNoAmplitude) {
    const std::vector<std::pair<std::string, QCPortKind>> expected = {
        {"outputStructure", QCPortKind::StructureOut},
        {"inputIterations", QCPortKind::Index},
        {"inputMin", QCPortKind::Number},
        {"inputMax", QCPortKind::Number},
        {"inputOctaves", QCPortKind::Index},
        {"inputFreq", QCPortKind::Number},
        {"inputSeed", QCPortKind::Index},
    };
    // Sets make the comparison independent of declaration order, but they also merge repeated
    // entries. The separate check on portCount catches a port declared twice, where the sets would
    // still be equal.
    std::set<std::pair<std::string, QCPortKind>> declared;
    for (std::size_t i = 0; i < descriptor().portCount; ++i)
        declared.emplace(descriptor().ports[i].key, descriptor().ports[i].kind);
    EXPECT_EQ(declared, std::set(expected.begin(), expected.end()));
    EXPECT_EQ(descriptor().portCount, expected.size());
}

// --- rescaleValue ---------------------------------------------------------------

using RescaleFunction = double (*)(double, double, double);

TEST(NoiseBundle, RescaleValueDividesByTheReciprocalOfTheRange) {
    // The lookup uses the plain name, so the function must be exported without C++ name mangling.
    // The cast is unchecked: RescaleFunction has to match the real signature. The pointer stays
    // usable because the bundle is kept for the life of the process.
    auto rescale = reinterpret_cast<RescaleFunction>(dlsym(noiseBundle().handle, "rescaleValue"));
    ASSERT_NE(rescale, nullptr) << "rescaleValue is not exported";

    // value, min, max, expected. The rows marked * tell dividing by the
    // reciprocal of the range from multiplying by the range, in the last bit.
    const double cases[][4] = {
        {-0.5, -1.0, 1.0, -1.0},
        {0.5, -1.0, 1.0, 1.0},
        {0.0, 0.0, 100.0, 50.0},
        {0.3, 1.0, -1.0, -0.6000000000000001},
        {-0.9, 10.0, 20.0, 6.0},
        {0.7, 2.0, 2.0, 2.0},                           // an empty range: the reciprocal is infinite
        {0.123456789, -3.5, 12.25, 6.319444426750001},  // *
        {-0.327, 0.0, 3.0, 0.519},                      // *
        {-0.428, 0.0, 7.0, 0.5040000000000001},         // *
        {-0.489, 0.0, 0.3, 0.0033000000000000026},      // *
        {-0.464, 0.0, 100.0, 3.5999999999999974},       // *
        {-0.303, 0.0, 1.7, 0.3349},                     // *
    };
    // The row 0.3, 1, -1 gives 0.8 / -0.5 + 1, about -0.6. The row -0.9, 10, 20 gives 6, below its
    // minimum, which shows that results are not clamped to the range.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c[0] << ", " << c[1] << ", " << c[2]);
        EXPECT_SAME_DOUBLE(c[3], rescale(c[0], c[1], c[2]));
    }
}

// --- Exported symbols -------------------------------------------------------------

std::vector<std::string> exportedSymbols(const std::filesystem::path& library) {
    // Reads the dynamic symbol table, leaves out symbols the library merely imports, and prints
    // C++ names in readable form, parameter lists included. The filters in the export test depend
    // on that form.
    const QuorResult nm = runProgram(QUOR_NM, {"-D", "--defined-only", "--demangle", library.string()});
    EXPECT_EQ(nm.exitCode, 0) << nm.err;
    std::vector<std::string> names;
    std::istringstream lines(nm.out);
    std::string text;
    while (std::getline(lines, text)) {
        // "ADDRESS TYPE NAME"; a demangled name may hold spaces.
        const auto first = text.find(' ');
        // Lines with fewer than two spaces yield no second position and are skipped.
        const auto second = first == std::string::npos ? first : text.find(' ', first + 1);
        if (second != std::string::npos) names.push_back(text.substr(second + 1));
    }
    return names;
}

TEST(NoiseBundle, ExportsOnlyTheEntryAndThePublishedNames) {
    const std::vector<std::string> names = exportedSymbols(noiseBundlePath());
    ASSERT_FALSE(names.empty());
    auto startsWith = [](const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; };
    std::set<std::string> seen;
    for (const std::string& name : names) {
        // Names with C linkage have no parameter list and must match in full. The C++ ones are
        // matched by prefix, so any overload of DescriptionForObject and any member of Perlin is
        // accepted.
        const bool allowed = name == "QuorPlugInBundleEntry" || name == "rescaleValue" ||
                             startsWith(name, "DescriptionForObject(") || startsWith(name, "Perlin::");
        EXPECT_TRUE(allowed) << "unexpected export: " << name;
        // Cutting at the parenthesis drops the parameter list, so overloads fall together and the
        // required names below can be given without their signatures. A name without a parenthesis
        // is kept whole.
        seen.insert(name.substr(0, name.find('(')));
    }
    for (const char* required :
         {"QuorPlugInBundleEntry", "rescaleValue", "DescriptionForObject", "Perlin::perlin_noise_2D", "Perlin::Perlin"})
        EXPECT_TRUE(seen.count(required)) << "missing export: " << required;
}

// --- Object count -------------------------------------------------------------------

TEST(NoiseBundle, EvaluationsLeaveNoObjectsBehind) {
    // Fetching the class comes before the baseline is taken, because the first call loads the
    // bundle and fills the registry, and objects made then would otherwise count as left behind.
    const PatchClass& c = noiseClass();
    const std::size_t baseline = NSObject::liveObjectCount();
    {
        // The inner scope releases both answers before the count is compared.
        Ref<NSDictionary> attributes = c.descriptor->attributes();
        Ref<NSDictionary> port =
            c.descriptor->attributesForPropertyPortWithKey(NSString::stringWithUTF8String("inputSeed").get());
    }
    EXPECT_EQ(NSObject::liveObjectCount(), baseline) << "after the class-level answers";

    Ref<NSDictionary> kept;
    {
        // Instance b runs with 0 iterations, so the empty structure is covered beside a's 200
        // members. Running both at three times also requires that the outputs of earlier
        // evaluations are released.
        PatchInstance a(c), b(c);
        setInputs(a, NoiseInputs{3, 2.0, 6, 200, -1.0, 1.0});
        setInputs(b, NoiseInputs{4, 1.0, 1, 0, 0.0, 1.0});
        for (double t : {0.0, 0.25, 9.5}) {
            ASSERT_TRUE(a.execute(t));
            ASSERT_TRUE(b.execute(t));
        }
        // Takes an owning reference while a still exists; the raw pointer from output() would not
        // keep the structure alive past the end of this scope.
        kept = a.outputRef();
    }
    // The host owns the published output; it outlives the instance.
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->count(), 200u);
    // Control for the final check: while the structure is held the counter must stand above the
    // baseline, which shows that it does see the objects the bundle creates.
    EXPECT_GT(NSObject::liveObjectCount(), baseline);
    // Dropping this last reference must free the dictionary together with its members, keys and
    // numbers, or the count stays above the baseline.
    kept = nullptr;
    EXPECT_EQ(NSObject::liveObjectCount(), baseline) << "after the instances and their outputs are gone";
}

}  // namespace
}  // namespace quor::test
