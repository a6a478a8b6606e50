// The writers: structures kept as rows give the same text as the same members
// held as objects; CSV quoting and records of mixed outputs; warnings for
// non-finite points in point clouds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/core/HostError.h"
#include "host/output/NumericTable.h"
#include "host/output/Writers.h"
#include "platform/NSArray.h"
#include "platform/NSNumber.h"
#include "platform/NSString.h"
#include "platform/NumberRows.h"
#include "structure/OrderedDictionary.h"
#include "tests/support/QuorRun.h"

namespace {

using namespace quor;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Gives the member keys in the order listed, which is also the order of the numbers within a row.
Ref<NSArray> keysOf(std::initializer_list<const char*> names) {
    std::vector<Ref<NSObject>> keys;
    for (const char* n : names) keys.push_back(NSString::stringWithUTF8String(n));
    return NSArray::arrayWithVector(std::move(keys));
}

// The same members twice: kept as rows, and stored one by one as objects.
struct Twins {
    // Both hold equal members under equal keys in the same order, so any difference between their
    // written texts comes from the way they are stored.
    Ref<OrderedDictionary> rows, objects;
};

// Member i gets the key firstKey + i as decimal text. The values are repeated as often as needed:
// 2 members with X, Y, Z from {1, 2, 3} are both 1, 2, 3. The values may not be empty unless count
// is 0, since their number is the divisor.
Twins twins(std::size_t count, const NSArray* keys, std::uint32_t firstKey, const std::vector<double>& values) {
    Ref<NumberRows> rows = NumberRows::make(count, keys);
    // Fills all rows through the pointer to the first, which relies on the rows lying one after
    // another.
    for (std::size_t i = 0; i < count * rows->width(); ++i) rows->row(0)[i] = values[i % values.size()];
    Twins t{OrderedDictionary::initWithRows(rows, firstKey), OrderedDictionary::init()};
    for (std::size_t i = 0; i < count; ++i)
        t.objects->setObjectForKey(rows->member(i), NSString::stringWithFormat("%u", unsigned(firstKey + i)));
    return t;
}

// Ten values, a number that shares no factor with the three keys of a point: over ten points each
// value lands once in X, once in Y and once in Z. A change in the length can lose that.
const std::vector<double> kValues = {0.5852920413017273, -0.0, 0.1, 1e-7, 3e20, -2.5, kNaN, kInf, -kInf, 123456.75};

TEST(Writers, RowsGiveTheTextOfTheirMemberObjects) {
    struct Case {
        const char* what;
        Ref<NSArray> keys;  // null: plain numbers
        std::size_t count;
        std::uint32_t firstKey;
    };
    const Case cases[] = {
        {"points", keysOf({"X", "Y", "Z"}), 10, 1},
        {"few points (one line each)", keysOf({"X", "Y", "Z"}), 3, 7},
        {"eight numbers (one line)", nullptr, 8, 1},
        {"nine numbers (broken)", nullptr, 9, 100},
        {"wide members (broken)", keysOf({"A", "B", "C", "D", "E", "F", "G", "H", "I"}), 4, 1},
        {"no members", keysOf({"X", "Y", "Z"}), 0, 1},
        // Long enough to be formatted in pieces on several threads.
        {"many points", keysOf({"X", "Y", "Z"}), 20001, 1},
        {"many numbers", nullptr, 4097, 5},
    };
    for (const Case& c : cases) {
        const Twins t = twins(c.count, c.keys.get(), c.firstKey, kValues);
        // Makes sure the twins really differ in storage. If both were rows, or neither, the
        // comparisons below would prove nothing about the two ways of writing.
        ASSERT_NE(structureRows(t.rows.get()), nullptr) << c.what;
        ASSERT_EQ(structureRows(t.objects.get()), nullptr) << c.what;
        std::vector<OutputFormat> formats{OutputFormat::Json, OutputFormat::Csv};
        // The point formats are tried only for members with at least three keys, so the plain
        // numbers are left out, while the structure with no members is included.
        if (c.keys && c.keys->count() >= 3) formats.insert(formats.end(), {OutputFormat::Ply, OutputFormat::Obj});
        for (OutputFormat f : formats) {
            // The rows first, while the members are not yet made.
            const Twins fresh = twins(c.count, c.keys.get(), c.firstKey, kValues);
            const std::string fromRows = formatStructure(fresh.rows.get(), f);
            EXPECT_EQ(fromRows, formatStructure(t.objects.get(), f)) << c.what << ", format " << int(f);
            std::string streamed;
            // The same text must result whether it is returned whole or handed to a sink piece by
            // piece.
            writeStructure(fresh.rows.get(), f, [&](std::string_view s) { streamed += s; });
            EXPECT_EQ(streamed, fromRows) << c.what;
        }
        std::string one, other;
        appendJson(one, t.rows.get(), -1);
        appendJson(other, t.objects.get(), -1);
        EXPECT_EQ(one, other) << c.what << ", one line";
    }
}

TEST(Writers, LongOutputsArriveInChunksWithTheSameText) {
    const Twins t = twins(20000, keysOf({"X", "Y", "Z"}).get(), 1, kValues);
    std::size_t pieces = 0, largest = 0;
    std::string streamed;
    writeStructure(t.rows.get(), OutputFormat::Json, [&](std::string_view s) {
        ++pieces;
        largest = std::max(largest, s.size());
        streamed += s;
    });
    // The streamed rows are compared with the whole text of the object twin, so a piece lost,
    // repeated or out of order would show.
    EXPECT_EQ(streamed, formatStructure(t.objects.get(), OutputFormat::Json));
    EXPECT_GT(pieces, 4u);
    // Limits each piece, the last included, to less than 131072 bytes.
    EXPECT_LT(largest, 128u * 1024);
}

// A sink that fails part-way through a long output (a full disk, say) stops
// it: the error reaches the caller, the formatting threads end, and nothing
// more reaches the sink.
TEST(Writers, ASinkThatFailsStopsALongOutput) {
    const Twins t = twins(20000, keysOf({"X", "Y", "Z"}).get(), 1, kValues);
    // Fails on the first piece, the second and a later one. The fifth exists because this same
    // structure gives more than 4 pieces in the test above; with a shorter output nothing would be
    // thrown.
    for (int failAt : {1, 2, 5}) {
        int calls = 0;
        EXPECT_THROW(writeStructure(t.rows.get(), OutputFormat::Json,
                                    [&](std::string_view) {
                                        if (++calls == failAt) throw std::runtime_error("no space left on device");
                                    }),
                     std::runtime_error);
        // Equal counts mean that the sink was not called again after it threw.
        EXPECT_EQ(calls, failAt);
    }
}

TEST(Writers, NumbersReadAsTheirDescriptions) {
    // Includes both zeros, neighbours on either side of 1e-5 and 1e16, the smallest and largest
    // positive doubles, and the values that are not finite.
    std::vector<double> values = {0.0,    -0.0, 1e-5,    9.99e-6,  1e16,
                                  9.9e15, 0.1,  1.0 / 3, 5e-324,   1.7976931348623157e308,
                                  kNaN,   kInf, -kInf,   -123.456, 2.5e-320};
    // The fixed seed gives the same numbers on every run, so a failure can be repeated.
    std::mt19937_64 rng(5);
    for (int i = 0; i < 20000; ++i) {
        const std::uint64_t bits = rng();
        double d;
        // Random bits taken as a double reach every range of exponents, which random numbers from
        // an interval would hardly do. Copying the bytes is the permitted way to reinterpret them.
        std::memcpy(&d, &bits, sizeof d);
        values.push_back(d);
    }
    for (double v : values) {
        std::string text;
        appendShortestNumber(text, v);
        // Texts are compared, not numbers, so NaN can be checked like the rest.
        EXPECT_EQ(text, shortestText(v)) << v;
    }
}

TEST(Writers, CsvRecordsGiveEachShapeItsOwnColumns) {
    const Twins points = twins(2, keysOf({"X", "Y", "Z"}).get(), 1, {1, 2, 3});
    const Twins numbers = twins(1, nullptr, 1, {7});
    CsvRecordLayout layout;
    std::string out;
    // The two shapes get separate columns: a point leaves the last one empty, and the plain number
    // 7 leaves the three coordinate columns empty. The output name contains a comma and quotes, so
    // it is enclosed in quotes and its own quotes are doubled.
    appendCsvRecord(out, 0.5, {{"a,\"b\".Perlin Structure", points.rows.get()}, {"n.Result", numbers.objects.get()}},
                    layout);
    EXPECT_EQ(out,
              "time,output,key,\"a,\"\"b\"\".Perlin Structure.X\",\"a,\"\"b\"\".Perlin Structure.Y\","
              "\"a,\"\"b\"\".Perlin Structure.Z\",n.Result.value\n"
              "0.5,\"a,\"\"b\"\".Perlin Structure\",1,1,2,3,\n"
              "0.5,\"a,\"\"b\"\".Perlin Structure\",2,1,2,3,\n"
              "0.5,n.Result,1,,,,7\n");
    // The header comes once; a later record whose columns change is refused.
    out.clear();
    // Accepted with the same layout although the names differ and the storage is swapped: the
    // first output still has X, Y, Z and the second is still plain numbers.
    appendCsvRecord(out, 1, {{"p", points.objects.get()}, {"n", numbers.rows.get()}}, layout);
    EXPECT_EQ(out.find("time"), std::string::npos);
    // Here the first output turns from points into plain numbers, which no longer fits the header
    // already written.
    EXPECT_THROW(appendCsvRecord(out, 2, {{"p", numbers.rows.get()}, {"n", numbers.rows.get()}}, layout), UsageError);

    // Outputs of one shape share their columns, as one output does.
    CsvRecordLayout shared;
    out.clear();
    appendCsvRecord(out, 0, {{"p", points.rows.get()}, {"q", points.objects.get()}}, shared);
    // With a single shape the column names need no output name in front; the output column tells
    // the rows apart.
    EXPECT_EQ(out.substr(0, out.find('\n')), "time,output,key,X,Y,Z");
}

TEST(Writers, PointCloudsWarnAboutNonFiniteMembers) {
    // The nine values repeat over five members: the first and fourth are (1, NaN, 2) and the third
    // is (inf, 0, 0). That makes 3 members, reported together in one warning.
    const Twins t = twins(5, keysOf({"X", "Y", "Z"}).get(), 1, {1, kNaN, 2, 3, 4, 5, kInf, 0, 0});
    for (bool ply : {true, false}) {
        std::vector<std::string> warnings;
        std::string out;
        if (ply)
            appendPly(out, t.rows.get(), &warnings);
        else
            appendObj(out, t.rows.get(), &warnings);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].rfind("3 members with non-finite coordinates", 0), 0u) << warnings[0];
        warnings.clear();
        appendPly(out, twins(2, keysOf({"X", "Y", "Z"}).get(), 1, {1, 2, 3}).rows.get(), &warnings);
        EXPECT_TRUE(warnings.empty());
    }
}

// Through the command line: a patch whose name needs quoting, mixed 1-D and
// 3-D outputs, and a point cloud with infinite members.
TEST(Writers, CommandLineCsvAndPointClouds) {
    quor::test::TempFolder folder;
    folder.write("mixed.json", R"({
      "patches": {
        "a,\"b\"": { "class": "_Quor_PerlinNoise", "inputs": { "Iterations": 2 } },
        "n": { "class": "_Quor_MATH_1DStructure", "inputs": { "Operand": "+", "Structure_A": [1, 2, 3], "Structure_B": [1, 1, 1] } } },
      "outputs": [ "a,\"b\".Perlin Structure", "n.Result" ] })");
    auto r = quor::test::runQuor({"run", (folder.path() / "mixed.json").string(), "--format", "csv"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    std::vector<std::string> rows;
    while (std::getline(lines, line)) rows.push_back(line);
    // One header, two noise points and three sums.
    ASSERT_EQ(rows.size(), 6u) << r.out;
    EXPECT_EQ(rows[0],
              "time,output,key,\"a,\"\"b\"\".Perlin Structure.X\",\"a,\"\"b\"\".Perlin Structure.Y\","
              "\"a,\"\"b\"\".Perlin Structure.Z\",n.Result.value");
    // Only the start of the row is compared; the noise coordinates themselves are not fixed here.
    EXPECT_EQ(rows[1].rfind("0,\"a,\"\"b\"\".Perlin Structure\",1,", 0), 0u) << rows[1];
    // The third sum, 3 + 1, has key 2 because the keys of this output count from 0, while those of
    // the noise start at 1.
    EXPECT_EQ(rows[5], "0,n.Result,2,,,,4");

    // In the first pair X is 1e308 times 1e308, which overflows to infinity; the second pair stays
    // finite, hence exactly 1 member in the warning.
    folder.write("huge.json", R"({
      "patches": { "m": { "class": "_Quor_MATH_3DStructure",
        "inputs": { "Operand": "x", "Structure_A": [{"X": 1e308, "Y": 1, "Z": 1}, {"X": 1, "Y": 2, "Z": 3}],
                    "Structure_B": [{"X": 1e308, "Y": 1, "Z": 1}, {"X": 1, "Y": 1, "Z": 1}] } } },
      "outputs": [ "m.Result" ] })");
    for (const char* format : {"ply", "obj"}) {
        r = quor::test::runQuor({"run", (folder.path() / "huge.json").string(), "--format", format});
        // Infinite coordinates do not fail the run: the point is still written to the output, and
        // the warning goes to the error stream.
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("inf"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("warning: 1 member with non-finite coordinates"), std::string::npos) << r.err;
    }
}

}  // namespace
