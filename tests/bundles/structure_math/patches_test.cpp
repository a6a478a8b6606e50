// One evaluation of each patch of the built bundle: which members are
// combined for each pair of member counts, the keys and their order, what is
// read from the input structures, and the objects left behind.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <cmath>
#include <iterator>

#include "tests/bundles/structure_math/MathBundle.h"
#include "platform/NumberRows.h"

namespace quor::test {
namespace {

// Member i of A is 100 + i (3-D: 100 + i, 200 + i, 300 + i); member i of B
// is i / 2 at every position. Under "+" a combined member is their sum.
double valueA(std::size_t i, std::size_t position) {
    // Steps of 100 per position keep the numbers apart: valueA(4, 2) is 100 * 3 + 4 = 304, so a
    // wrong result shows both the member and the position it was taken from. This holds for fewer
    // than 100 members; the longest structure built here has 12.
    return 100.0 * static_cast<double>(position + 1) + static_cast<double>(i);
}
// Halves are exact in binary, so the sums the tests expect carry no rounding: member 3 of a 1-D
// pair is 103 + 1.5 = 104.5.
double valueB(std::size_t i) { return static_cast<double>(i) / 2; }

// A structure of count members in the layout above; count -1 leaves the port without a value.
Ref<NSArray> structureOf(Twin twin, int count, bool isA) {
    // This must come before the loop, whose cast would turn -1 into a huge unsigned count. A count
    // of 0 goes on and gives an empty sequence, which is a different input from no value at all.
    if (count < 0) return nullptr;
    std::vector<Ref<NSObject>> members;
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        // A 1-D member is a bare number, taken from position 0; a 3-D member is a sequence of
        // three numbers.
        if (twin == Twin::OneD) {
            members.push_back(num(isA ? valueA(i, 0) : valueB(i)));
            continue;
        }
        std::vector<Ref<NSObject>> point;
        for (std::size_t j = 0; j < 3; ++j) point.push_back(num(isA ? valueA(i, j) : valueB(i)));
        members.push_back(sequence(std::move(point)));
    }
    return sequence(std::move(members));
}

// Runs one evaluation per row and checks the keys first, then each value against the sum or
// against A alone, depending on the row's outcome.
TEST(StructureMathPatches, MemberCountsDecideWhatIsCombined) {
    enum Outcome { Combined, PassedThrough };
    struct Case {
        const char* what;
        Twin twin;
        int countA, countB;  // -1: the port holds no value
        std::uint64_t operand;
        // Number of members expected in the result. Where it is 0 the value loops have nothing to
        // visit, so the key check alone decides and the outcome of the row has no effect.
        std::size_t members;
        Outcome outcome;
    };
    // The rule behind the rows, with a missing value counting as 0 members: 3-D gives the smaller
    // of the two counts, so 5 and 3 give 3 sums. 1-D gives as many members as A has, as sums when
    // B has at least that many and as A's own values otherwise, so 5 and 3 give A's 5 members
    // unchanged.
    const Case cases[] = {
        {"3-D, B shorter: only the indices B holds", Twin::ThreeD, 5, 3, 0, 3, Combined},
        {"1-D, B shorter: A passes through", Twin::OneD, 5, 3, 0, 5, PassedThrough},
        {"1-D, B shorter: A passes through whatever the operand", Twin::OneD, 5, 3, 11, 5, PassedThrough},
        {"3-D, B empty", Twin::ThreeD, 4, 0, 0, 0, Combined},
        {"3-D, B without a value", Twin::ThreeD, 4, -1, 0, 0, Combined},
        {"1-D, B empty", Twin::OneD, 4, 0, 0, 4, PassedThrough},
        {"1-D, B without a value", Twin::OneD, 4, -1, 0, 4, PassedThrough},
        {"3-D, A empty", Twin::ThreeD, 0, 3, 0, 0, Combined},
        {"1-D, A without a value", Twin::OneD, -1, 3, 0, 0, Combined},
        {"3-D, both empty", Twin::ThreeD, 0, 0, 0, 0, Combined},
        {"3-D, B longer", Twin::ThreeD, 3, 5, 0, 3, Combined},
        {"1-D, B longer", Twin::OneD, 3, 5, 0, 3, Combined},
        {"3-D, twelve members", Twin::ThreeD, 12, 12, 0, 12, Combined},
        {"1-D, twelve members", Twin::OneD, 12, 12, 0, 12, Combined},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new patch for each row, so no operand or port value carries over from the row before.
        Patch patch(c.twin);
        const auto out = patch.operand(c.operand)
                             .a(structureOf(c.twin, c.countA, true))
                             .b(structureOf(c.twin, c.countB, false))
                             .execute();
        // A result is required even where no member is expected: an empty structure, not null. The
        // assertion also guards the dereferences below.
        ASSERT_NE(out, nullptr);
        // Keys "0", "1", ... in index order: "10" follows "9".
        EXPECT_EQ(keysOf(out.get()), indexKeys(c.members));
        // For member 3 at position 0 this gives 103 + 1.5 = 104.5 when combined and 103 when A
        // passes through. 1-D results are compared at position 0 only.
        const auto expected = [&](std::size_t i, std::size_t j) {
            return c.outcome == Combined ? valueA(i, j) + valueB(i) : valueA(i, j);
        };
        if (c.twin == Twin::OneD) {
            const auto values = numbersOf(out.get());
            for (std::size_t i = 0; i < values.size(); ++i)
                EXPECT_SAME_DOUBLE(expected(i, 0), values[i]) << "member " << i;
        } else {
            const auto values = pointsOf(out.get());
            for (std::size_t i = 0; i < values.size(); ++i)
                for (std::size_t j = 0; j < 3; ++j)
                    EXPECT_SAME_DOUBLE(expected(i, j), values[i][j]) << "member " << i << " position " << j;
        }
    }
}

// A holds five numbers and B has a string in fourth place, so the expected 1 + 10, 2 + 20 and 3 +
// 30 can only come out if everything past the third element is ignored. The string is there
// because the patch fails when it has to read one as a number.
TEST(StructureMathPatches, ThreeDUsesTheFirstThreeElementsOnly) {
    Patch patch(Twin::ThreeD);
    const auto out = patch.operand(0)
                         .a(sequence({numbers({1, 2, 3, 4, 5})}))
                         .b(sequence({sequence({num(10), num(20), num(30), str("not read")})}))
                         .execute();
    const auto values = pointsOf(out.get());  // also checks exactly X, Y and Z
    // Stops the test before values[0] is used on an empty result.
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0], (std::array<double, 3>{11, 22, 33}));
}

// An array that logs each read of its count and of its members.
class LoggedArray : public NSArray {
public:
    // The array shares ownership of the members but only borrows the log, which must outlive it.
    LoggedArray(std::string name, Ref<NSArray> members, std::vector<std::string>* log)
        : name_(std::move(name)), members_(std::move(members)), log_(log) {}
    // The log is reached through a pointer, so this const method can still write to it. The entry
    // is made before the call is forwarded, which keeps the log in the order of the reads.
    std::size_t count() const noexcept override {
        log_->push_back(name_ + ".count");
        return members_->count();
    }
    NSObject* objectAtIndex(std::size_t index) const override {
        log_->push_back(name_ + "[" + std::to_string(index) + "]");
        return members_->objectAtIndex(index);
    }

private:
    std::string name_;
    Ref<NSArray> members_;
    // Not owned. The test declares its log ahead of the patch, so the log is destroyed after the
    // patch and any array the patch still holds.
    std::vector<std::string>* log_;
};

// Compares the whole log, so an extra read, a missing one or a change of order each fail the row.
TEST(StructureMathPatches, CountsAreReadOnceAndOnlyCombinedMembersOfBAreRead) {
    struct Case {
        const char* what;
        Twin twin;
        int countA, countB;
        // The exact log expected, in order. With 3 members in A and 1 in B, 3-D stops after index
        // 0 and leaves A[1] and A[2] unread, while 1-D reads all of A and no member of B.
        std::vector<std::string> reads;
    };
    const Case cases[] = {
        {"3-D, B longer", Twin::ThreeD, 2, 4, {"A.count", "B.count", "A[0]", "B[0]", "A[1]", "B[1]"}},
        {"1-D, B longer", Twin::OneD, 2, 4, {"A.count", "B.count", "A[0]", "B[0]", "A[1]", "B[1]"}},
        {"3-D, B shorter", Twin::ThreeD, 3, 1, {"A.count", "B.count", "A[0]", "B[0]"}},
        {"1-D, B shorter", Twin::OneD, 3, 1, {"A.count", "B.count", "A[0]", "A[1]", "A[2]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> log;
        Patch patch(c.twin);
        // The inner structures are complete before they are wrapped, so building them logs
        // nothing. Reads made while the ports are set would count too, since the log is compared
        // only after execute().
        patch.operand(0)
            .a(make<LoggedArray>("A", structureOf(c.twin, c.countA, true), &log))
            .b(make<LoggedArray>("B", structureOf(c.twin, c.countB, false), &log));
        patch.execute();
        EXPECT_EQ(log, c.reads);
    }
}

// An array of one member repeated count times, for counts no stored array reaches.
class RepeatedArray : public NSArray {
public:
    RepeatedArray(std::size_t count, Ref<NSObject> member) : count_(count), member_(std::move(member)) {}
    std::size_t count() const noexcept override { return count_; }
    // The index is ignored and the one member is returned without giving up ownership, so an array
    // that claims over four billion members costs the memory of one.
    NSObject* objectAtIndex(std::size_t) const override { return member_.get(); }

private:
    std::size_t count_;
    Ref<NSObject> member_;
};

// Only the keys are checked, because they show how many members the patch took the arrays to have.
TEST(StructureMathPatches, MemberCountsAreTakenAs32BitSignedIntegers) {
    struct Case {
        const char* what;
        Twin twin;
        std::size_t countA, countB;
        std::size_t members;
    };
    // The low 32 bits of 2^32 + 2 are 2, so both 1-D inputs count as 2 and two members come out;
    // with the full count, B would be shorter and A would pass through whole. In the same way 2^32
    // + 1 becomes 1, below A's 3. A count of 2^31 becomes -2^31, which must give an empty
    // structure and not a loop over a huge range.
    const Case cases[] = {
        {"2^32 + 2 members count as 2", Twin::OneD, (1ull << 32) + 2, 2, 2},
        {"B of 2^32 + 1 members counts as 1", Twin::ThreeD, 3, (1ull << 32) + 1, 1},
        {"2^31 members count as negative: nothing", Twin::OneD, 1ull << 31, 2, 0},
        {"2^31 members count as negative: nothing", Twin::ThreeD, 1ull << 31, 1ull << 31, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Patch patch(c.twin);
        // One object serves as each member of both inputs: a number for 1-D, a sequence of three
        // for 3-D.
        const Ref<NSObject> member = c.twin == Twin::OneD ? num(1) : Ref<NSObject>(numbers({1, 1, 1}));
        const auto out = patch.operand(0)
                             .a(make<RepeatedArray>(c.countA, member))
                             .b(make<RepeatedArray>(c.countB, member))
                             .execute();
        EXPECT_EQ(keysOf(out.get()), indexKeys(c.members));
    }
}

// A structure kept as rows of numbers, as a host hands one on: its members
// are the numbers or the sequences of each row, and it answers its rows.
class RowsArray : public NSArray {
public:
    // Builds the members from the rows up front, so both ways of reading the array, by member or
    // through extension(), give the same numbers.
    explicit RowsArray(Ref<quor::NumberRows> rows) : rows_(std::move(rows)) {
        for (std::size_t i = 0; i < rows_->count(); ++i) {
            // Rows without keys stand for plain numbers, so only the first value of each row
            // becomes a member. Rows with keys become sequences as wide as the row.
            if (rows_->keys() == nullptr) {
                members_.push_back(num(rows_->row(i)[0]));
                continue;
            }
            std::vector<Ref<NSObject>> point;
            for (std::size_t j = 0; j < rows_->width(); ++j) point.push_back(num(rows_->row(i)[j]));
            members_.push_back(sequence(std::move(point)));
        }
    }
    std::size_t count() const noexcept override { return members_.size(); }
    NSObject* objectAtIndex(std::size_t index) const override { return members_.at(index).get(); }
    // Offers the rows under one extension name and null for any other. The cast to NumberRowsView
    // comes before the conversion to void* because the reader can only cast back to the type the
    // pointer had, and a base may lie at another address than the whole object. The pointer is
    // borrowed and lasts as long as this array keeps its rows.
    const void* extension(std::string_view name) const noexcept override {
        return name == quor::NumberRowsView::kExtensionName ? static_cast<const quor::NumberRowsView*>(rows_.get())
                                                            : nullptr;
    }

private:
    Ref<quor::NumberRows> rows_;
    std::vector<Ref<NSObject>> members_;
};

// count rows of width values (no keys for width 0: plain numbers) taken in
// turn from a list with zeros of both signs, infinities, NaN and a denormal.
Ref<quor::NumberRows> rowsOf(std::size_t count, std::size_t width, std::size_t shift) {
    static const double values[] = {1.5, -0.0, 0.0, 2.0, -3.25, INFINITY, -INFINITY, NAN, 4.9e-324, 1e300, 7.0, 2.0};
    const char* names[] = {"W", "X", "Y", "Z"};
    std::vector<Ref<NSObject>> keys;
    // Takes the last width names, so width must not exceed 4: width 3 gives X, Y, Z and width 4
    // gives W, X, Y, Z. With width 4 the first three columns are W, X and Y, so choosing columns
    // by the names X, Y and Z would give other numbers than reading by position.
    for (std::size_t j = 0; j < width; ++j) keys.push_back(str(names[4 - width + j]));
    auto rows = quor::NumberRows::make(count, width == 0 ? nullptr : NSArray::arrayWithVector(keys).get());
    // The position runs on from row to row and wraps after the 12 values. With shifts 0 and 5 the
    // first 3-D members are 1.5, -0.0, 0.0 and infinity, -infinity, NaN, so special values meet
    // both ordinary ones and zeros.
    std::size_t k = shift;
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t j = 0; j < rows->width(); ++j) rows->row(i)[j] = values[k++ % std::size(values)];
    return rows;
}

// The same members as plain arrays.
Ref<NSArray> plainCopy(const NSArray* a) {
    // objectAtIndex() hands out a borrowed pointer, so each member is retained for the new array.
    // The members themselves are shared with the source, not copied.
    std::vector<Ref<NSObject>> members;
    for (std::size_t i = 0; i < a->count(); ++i) members.push_back(Ref<NSObject>::retain(a->objectAtIndex(i)));
    return sequence(std::move(members));
}

// Reading by member is the reference here: the test asks only that the row route agrees with it,
// and does not work out the values itself.
TEST(StructureMathPatches, RowInputsGiveWhatReadingEachMemberGives) {
    struct Case {
        const char* what;
        Twin twin;
        std::size_t width, countA, countB;
    };
    const Case cases[] = {
        {"3-D, equal counts", Twin::ThreeD, 3, 7, 7}, {"3-D, B shorter", Twin::ThreeD, 3, 7, 4},
        {"3-D, A shorter", Twin::ThreeD, 3, 4, 7},    {"3-D, rows wider than a point", Twin::ThreeD, 4, 6, 6},
        {"1-D, equal counts", Twin::OneD, 0, 9, 9},   {"1-D, B shorter: A passes through", Twin::OneD, 0, 9, 5},
        {"1-D, A shorter", Twin::OneD, 0, 5, 9},
    };
    for (const Case& c : cases) {
        // Operands 0 to 10 are the range the command line accepts; 11 lies past it, and the two
        // routes must agree there as well.
        for (std::uint64_t operand = 0; operand <= 11; ++operand) {
            SCOPED_TRACE(std::string(c.what) + ", operand " + std::to_string(operand));
            const auto a = make<RowsArray>(rowsOf(c.countA, c.width, 0));
            const auto b = make<RowsArray>(rowsOf(c.countB, c.width, 5));
            // Three patches with equal settings: both inputs as rows, both as plain members, and
            // only A as rows. The last covers the case where one input offers rows and the other
            // does not.
            Patch fromRows(c.twin), fromMembers(c.twin), mixed(c.twin);
            const auto got = fromRows.operand(operand).lerp(-0.75).a(a).b(b).execute();
            const auto want =
                fromMembers.operand(operand).lerp(-0.75).a(plainCopy(a.get())).b(plainCopy(b.get())).execute();
            const auto half = mixed.operand(operand).lerp(-0.75).a(a).b(plainCopy(b.get())).execute();
            // Equal keys mean equal member counts, so the loops below can index g up to the size
            // of w.
            ASSERT_EQ(keysOf(got.get()), keysOf(want.get()));
            EXPECT_EQ(keysOf(half.get()), keysOf(want.get()));
            if (c.twin == Twin::OneD) {
                const auto g = numbersOf(got.get()), w = numbersOf(want.get()), h = numbersOf(half.get());
                for (std::size_t i = 0; i < w.size(); ++i) {
                    // Plain == would fail for two NaNs and could not tell -0.0 from 0.0, and the
                    // row values bring in both.
                    EXPECT_SAME_DOUBLE(w[i], g[i]) << "member " << i;
                    EXPECT_SAME_DOUBLE(w[i], h[i]) << "member " << i << ", only A as rows";
                }
            } else {
                const auto g = pointsOf(got.get()), w = pointsOf(want.get()), h = pointsOf(half.get());
                for (std::size_t i = 0; i < w.size(); ++i)
                    for (std::size_t j = 0; j < 3; ++j) {
                        EXPECT_SAME_DOUBLE(w[i][j], g[i][j]) << "member " << i << " position " << j;
                        EXPECT_SAME_DOUBLE(w[i][j], h[i][j])
                            << "member " << i << " position " << j << ", only A as rows";
                    }
            }
        }
    }
}

// Both instances get the very same input objects, so a difference could only come from the time,
// from state kept between evaluations or from the instance.
TEST(StructureMathPatches, SameInputsGiveTheSameStructureAtAnyTimeInAnyInstance) {
    for (Twin twin : {Twin::ThreeD, Twin::OneD}) {
        SCOPED_TRACE(displayNameOf(twin));
        const auto a = structureOf(twin, 6, true);
        const auto b = structureOf(twin, 6, false);
        Patch first(twin), second(twin);
        first.operand(10).lerp(0.25).a(a).b(b);
        second.operand(10).lerp(0.25).a(a).b(b);
        // Held until the end of the loop body, so its address cannot be reused by a later result
        // and the final pointer comparison means something.
        const auto reference = first.execute(0.0);
        ASSERT_NE(reference, nullptr);
        EXPECT_EQ(reference->count(), 6u);
        // The times go forward, back below zero and far ahead, so a patch that relied on time
        // increasing would show here.
        for (double time : {1.0, -3.5, 1e9}) {
            EXPECT_TRUE(reference->isEqualToDictionary(first.execute(time).get())) << "time " << time;
            EXPECT_TRUE(reference->isEqualToDictionary(second.execute(time).get())) << "time " << time;
        }
        // Each evaluation publishes a structure of its own.
        EXPECT_NE(first.execute(0.0).get(), reference.get());
    }
}

TEST(StructureMathPatches, EvaluationsLeaveNoObjectsBehind) {
    // The inputs are made outside run() and live through both runs, so they count equally in the
    // baseline and in the final number.
    const auto good3 = structureOf(Twin::ThreeD, 7, true);
    const auto good1 = structureOf(Twin::OneD, 7, true);
    // Both bad inputs start with a good member and fail at index 1, so the evaluation already has
    // a member done when it throws.
    const auto bad3 = sequence({numbers({1, 2, 3}), numbers({1, 2})});
    const auto bad1 = sequence({num(1), str("x")});
    const auto run = [&] {
        for (std::uint64_t operand : {0ull, 6ull, 10ull, 11ull}) {
            // Both patches end with each pass of the loop, so neither they nor what they hold can
            // still be alive when the objects are counted.
            Patch p3(Twin::ThreeD), p1(Twin::OneD);
            p3.operand(operand).lerp(0.5).a(good3).b(good3);
            p1.operand(operand).lerp(0.5).a(good1).b(good1);
            EXPECT_EQ(p3.execute()->count(), 7u);
            EXPECT_EQ(p1.execute()->count(), 7u);
            p1.b(nullptr);  // A passes through
            EXPECT_EQ(p1.execute()->count(), 7u);
            // A failed evaluation frees its half-built structure.
            p3.b(bad3);
            // B is set again first because it was cleared above. Its 7 members cover the 2 of
            // bad1, so the patch combines and meets the string at index 1.
            p1.b(good1).a(bad1);
            EXPECT_THROW(p3.execute(), NSException);
            EXPECT_THROW(p1.execute(), NSException);
        }
    };
    run();  // the first run may make objects that live as long as the process
    const std::size_t baseline = NSObject::liveObjectCount();
    run();
    EXPECT_EQ(NSObject::liveObjectCount(), baseline);
}

}  // namespace
}  // namespace quor::test
