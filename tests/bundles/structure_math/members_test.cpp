// Members of the wrong shape, and members given as text: a wrong shape makes
// the evaluation raise a clear error and publish nothing; text that reads
// wholly as a number is used as that number.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/bundles/structure_math/MathBundle.h"
#include "platform/NSException.h"

// An object that is neither a number, a text nor a structure.
class Opaque : public NSObject {
public:
    // The class adds nothing to NSObject, so a cast to the number, string, array or dictionary
    // type cannot match it. The expected error text below spells its name, so renaming the class
    // means changing that text.
    Opaque() = default;
};

namespace quor::test {
namespace {

// Expected both for texts that spell infinity and for decimals too large for a double, such as
// 1e400.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Each pair gives the value first and its key second. The result has the X, Y, Z form in which the
// 3-D patch publishes a point, yet as an input member it must be refused.
Ref<NSObject> keyedPoint() {
    return NSDictionary::dictionaryWithObjectsAndKeys(
        {{num(1).get(), str("X").get()}, {num(2).get(), str("Y").get()}, {num(3).get(), str("Z").get()}});
}

// The reason of the error one evaluation raises, or "" when it raises none.
std::string failureOf(Patch& patch) {
    // Only NSException is caught; another exception type escapes and fails the calling test. The
    // output of an evaluation that succeeds is dropped.
    try {
        patch.execute();
    } catch (const NSException& e) {
        EXPECT_EQ(e.name(), NSInvalidArgumentException);
        // This has to follow the failed call on the same patch, because it looks for output still
        // pending in that patch's storage.
        EXPECT_FALSE(patch.published()) << "a failed evaluation published a structure";
        return e.reason();
    }
    return "";
}

// The reason is compared as a whole string, so a change to its wording, its numbering from 0 or
// its description of the value found needs a matching change in the table.
TEST(StructureMathMembers, WrongShapesFailNamingPatchPortMemberAndExpectation) {
    const auto good = numbers({1, 2, 3});
    struct Case {
        Twin twin;
        Ref<NSArray> a, b;
        std::string reason;
    };
    // 60 characters exceed what the message quotes: the expected reason shows the first 40 and
    // then three dots.
    const std::string longText(60, 'q');
    // The faulty member or element is often not the first, so the reported position is tested too.
    // In the first row members 0 to 3 are good and member 4 has 2 numbers where 3 are needed.
    const Case cases[] = {
        {Twin::ThreeD, sequence({good, good, good, good, good}), sequence({good, good, good, good, numbers({1, 2})}),
         "_Quor_MATH_3DStructure: Structure_B member 4: expected a sequence of at least 3 numbers, got a sequence of "
         "2"},
        {Twin::ThreeD, sequence({good, sequence({})}), sequence({good, good}),
         "_Quor_MATH_3DStructure: Structure_A member 1: expected a sequence of at least 3 numbers, got a sequence of "
         "0"},
        {Twin::ThreeD, numbers({5}), sequence({good}),
         "_Quor_MATH_3DStructure: Structure_A member 0: expected a sequence of at least 3 numbers, got the number 5"},
        {Twin::ThreeD, sequence({keyedPoint()}), sequence({good}),
         "_Quor_MATH_3DStructure: Structure_A member 0: expected a sequence of at least 3 numbers, "
         "got a keyed structure of 3 members"},
        {Twin::ThreeD, sequence({str("1 2 3")}), sequence({good}),
         "_Quor_MATH_3DStructure: Structure_A member 0: expected a sequence of at least 3 numbers, "
         "got the string \"1 2 3\""},
        {Twin::ThreeD, sequence({good, sequence({num(1), num(2), str("abc")})}), sequence({good, good}),
         "_Quor_MATH_3DStructure: Structure_A member 1 element 2: expected a number, got the string \"abc\""},
        {Twin::ThreeD, sequence({good}), sequence({sequence({good, num(2), num(3)})}),
         "_Quor_MATH_3DStructure: Structure_B member 0 element 0: expected a number, got a sequence of 3"},
        {Twin::ThreeD, sequence({sequence({num(1), make<Opaque>(), num(3)})}), sequence({good}),
         "_Quor_MATH_3DStructure: Structure_A member 0 element 1: expected a number, got an object of class Opaque"},
        {Twin::OneD, sequence({num(1), num(2), str("12abc")}), numbers({1, 2, 3}),
         "_Quor_MATH_1DStructure: Structure_A member 2: expected a number, got the string \"12abc\""},
        {Twin::OneD, numbers({1}), sequence({good}),
         "_Quor_MATH_1DStructure: Structure_B member 0: expected a number, got a sequence of 3"},
        {Twin::OneD, sequence({keyedPoint()}), numbers({1}),
         "_Quor_MATH_1DStructure: Structure_A member 0: expected a number, got a keyed structure of 3 members"},
        {Twin::OneD, sequence({str("")}), numbers({1}),
         "_Quor_MATH_1DStructure: Structure_A member 0: expected a number, got the string \"\""},
        {Twin::OneD, sequence({str(longText)}), numbers({1}),
         "_Quor_MATH_1DStructure: Structure_A member 0: expected a number, got the string \"" + longText.substr(0, 40) +
             "...\""},
        // A passing through is still read as numbers.
        {Twin::OneD, sequence({num(1), str("x")}), nullptr,
         "_Quor_MATH_1DStructure: Structure_A member 1: expected a number, got the string \"x\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // A new patch for each row keeps inputs and pending output from an earlier row out of this
        // one.
        Patch patch(c.twin);
        // Operand 0 is a valid choice, addition, so the member's shape is the only cause of an
        // error.
        patch.operand(0).a(c.a).b(c.b);
        EXPECT_EQ(failureOf(patch), c.reason);
    }
}

// Bad members are placed where the patch has no use for them; reading one would raise and end the
// test with an exception.
TEST(StructureMathMembers, MembersThatAreNotCombinedAreNotExamined) {
    const auto good = numbers({1, 2, 3});
    struct Case {
        const char* what;
        Twin twin;
        Ref<NSArray> a, b;
        std::size_t members;
    };
    // The 3-D patch answers as many members as the shorter input has, so 2 against 1 gives 1. The
    // 1-D patch answers as many as A has: 2 against 1 gives 2, with the junk in the shorter B left
    // unread.
    const Case cases[] = {
        {"3-D, B beyond A", Twin::ThreeD, sequence({good}), sequence({good, str("junk")}), 1},
        {"3-D, A beyond B", Twin::ThreeD, sequence({good, numbers({1})}), sequence({good}), 1},
        {"1-D, B shorter than A", Twin::OneD, numbers({1, 2}), sequence({str("junk")}), 2},
        {"1-D, B beyond A", Twin::OneD, numbers({1}), sequence({num(1), make<Opaque>()}), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Patch patch(c.twin);
        patch.operand(0).a(c.a).b(c.b);
        // Only the keys are compared, "0" upward in container order; the values are not checked
        // here.
        EXPECT_EQ(keysOf(patch.execute().get()), indexKeys(c.members));
    }
}

// Accepted texts are checked for their exact value, refused ones only for raising an error.
TEST(StructureMathMembers, TextThatIsWhollyANumberIsThatNumber) {
    struct Case {
        const char* text;
        double value;
    };
    // The rows include the edges of the range: 1e400 overflows to infinity, 1e-400 underflows to
    // 0, and 4.9e-324 is the smallest positive double. The "-0" and "nan" rows are why plain ==
    // will not do: it takes +0 for -0 and never matches NaN.
    const Case numbersInText[] = {
        {"2.5", 2.5},
        {"  2.5  ", 2.5},
        {"\t-1e3\n", -1000},
        {"+4", 4},
        {".5", 0.5},
        {"5.", 5},
        {"-0", -0.0},
        {"1E-2", 0.01},
        {"inf", kInf},
        {"-Infinity", -kInf},
        {"nan", std::nan("")},
        {"1e400", kInf},
        {"-1e400", -kInf},
        {"1e-400", 0.0},
        {"4.9e-324", 4.9e-324},
    };
    for (const Case& c : numbersInText) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        // B is empty, so the 1-D patch passes the value through untouched.
        Patch patch(Twin::OneD);
        const auto values = numbersOf(patch.a(sequence({str(c.text)})).execute().get());
        // Guards values[0], which would be out of range if the patch answered no member.
        ASSERT_EQ(values.size(), 1u);
        EXPECT_SAME_DOUBLE(c.value, values[0]);
    }

    // A C strtod call by itself would not be enough: it reads "0x10" as 16 and stops after the 12
    // in "12abc". The other rows cover blank text, a decimal comma, doubled or detached signs, an
    // exponent without digits, and text with no digits.
    const char* notNumbers[] = {"", "   ", "abc", "12abc", "1 2", "1,5", "0x10", "+-1", "++1", "- 1", "1e", "+", "."};
    for (const char* text : notNumbers) {
        SCOPED_TRACE(std::string("\"") + text + "\"");
        Patch patch(Twin::OneD);
        patch.a(sequence({str(text)}));
        EXPECT_NE(failureOf(patch), "");
    }

    // The 3-D patch reads its elements the same way.
    Patch patch(Twin::ThreeD);
    // Operand 0 adds 1 to each parsed element, so 1, 2 and 3 come out as 2, 3 and 4.
    const auto out =
        patch.operand(0).a(sequence({sequence({str("1"), str(" 2 "), str("3e0")})})).b(points({{1, 1, 1}})).execute();
    const auto values = pointsOf(out.get());
    ASSERT_EQ(values.size(), 1u);
    // Small integers are exact in a double, so plain equality is enough. The outer parentheses
    // keep the commas in the braces from splitting the macro's arguments.
    EXPECT_EQ(values[0], (std::array<double, 3>{2, 3, 4}));
}

}  // namespace
}  // namespace quor::test
