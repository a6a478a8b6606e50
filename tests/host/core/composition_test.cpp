// Compositions: reading and checking the graph, evaluating frames, carrying
// structures along wires, and skipping unchanged time-independent patches.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "host/core/Composition.h"
#include "host/core/Evaluator.h"
#include "host/core/HostError.h"
#include "host/core/PortAssignment.h"
#include "host/core/StructureConversion.h"
#include "platform/NSException.h"
#include "platform/NSNumber.h"
#include "platform/NumberRows.h"
#include "tests/support/SameDouble.h"
#include "tests/host/core/BuiltComposition.h"

namespace quor {
namespace {

using test::builtBundles;
using test::compose;

// Reads one number two levels down: coordinate(s, "3", "Y") is the "Y" of member "3". A missing
// member raises an error with its key instead of being read through a null pointer.
double coordinate(const NSDictionary* structure, const std::string& key, const char* axis) {
    // The made strings are held in variables so that they live through the lookups, which take
    // plain pointers.
    auto k = NSString::stringWithUTF8String(key);
    auto a = NSString::stringWithUTF8String(axis);
    const auto* member = as<NSDictionary>(structure->objectForKey(k.get()));
    if (member == nullptr) throw std::runtime_error("no member " + key);
    return as<NSNumber>(member->objectForKey(a.get()))->doubleValue();
}

class CompositionTest : public ::testing::Test {
protected:
    // The count is taken before the test body and compared after its locals are gone, so any
    // object still alive by then is reported. A test in this fixture must therefore not keep
    // objects in statics.
    void SetUp() override { baseline_ = NSObject::liveObjectCount(); }
    void TearDown() override { EXPECT_EQ(NSObject::liveObjectCount(), baseline_) << "objects leaked"; }
    std::size_t baseline_ = 0;
};

// A lerp of two noise structures along wires equals, bit for bit, the math
// patch run alone on the two noise outputs given as plain arrays of points,
// and the wire order runs the sources first.
TEST_F(CompositionTest, TwoNoiseLerpMatchesTheMathPatchRunAlone) {
    // "mix" is written first although it needs the other two, so evaluating in the order of the
    // file would fail. The two noise patches also use different names for the same things: a
    // bundle or a class name, "Seed" or "inputSeed", "Perlin Structure" or "outputStructure". Both
    // forms must resolve alike.
    const char* text = R"({
      "patches": {
        "mix":   { "class": "_Quor_MATH_3DStructure", "inputs": { "Operand": "lerp", "Lerp position": 0.3 } },
        "noise": { "class": "_Quor_PerlinNoise", "inputs": { "Seed": 7, "Iterations": 50, "Octaves": 3, "Frequency": 0.2 } },
        "drift": { "class": "_Quor_PerlinNoisePlugIn", "inputs": { "inputSeed": 8, "Iterations": 50, "Octaves": 3, "Frequency": 0.2 } }
      },
      "wires": [ { "from": "noise.Perlin Structure", "to": "mix.Structure_A" },
                 { "from": "drift.outputStructure", "to": "mix.inputStructureB" } ],
      "outputs": [ "mix.Result" ] })";
    Composition c = compose(text);
    ASSERT_EQ(c.order.size(), 3u);
    // order holds indexes into patches, sources before the patches they feed. The two noise
    // patches do not depend on each other, so just the last place is checked.
    EXPECT_EQ(c.patches[c.order.back()].name, "mix");

    const double time = 2.5;
    std::vector<std::string> warnings;
    Evaluator evaluator(c, warnings);
    evaluator.evaluate(time);
    const auto* mixed = as<NSDictionary>(evaluator.outputs().at(0).value);
    ASSERT_NE(mixed, nullptr);
    ASSERT_EQ(mixed->count(), 50u);

    // Runs one noise patch without an evaluator, with the settings of the composition above and
    // the given seed. The instance is returned, not its output: output() gives a plain pointer, so
    // the instance has to stay alive while the points are read.
    auto single = [&](int seed) {
        auto instance = std::make_unique<PatchInstance>(builtBundles().get("_Quor_PerlinNoise"));
        const PatchClass& pc = instance->patchClass();
        std::vector<std::string> w;
        assignFromText(*instance, pc.port("Seed"), std::to_string(seed), ".", w);
        assignFromText(*instance, pc.port("Iterations"), "50", ".", w);
        assignFromText(*instance, pc.port("Octaves"), "3", ".", w);
        assignFromText(*instance, pc.port("Frequency"), "0.2", ".", w);
        instance->execute(time);
        return instance;
    };
    auto a = single(7), b = single(8);
    // Turns the noise output, whose members are keyed "1" to "50", into an array with places 0 to
    // 49, and each member's X, Y, Z into places 0 to 2. The math patch is thus given the wire's
    // content without the wire's own conversion having a hand in it.
    auto points = [](const NSDictionary* structure) {
        std::vector<Ref<NSObject>> members;
        for (int i = 1; i <= 50; ++i) {
            std::vector<Ref<NSObject>> xyz;
            for (const char* axis : {"X", "Y", "Z"})
                xyz.push_back(NSNumber::numberWithDouble(coordinate(structure, std::to_string(i), axis)));
            members.push_back(NSArray::arrayWithVector(std::move(xyz)));
        }
        return NSArray::arrayWithVector(std::move(members));
    };
    // Operand and position must repeat those of "mix", and the time must be the same, or the
    // comparison below means nothing.
    PatchInstance alone(builtBundles().get("_Quor_MATH_3DStructure"));
    const PatchClass& math = alone.patchClass();
    std::vector<std::string> w;
    assignFromText(alone, math.port("Operand"), "lerp", ".", w);
    assignFromText(alone, math.port("Lerp position"), "0.3", ".", w);
    alone.setStructure(math.port("Structure_A"), points(a->output()));
    alone.setStructure(math.port("Structure_B"), points(b->output()));
    ASSERT_TRUE(alone.execute(time));
    ASSERT_EQ(alone.output()->count(), 50u);
    // The math patch keys its result from "0", unlike the noise patch, which starts at "1"; hence
    // 0 to 49 here and 1 to 50 in points. Both sides went through the same arithmetic, so an exact
    // match is asked for, not a tolerance.
    for (int i = 0; i < 50; ++i) {
        for (const char* axis : {"X", "Y", "Z"}) {
            EXPECT_SAME_DOUBLE(coordinate(alone.output(), std::to_string(i), axis),
                               coordinate(mixed, std::to_string(i), axis))
                << "member " << i << " " << axis;
        }
    }
}

// A time-independent patch whose inputs do not change runs once; one fed by a
// time-dependent patch runs every frame.
TEST_F(CompositionTest, TimeModeNoneSkipsUnchangedInputs) {
    // "constant" has all its inputs written in the file and no wire, so nothing about it changes
    // between frames. "fed" holds the same kind of math patch but takes both structures from the
    // noise, whose output is new at each time.
    Composition c = compose(R"({
      "patches": {
        "constant": { "class": "_Quor_MATH_1DStructure", "inputs": { "Operand": "+", "Structure_A": [1, 2, 3], "Structure_B": [10, 20, 30] } },
        "noise":    { "class": "_Quor_PerlinNoise", "inputs": { "Iterations": 4 } },
        "fed":      { "class": "_Quor_MATH_3DStructure", "inputs": { "Operand": "x" } }
      },
      "wires": [ { "from": "noise.Perlin Structure", "to": "fed.Structure_A" },
                 { "from": "noise.Perlin Structure", "to": "fed.Structure_B" } ],
      "outputs": [ "constant.Result", "fed.Result" ] })");
    std::vector<std::string> warnings;
    Evaluator evaluator(c, warnings);
    // One evaluator sees all four times. Skipping depends on what it keeps from the frame before,
    // so a new evaluator for each time would run everything every time.
    for (double t : {0.0, 0.5, 1.0, 1.5}) evaluator.evaluate(t);
    // The constant patch runs at time 0 and is skipped at the other three; the noise and the patch
    // it feeds run at all four.
    EXPECT_EQ(evaluator.instance(0).executions(), 1u);
    EXPECT_EQ(evaluator.instance(1).executions(), 4u);
    EXPECT_EQ(evaluator.instance(2).executions(), 4u);
    const auto outputs = evaluator.outputs();
    ASSERT_EQ(outputs.size(), 2u);
    auto key = NSString::stringWithUTF8String("2");
    // Keys start at "0", so "2" is the third sum, 3 + 30 = 33. The patch was last run three frames
    // earlier, which shows that a skipped patch still publishes its result.
    EXPECT_EQ(as<NSNumber>(as<NSDictionary>(outputs[0].value)->objectForKey(key.get()))->doubleValue(), 33.0);
    EXPECT_EQ(as<NSDictionary>(outputs[1].value)->count(), 4u);
}

// Without "outputs", every output that feeds no wire is published.
TEST_F(CompositionTest, DefaultOutputsAreTheUnwiredOnes) {
    // The output of "a" goes into "b", so it is left out, and "b.Result", which goes nowhere, is
    // the one default.
    Composition c = compose(R"({ "patches": {
        "a": { "class": "_Quor_PerlinNoise" },
        "b": { "class": "_Quor_MATH_1DStructure" } },
      "wires": [ { "from": "a.Perlin Structure", "to": "b.Structure_A" } ] })");
    ASSERT_EQ(c.outputs.size(), 1u);
    EXPECT_EQ(c.outputs[0].text, "b.Result");
}

// "editor" is an editor's own: whatever it holds, a reader passes over it.
TEST_F(CompositionTest, TheEditorKeyIsIgnored) {
    // An object, an array and a plain string: the value's type must not matter, nor what it holds.
    for (const char* editor : {R"({"places": {"n": [1, 2]}})", R"([1, "x", null])", R"("anything")"}) {
        const std::string text =
            std::string(R"({ "patches": { "n": { "class": "_Quor_PerlinNoise" } }, "editor": )") + editor + "}";
        const Composition c = compose(text.c_str());
        ASSERT_EQ(c.outputs.size(), 1u) << editor;
        EXPECT_EQ(c.outputs[0].text, "n.Perlin Structure");
    }
}

// A composition being built may be empty; everywhere else it is refused, and
// whatever else is wrong with it is refused alike.
TEST_F(CompositionTest, EmptyCompositionsOnlyWhenAccepted) {
    struct Case {
        const char* text;
        const char* refusal;  // part of the message when empty compositions are refused
    };
    // The third case differs from leaving "outputs" out: an explicit empty list means that nothing
    // is published, while a missing key would publish the unwired noise output. With a patch
    // present, its refusal speaks of outputs rather than of patches.
    for (const Case& c : {Case{R"({})", "must be an object naming at least one patch"},
                          Case{R"({ "patches": {}, "wires": [], "outputs": [] })", "at least one patch"},
                          Case{R"({ "patches": { "n": { "class": "_Quor_PerlinNoise" } }, "outputs": [] })",
                               "publishes no output"}}) {
        const Json json = parseJson(c.text, "test.json");
        const Composition accepted =
            compositionFromJson(json, "test.json", builtBundles(), EmptyCompositions::Accepted);
        EXPECT_TRUE(accepted.outputs.empty()) << c.text;
        std::vector<std::string> warnings;
        // Accepting the text is not enough: an evaluator must also be able to take a composition
        // without patches or outputs and run a frame of it.
        Evaluator evaluator(accepted, warnings);
        evaluator.evaluate(0);
        // The same parsed document is read again without the extra argument, which shows that
        // refusal is the default.
        try {
            (void)compositionFromJson(json, "test.json", builtBundles());
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
        }
    }
    // Accepted lifts just the rule against emptiness. A list in place of the patches object, and
    // an output of a patch that does not exist, are still errors.
    for (const char* bad : {R"({ "patches": [] })", R"({ "patches": {}, "outputs": ["x.Result"] })"})
        EXPECT_THROW(compositionFromJson(parseJson(bad, "test.json"), "test.json", builtBundles(),
                                         EmptyCompositions::Accepted),
                     UsageError)
            << bad;
}

// The conversion along wires: ordered dictionaries in key order, plain ones
// in natural key order, nested members alike.
TEST_F(CompositionTest, DictionariesBecomeOrderedSequences) {
    auto n = [](double v) { return NSNumber::numberWithDouble(v); };
    auto s = [](const char* t) { return NSString::stringWithUTF8String(t); };
    // Each pair is the value and then its key. The point is made in the order Z, X, Y with the
    // values 3, 1, 2, so reading it as X, Y, Z gives 1, 2, 3 and any other order shows.
    auto point = NSDictionary::dictionaryWithObjectsAndKeys(
        {{n(3).get(), s("Z").get()}, {n(1).get(), s("X").get()}, {n(2).get(), s("Y").get()}});
    auto outer = NSMutableDictionary::dictionary();
    // One point object serves as all twelve members, so just the place of the odd number 99 tells
    // the outer order. Twelve keys are needed to reach "10", where natural and plain text order
    // part.
    for (int i = 1; i <= 12; ++i) outer->setObjectForKey(point, NSString::stringWithFormat("%i", i));
    outer->setObjectForKey(n(99), s("2a"));
    Ref<NSArray> converted = toInputStructure(outer.get());
    ASSERT_EQ(converted->count(), 13u);
    // Natural order puts "2a" after "2" and "10" after "9".
    EXPECT_EQ(as<NSNumber>(converted->objectAtIndex(2))->doubleValue(), 99.0);
    // Natural order begins "1", "2", "2a", which puts 99 at index 2; plain text order would begin
    // "1", "10", "11", "12", "2", "2a" and put it at index 5. The member at 0 is the point under
    // "1", which must itself have become an array.
    const auto* first = as<NSArray>(converted->objectAtIndex(0));
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->count(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(as<NSNumber>(first->objectAtIndex(i))->doubleValue(), static_cast<double>(i + 1));
    // A bare number has no members to put in order, so at the top level it is refused, though it
    // is fine as a member.
    EXPECT_THROW(toInputStructure(n(1).get()), UsageError);
}

// A structure kept as rows reaches a structure input as those rows, and reads
// as the same members as the general conversion of its content gives.
TEST_F(CompositionTest, RowStructuresArriveAsTheirRows) {
    auto noise = std::make_unique<PatchInstance>(builtBundles().get("_Quor_PerlinNoise"));
    std::vector<std::string> w;
    assignFromText(*noise, noise->patchClass().port("Iterations"), "25", ".", w);
    noise->execute(1.5);
    auto sum = std::make_unique<PatchInstance>(builtBundles().get("_Quor_MATH_1DStructure"));
    // The minus zero brings a signed value into the input, and no Operand is assigned, so the
    // patch runs with its own default. Unlike the noise patch, it gives plain numbers as members,
    // which covers the second form of rows below.
    sum->setStructure(sum->patchClass().port("Structure_A"), structureFromJson(parseJson("[1, -0.0, 2.5]", "a"), "a"));
    sum->setStructure(sum->patchClass().port("Structure_B"), structureFromJson(parseJson("[1, 0, 3]", "b"), "b"));
    sum->execute(0);
    // Answers the rows object behind a structure, or null when it is not kept as rows. Callers
    // compare the pointers, so equality means the very same rows, not equal copies.
    const auto rowsOf = [](const NSObject* o) {
        const auto* view = extensionOf<quor::NumberRowsView>(o);
        return view != nullptr ? view->rows() : nullptr;
    };
    for (const NSDictionary* published : {noise->output(), sum->output()}) {
        ASSERT_NE(rowsOf(published), nullptr);
        Ref<NSArray> viaRows = toInputStructure(published);
        // The copy is the reference: having no rows, it has to take the member by member way. The
        // assertion after it guards this, since a copy that kept its rows would compare the fast
        // way with itself.
        Ref<NSMutableDictionary> copy = published->mutableCopy();  // the same content, not kept as rows
        ASSERT_EQ(rowsOf(copy.get()), nullptr);
        Ref<NSArray> general = toInputStructure(copy.get());
        EXPECT_EQ(rowsOf(viaRows.get()), rowsOf(published));
        ASSERT_EQ(viaRows->count(), general->count());
        const auto* numbers = extensionOf<quor::NumberRowsView>(viaRows.get());
        ASSERT_NE(numbers, nullptr);
        ASSERT_EQ(numbers->rowCount(), general->count());
        // Comparing bit patterns tells -0.0 from 0.0, which == treats as equal, and lets a NaN
        // match itself, which == does not.
        const auto bits = [](const NSObject* n) {
            return std::bit_cast<std::uint64_t>(as<NSNumber>(n)->doubleValue());
        };
        for (std::size_t i = 0; i < general->count(); ++i) {
            EXPECT_TRUE(viaRows->objectAtIndex(i)->isEqual(general->objectAtIndex(i))) << "member " << i;
            // Reading a member twice must give the same object, not a new one each time, so a
            // pointer a caller holds stays the member's identity.
            EXPECT_EQ(viaRows->objectAtIndex(i), viaRows->objectAtIndex(i)) << "one object per member";
            // The numbers a reader takes from the rows are those of the members, bit for bit.
            const double* row = numbers->rowValues() + i * numbers->rowWidth();
            const NSObject* member = general->objectAtIndex(i);
            // The values lie in one flat run, member i starting at i * rowWidth: with three to a
            // row, member 2 starts at value 6. Without member keys each member is a plain number
            // in row[0]; with them it is an array with one number for each column, compared in the
            // loop below.
            if (numbers->memberKeys() == nullptr) {
                EXPECT_EQ(std::bit_cast<std::uint64_t>(row[0]), bits(member)) << "member " << i;
                continue;
            }
            const auto* point = as<NSArray>(member);
            ASSERT_EQ(point->count(), numbers->rowWidth());
            for (std::size_t j = 0; j < point->count(); ++j)
                EXPECT_EQ(std::bit_cast<std::uint64_t>(row[j]), bits(point->objectAtIndex(j))) << "member " << i;
        }
        // The count itself is the first index past the end, and it must raise as an array's would,
        // not read beyond the rows.
        EXPECT_THROW(viaRows->objectAtIndex(general->count()), NSException);
    }
}

// Point members come out in the natural order of their keys, whatever key
// arrays they were made with and in whatever order those arrays follow one
// another; when all of them stand in that order they arrive as rows.
TEST_F(CompositionTest, PointMembersReadInTheNaturalOrderOfTheirKeys) {
    auto s = [](const char* t) { return NSString::stringWithUTF8String(t); };
    const Ref<NSArray> xyz = NSArray::arrayWithObjects(s("X"), s("Y"), s("Z"));
    const Ref<NSArray> zyx = NSArray::arrayWithObjects(s("Z"), s("Y"), s("X"));
    const Ref<NSArray> abc = NSArray::arrayWithObjects(s("a"), s("b"), s("c"));
    // The sequence has the same key array twice running, a change to another, and returns to
    // earlier ones. An order worked out for one array and wrongly kept for the next would show:
    // xyz needs its values as they are, zyx needs them reversed.
    const Ref<NSArray> order[] = {xyz, xyz, zyx, xyz, abc, abc, zyx, zyx, xyz};
    auto outer = NSMutableDictionary::dictionary();
    for (std::size_t i = 0; i < std::size(order); ++i) {
        // Member i holds 10i + 1, 10i + 2 and 10i + 3, so a wrong number tells both the member and
        // the place it came from. There are nine members, keyed "0" to "8", so their own order
        // needs no care.
        const double v[3] = {10.0 * static_cast<double>(i) + 1, 10.0 * static_cast<double>(i) + 2,
                             10.0 * static_cast<double>(i) + 3};
        outer->setObjectForKey(NSDictionary::dictionaryWithDoublesForKeys(v, order[i].get()),
                               NSString::stringWithFormat("%i", static_cast<int>(i)));
    }
    Ref<NSArray> converted = toInputStructure(outer.get());
    ASSERT_EQ(converted->count(), std::size(order));
    for (std::size_t i = 0; i < std::size(order); ++i) {
        const auto* member = as<NSArray>(converted->objectAtIndex(i));
        ASSERT_NE(member, nullptr);
        const double base = 10.0 * static_cast<double>(i);
        // Made under Z, Y, X, the values stand in reverse in natural order.
        const bool reversed = order[i] == zyx;
        // Take member 2, made with 21, 22, 23 under Z, Y, X. Read as X, Y, Z it is 23, 22, 21: j =
        // 0 gives 20 + 3 and j = 2 gives 20 + 1. Members made under X, Y, Z or a, b, c keep 1, 2,
        // 3.
        for (std::size_t j = 0; j < 3; ++j) {
            const double expected = base + static_cast<double>(reversed ? 3 - j : j + 1);
            EXPECT_EQ(as<NSNumber>(member->objectAtIndex(j))->doubleValue(), expected) << "member " << i;
        }
    }
    // A few members out of order are enough to deny rows to the whole structure, even though the
    // others stand in natural order.
    EXPECT_EQ(extensionOf<quor::NumberRowsView>(converted.get()), nullptr) << "Z, Y, X members are not rows";

    auto inOrder = NSMutableArray::array();
    // The key names differ between members, but each set is three keys already in natural order,
    // which is what rows need. The first value is the count before adding, so it numbers the
    // members 0, 1, 2.
    for (const auto& keys : {xyz, abc, xyz}) {
        const double v[3] = {static_cast<double>(inOrder->count()), 0.5, -0.0};
        inOrder->addObject(NSDictionary::dictionaryWithDoublesForKeys(v, keys.get()));
    }
    Ref<NSArray> rows = toInputStructure(inOrder.get());
    const auto* numbers = extensionOf<quor::NumberRowsView>(rows.get());
    ASSERT_NE(numbers, nullptr);
    ASSERT_EQ(numbers->rowCount(), 3u);
    ASSERT_EQ(numbers->rowWidth(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // Three values to a row, as asserted above, so member i starts at 3 * i.
        const double* row = numbers->rowValues() + 3 * i;
        EXPECT_EQ(row[0], static_cast<double>(i));
        EXPECT_EQ(row[1], 0.5);
        // The sign is checked by itself because -0.0 == 0.0 holds, so a comparison would not
        // notice a lost sign.
        EXPECT_TRUE(std::signbit(row[2])) << "member " << i;
        // Read as an object, a member of the rows must equal what converting that one dictionary
        // alone gives.
        EXPECT_TRUE(rows->objectAtIndex(i)->isEqual(toInputStructure(inOrder->objectAtIndex(i)).get()));
    }
}

// The pointers are not owned, so the texts must outlive the test run. The name becomes part of the
// test's name, which gtest allows only letters, digits and underscores in, and it must not repeat.
struct BadComposition {
    const char* name;
    const char* text;
    const char* message;  // a part of the error text
};

// Not built on CompositionTest, so these cases do not count live objects.
class BadCompositionTest : public ::testing::TestWithParam<BadComposition> {};

TEST_P(BadCompositionTest, IsRefusedWithAClearMessage) {
    const BadComposition& bad = GetParam();
    try {
        // Reading the text and making the evaluator are both inside the try, so a refusal at
        // either step counts. No frame is evaluated: a bad composition has to be caught before the
        // first one.
        Composition c = compose(bad.text);
        std::vector<std::string> warnings;
        Evaluator evaluator(c, warnings);
        FAIL() << "accepted";
    } catch (const UsageError& e) {
        EXPECT_NE(std::string(e.what()).find(bad.message), std::string::npos) << e.what();
        // The exit code is part of what is promised for these errors, so it is checked with the
        // message.
        EXPECT_EQ(e.exitCode(), 2);
    }
}

// These are members of the "patches" object, without the braces around them, to be joined with
// commas by patches() below.
const char* kNoise = R"("n": { "class": "_Quor_PerlinNoise" })";
const char* kMath = R"("m": { "class": "_Quor_MATH_3DStructure" })";

// The text is left open on purpose: it ends after the comma behind "patches", and extra must bring
// the next key and the closing brace, as in "wires": [ ... ] }. Called without extra, it gives
// text that is not complete JSON.
std::string patches(const std::string& extra = "") {
    return std::string(R"({ "patches": {)") + kNoise + "," + kMath + R"( }, )" + extra;
}

std::vector<BadComposition> badCompositions() {
    // Static because the table below keeps c_str() pointers into these strings, which gtest uses
    // long after this function returns. The strings must not be changed or moved after filling.
    // Rows refer to them by position, so a text put in the middle shifts the index of every later
    // row; adding at the end of both lists avoids that.
    static std::vector<std::string> texts = {
        R"({ "patches": { "n": { "class": "_Quor_PerlinNoise" } }, )",
        R"({ "patches": { "n": { "class": "Nope" } } })",
        R"({ "patches": { "n": { "class": "_Quor_PerlinNoise", "colour": 1 } } })",
        R"({ "patches": { "n": { "class": "_Quor_PerlinNoise" } }, "extra": [] })",
        R"({ "patches": { "n": { "class": "_Quor_PerlinNoise", "inputs": { "Speed": 1 } } } })",
        R"({ "patches": { "n": { "class": "_Quor_PerlinNoise", "inputs": { "Seed": "many" } } } })",
        R"({ "patches": { "n": { "class": "_Quor_PerlinNoise", "inputs": { "Iterations": -3 } } } })",
        R"({ "patches": { "n": { "class": "_Quor_PerlinNoise", "inputs": { "Perlin Structure": 1 } } } })",
        patches(R"("wires": [ { "from": "m.Structure_A", "to": "n.Seed" } ] })"),
        patches(R"("wires": [ { "from": "n.Perlin Structure", "to": "m.Result" } ] })"),
        patches(R"("wires": [ { "from": "n.Perlin Structure", "to": "m.Operand" } ] })"),
        patches(
            R"("wires": [ { "from": "n.Perlin Structure", "to": "m.Structure_A" }, { "from": "n.Perlin Structure", "to": "m.Structure_A" } ] })"),
        patches(R"("wires": [ { "from": "x.Perlin Structure", "to": "m.Structure_A" } ] })"),
        patches(R"("wires": [ { "from": "n.Colour", "to": "m.Structure_A" } ] })"),
        R"({ "patches": { "a": { "class": "_Quor_MATH_1DStructure" }, "b": { "class": "_Quor_MATH_1DStructure" },
             "c": { "class": "_Quor_MATH_1DStructure" } },
             "wires": [ { "from": "a.Result", "to": "b.Structure_A" }, { "from": "b.Result", "to": "c.Structure_A" },
                        { "from": "c.Result", "to": "a.Structure_A" } ] })",
        R"({ "patches": { "m": { "class": "_Quor_MATH_1DStructure", "inputs": { "Structure_A": "@missing.json" } } } })",
        R"({ "patches": { "m": { "class": "_Quor_MATH_1DStructure", "inputs": { "Structure_A": 5 } } } })",
        R"({ "patches": { "m": { "class": "_Quor_MATH_1DStructure", "inputs": { "Operand": "plus" } } } })",
        patches(
            R"("wires": [ { "from": "n.Perlin Structure", "to": "m.Structure_A" } ], "outputs": [ "m.Operand" ] })"),
        R"([1, 2])",
    };
    return {
        {"MalformedJson", texts[0].c_str(), "test.json:1:"},
        {"UnknownClass", texts[1].c_str(), "unknown class \"Nope\""},
        {"UnknownPatchKey", texts[2].c_str(), "unknown key \"colour\""},
        {"UnknownTopKey", texts[3].c_str(), "unknown key \"extra\""},
        {"UnknownPort", texts[4].c_str(), "no port \"Speed\""},
        {"ValueDoesNotParse", texts[5].c_str(), "n.Seed"},
        {"NegativeIndex", texts[6].c_str(), "n.Iterations"},
        {"ConstantOnOutput", texts[7].c_str(), "output port"},
        {"WireFromInput", texts[8].c_str(), "is an input port"},
        {"WireToOutput", texts[9].c_str(), "is an output port"},
        {"WireBetweenKinds", texts[10].c_str(), "takes an index"},
        {"TwoWiresIntoOneInput", texts[11].c_str(), "already has a wire"},
        {"UnknownPatchInWire", texts[12].c_str(), "no patch named \"x\""},
        {"UnknownPortInWire", texts[13].c_str(), "has no port \"Colour\""},
        {"Cycle", texts[14].c_str(), "cycle: \"a\" -> \"b\" -> \"c\" -> \"a\""},
        {"MissingFile", texts[15].c_str(), "missing.json"},
        {"ConstantDoesNotFit", texts[16].c_str(), "expected a structure"},
        {"UnknownMenuLabel", texts[17].c_str(), "\"plus\""},
        {"OutputIsAnInput", texts[18].c_str(), "is an input port"},
        {"NotAnObject", texts[19].c_str(), "expected a JSON object"},
    };
}

// The name of each row ends the test's name, as in
// Table/BadCompositionTest.IsRefusedWithAClearMessage/Cycle, so one case can be picked by a filter
// and keeps its name when rows are added.
INSTANTIATE_TEST_SUITE_P(Table, BadCompositionTest, ::testing::ValuesIn(badCompositions()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quor
