// The library's patches as a user meets them, through the built quor: what
// each gives for chosen inputs, and what it refuses, in the words the
// structure math patches use.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/QuorRun.h"

namespace quor::test {
namespace {

using Json = nlohmann::ordered_json;

TEST(LibraryPatches, StructurePatchesRenumberWhatTheyRead) {
    const struct {
        std::vector<std::string> args;
        const char* json;
    } cases[] = {
        // Numbers stay numbers (a numeric text is read as its number), points become {X, Y, Z}.
        {{"Range", R"(Structure=[1, [1, 2, 3, 9], " 2.5 ", 4])", "Start=1", "Count=2"},
         R"({"0": {"X": 1, "Y": 2, "Z": 3}, "1": 2.5})"},
        {{"Range", "Structure=[1, 2, 3, 4]", "Start=2", "Count=100"}, R"({"0": 3, "1": 4})"},
        {{"Range", "Structure=[1, 2, 3]", "Start=3", "Count=1"}, "{}"},
        {{"Range", "Structure=[1, 2, 3]", "Start=0", "Count=0"}, "{}"},
        // A keyed structure's members in key order, a point's coordinates in natural order of X, Y, Z.
        {{"Range", R"(Structure={"b": {"Z": 3, "X": 1, "Y": 2}, "a": {"X": 4, "Y": 5, "Z": 6}})", "Start=1"},
         R"({"0": {"X": 4, "Y": 5, "Z": 6}})"},
        {{"Join", "A=[1, 2]", "B=[[1, 2, 3]]"}, R"({"0": 1, "1": 2, "2": {"X": 1, "Y": 2, "Z": 3}})"},
        {{"Join", "A=[[0, 0, 1]]"}, R"({"0": {"X": 0, "Y": 0, "Z": 1}})"},
        {{"Join", "B=[5]"}, R"({"0": 5})"},
        {{"Join"}, "{}"},
        {{"Transform", "Structure=[[1, 0, 0], [0, 1, 0, 5]]", "Rotate Z=90", "Move X=1"},
         R"({"0": {"X": 1, "Y": 1, "Z": 0}, "1": {"X": 0, "Y": 0, "Z": 0}})"},
        {{"Transform", "Structure=[[1, 2, 3]]", "Scale X=2", "Scale Y=3", "Scale Z=-1", "Rotate X=90"},
         R"({"0": {"X": 2, "Y": 3, "Z": 6}})"},
        {{"Transform", "Structure=[]"}, "{}"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"eval"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"-f", "json"});
        SCOPED_TRACE(testing::PrintToString(args));
        const QuorResult r = expectQuor(args, 0, {});
        EXPECT_EQ(Json::parse(r.out), Json::parse(c.json)) << r.out;
        // Join reads A and B one after the other: unequal counts are no warning.
        EXPECT_EQ(r.err, "");
    }
}

TEST(LibraryPatches, StructurePatchesRefuseMembersOfTheWrongShape) {
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"Range", "Structure=[1, [1, 2]]", "Count=2"},
         "Range: Structure member 1: expected a number or a sequence of at least 3 numbers, got a sequence of 2"},
        {{"Range", R"(Structure=["one"])"},
         R"(Range: Structure member 0: expected a number or a sequence of at least 3 numbers, got the string "one")"},
        {{"Join", "A=[1]", R"(B=[[1, "x", 3]])"},
         R"(Join: B member 0 element 1: expected a number, got the string "x")"},
        {{"Transform", "Structure=[[1, 2, 3], 4]"},
         "Transform: Structure member 1: expected a sequence of at least 3 numbers, got the number 4"},
        {{"Transform", R"(Structure=[{"X": 1, "Y": 2}])"},
         "Transform: Structure member 0: expected a sequence of at least 3 numbers, got a sequence of 2"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"eval"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(testing::PrintToString(args));
        expectQuor(args, 1, {c.message});
    }
}

}  // namespace
}  // namespace quor::test
