// Macro patches: a composition with macros evaluates exactly as its
// expanded form; grouping and expanding are edits that keep what the
// document evaluates to; references and published ports are checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "host/core/Composition.h"
#include "host/core/Evaluator.h"
#include "host/core/HostError.h"
#include "host/core/MacroExpansion.h"
#include "host/core/MacroGrouping.h"
#include "host/output/Writers.h"
#include "tests/host/core/BuiltComposition.h"
#include "tests/support/QuorRun.h"

namespace quor {
namespace {

using test::builtBundles;
using test::TempFolder;

// Every published output at each time, as quor run's JSON writes them.
std::string framesOf(const Json& document, const std::filesystem::path& file) {
    // The file need not exist: the document is already parsed, and the path serves as the place
    // that its relative "file" references start from.
    const Composition c = compositionFromJson(document, file, builtBundles());
    std::vector<std::string> warnings;
    Evaluator evaluator(c, warnings);
    std::string out;
    // One evaluator runs through all three times, so anything it keeps from one frame to the next
    // is part of what is compared.
    for (double time : {0.0, 0.75, 3.5}) {
        evaluator.evaluate(time);
        for (const auto& o : evaluator.outputs()) {
            // The published name goes into the text too, so two documents compare equal only if
            // their outputs agree in name and order as well as in value.
            out += o.name + "=";
            appendJson(out, o.value);
            out += "\n";
        }
    }
    return out;
}

// The second wire spells its ports outputStructure and inputStructureB where the first uses names
// such as Perlin Structure. Both spellings have to reach the same kind of port: the graph written
// out below has this wire as Perlin Structure to Structure_B.
const char* kBlend = R"({
  "description": "Two noises blended",
  "patches": {
    "noise": { "class": "_Quor_PerlinNoise", "inputs": { "Seed": 7, "Iterations": 12, "Frequency": 0.3 } },
    "drift": { "class": "_Quor_PerlinNoise", "inputs": { "Seed": 8, "Iterations": 12, "Frequency": 0.3 } },
    "mix":   { "class": "_Quor_MATH_3DStructure", "inputs": { "Operand": "lerp", "Lerp position": 0.25 } }
  },
  "wires": [ { "from": "noise.Perlin Structure", "to": "mix.Structure_A" },
             { "from": "drift.outputStructure", "to": "mix.inputStructureB" } ],
  "inputs": { "Blend": "mix.Lerp position", "Seed": "noise.Seed" },
  "outputs": { "Cloud": "mix.Result" } })";

// Three blends (an inline macro used twice, one by file, one nested in
// another macro) against the same graph written out by hand.
TEST(MacroTest, MacrosEvaluateExactlyAsTheGraphWrittenOut) {
    // Only the macro file is written to disk. comp.json and flat.json exist just as paths in this
    // folder, which is what makes "lib/blend.json" resolve.
    TempFolder folder;
    folder.write("lib/blend.json", kBlend);
    // Constants given at a use replace the ones inside, through each level: a sets Amount to 0.5,
    // which is Blend of the inner b, which is Lerp position of its mix. The use b sets nothing and
    // keeps 0.25, while c sets 0.75. Seed is 3 within shifted and stays 7 in c. An output listed
    // without a name of its own is published as "sum.Result", so a wire addresses it as
    // "a.sum.Result".
    const Json withMacros = parseJson(R"({
      "macros": {
        "shifted": {
          "patches": { "b": { "file": "lib/blend.json", "inputs": { "Seed": 3 } },
                       "n": { "class": "_Quor_PerlinNoise", "inputs": { "Iterations": 12 } },
                       "sum": { "class": "_Quor_MATH_3DStructure" } },
          "wires": [ { "from": "b.Cloud", "to": "sum.Structure_A" }, { "from": "n.Perlin Structure", "to": "sum.Structure_B" } ],
          "inputs": { "Amount": "b.Blend" },
          "outputs": [ "sum.Result" ] }
      },
      "patches": {
        "wave": { "class": "_Quor_PerlinNoise", "inputs": { "Iterations": 1, "Min": 0.9, "Max": 0.9 } },
        "a": { "macro": "shifted", "inputs": { "Amount": 0.5 } },
        "b": { "macro": "shifted" },
        "c": { "file": "lib/blend.json", "inputs": { "Blend": 0.75 } },
        "both": { "class": "_Quor_MATH_3DStructure", "inputs": { "Operand": "x" } }
      },
      "wires": [ { "from": "a.sum.Result", "to": "both.Structure_A" }, { "from": "c.Cloud", "to": "both.Structure_B" } ],
      "outputs": [ "both.Result", "b.sum.Result" ] })", "comp.json");
    // Each inner patch is named by its chain of uses joined with slashes, and a wire that crossed
    // a macro's border runs straight between the inner patches. The outputs take the object form
    // here so that "b/sum.Result" is published as "b.sum.Result"; otherwise the frame texts would
    // differ by name alone.
    const Json written = parseJson(R"({
      "patches": {
        "wave": { "class": "_Quor_PerlinNoise", "inputs": { "Iterations": 1, "Min": 0.9, "Max": 0.9 } },
        "a/b/noise": { "class": "_Quor_PerlinNoise", "inputs": { "Seed": 3, "Iterations": 12, "Frequency": 0.3 } },
        "a/b/drift": { "class": "_Quor_PerlinNoise", "inputs": { "Seed": 8, "Iterations": 12, "Frequency": 0.3 } },
        "a/b/mix":   { "class": "_Quor_MATH_3DStructure", "inputs": { "Operand": "lerp", "Lerp position": 0.5 } },
        "a/n": { "class": "_Quor_PerlinNoise", "inputs": { "Iterations": 12 } },
        "a/sum": { "class": "_Quor_MATH_3DStructure" },
        "b/b/noise": { "class": "_Quor_PerlinNoise", "inputs": { "Seed": 3, "Iterations": 12, "Frequency": 0.3 } },
        "b/b/drift": { "class": "_Quor_PerlinNoise", "inputs": { "Seed": 8, "Iterations": 12, "Frequency": 0.3 } },
        "b/b/mix":   { "class": "_Quor_MATH_3DStructure", "inputs": { "Operand": "lerp", "Lerp position": 0.25 } },
        "b/n": { "class": "_Quor_PerlinNoise", "inputs": { "Iterations": 12 } },
        "b/sum": { "class": "_Quor_MATH_3DStructure" },
        "c/noise": { "class": "_Quor_PerlinNoise", "inputs": { "Seed": 7, "Iterations": 12, "Frequency": 0.3 } },
        "c/drift": { "class": "_Quor_PerlinNoise", "inputs": { "Seed": 8, "Iterations": 12, "Frequency": 0.3 } },
        "c/mix":   { "class": "_Quor_MATH_3DStructure", "inputs": { "Operand": "lerp", "Lerp position": 0.75 } },
        "both": { "class": "_Quor_MATH_3DStructure", "inputs": { "Operand": "x" } }
      },
      "wires": [
        { "from": "a/b/noise.Perlin Structure", "to": "a/b/mix.Structure_A" }, { "from": "a/b/drift.Perlin Structure", "to": "a/b/mix.Structure_B" },
        { "from": "a/b/mix.Result", "to": "a/sum.Structure_A" }, { "from": "a/n.Perlin Structure", "to": "a/sum.Structure_B" },
        { "from": "b/b/noise.Perlin Structure", "to": "b/b/mix.Structure_A" }, { "from": "b/b/drift.Perlin Structure", "to": "b/b/mix.Structure_B" },
        { "from": "b/b/mix.Result", "to": "b/sum.Structure_A" }, { "from": "b/n.Perlin Structure", "to": "b/sum.Structure_B" },
        { "from": "c/noise.Perlin Structure", "to": "c/mix.Structure_A" }, { "from": "c/drift.Perlin Structure", "to": "c/mix.Structure_B" },
        { "from": "a/sum.Result", "to": "both.Structure_A" }, { "from": "c/mix.Result", "to": "both.Structure_B" } ],
      "outputs": { "both.Result": "both.Result", "b.sum.Result": "b/sum.Result" } })", "flat.json");
    const std::string frames = framesOf(withMacros, folder.path() / "comp.json");
    EXPECT_EQ(frames, framesOf(written, folder.path() / "flat.json"));
    // The expanded document is evaluated as well, so expandMacros as an edit must agree with the
    // expansion done while loading.
    EXPECT_EQ(frames, framesOf(expandMacros(withMacros, folder.path() / "comp.json", builtBundles()), folder.path() / "comp.json"));
    // Equal texts alone would also result if each form lost this output; this makes sure that it
    // is there to be compared.
    EXPECT_NE(frames.find("b.sum.Result="), std::string::npos);

    // The macro file lists its published ports as a patch class does, its
    // constants as their defaults.
    const PatchClass c = macroPatchClass(readComposition(folder.path() / "lib/blend.json", builtBundles()));
    // Published inputs come first, then outputs: Blend, Seed, Cloud. The count is an ASSERT
    // because the lines below index into the list.
    ASSERT_EQ(c.ports.size(), 3u);
    EXPECT_EQ(c.ports[0].key, "Blend");
    EXPECT_EQ(c.ports[0].kind, QCPortKind::Number);
    // The macro file states no default for Blend; 0.25 is the constant on mix's Lerp position.
    EXPECT_EQ(c.ports[0].defaultValue, 0.25);
    // Port 1 is Seed. Its limit is not written in the macro file either, so it has to come from
    // the noise port behind it.
    EXPECT_EQ(c.ports[1].maximum, 100000);
    EXPECT_EQ(c.ports[2].key, "Cloud");
    EXPECT_EQ(c.description, "Two noises blended");
}

// The patches of a document as class and constants by name, and its wires
// and outputs, for comparing documents apart from order and places.
struct Graph {
    // Keyed by name, so the order of the patches in the document does not matter.
    std::map<std::string, Json> patches;
    // A multiset ignores order but still counts duplicates: a wire that came back twice after
    // expanding makes the graphs differ.
    std::multiset<std::string> wires;
    Json outputs;
    // Compares the three members above. Editor places are not among them, which is why the test
    // checks those separately.
    bool operator==(const Graph&) const = default;
};
// Needs "patches", "wires" and "outputs" to be present, since a const document cannot gain a
// missing key on access. Wires are compared by their text, so the same port under its other
// spelling counts as a different wire.
Graph graphOf(const Json& document) {
    Graph g;
    for (const auto& item : document["patches"].items()) g.patches[item.key()] = item.value();
    for (const Json& w : document["wires"]) g.wires.insert(w["from"].get<std::string>() + " -> " + w["to"].get<std::string>());
    g.outputs = document["outputs"];
    return g;
}

// Grouping any selection of a larger graph, and expanding it again, changes
// nothing that the document evaluates to, and expanding gives the graph back.
TEST(MacroTest, GroupingAndExpandingRandomSelectionsKeepsTheGraph) {
    Json document = parseJson(R"({ "patches": {}, "wires": [], "outputs": [ "m5.Result", "m2.Result" ] })", "big.json");
    for (int i = 0; i < 4; ++i)
        document["patches"]["n" + std::to_string(i)] = {
            {"class", "_Quor_PerlinNoise"}, {"inputs", {{"Seed", 10 + i}, {"Iterations", 10}, {"Frequency", 0.2 + 0.1 * i}}}};
    // One operand for each of the six patches made below; the loop bound and this list have to
    // stay the same length.
    const char* operands[] = {"+", "x", "lerp", "_", ">", "/"};
    for (int i = 0; i < 6; ++i) {
        document["patches"]["m" + std::to_string(i)] = {{"class", "_Quor_MATH_3DStructure"},
                                                        {"inputs", {{"Operand", operands[i]}, {"Lerp position", 0.3}}}};
        // Only the m patches get a place, at x from 0 to 500; the n patches have none, so
        // documents with partly missing places are covered too.
        document["editor"]["places"]["m" + std::to_string(i)] = Json::array({100 * i, 50});
    }
    const auto wire = [&](const std::string& from, const std::string& to) { document["wires"].push_back({{"from", from}, {"to", to}}); };
    // Several outputs feed two patches: n1 goes to m0 and m4, m0 to m1 and m3, m1 to m2 and m5. A
    // selection can therefore cut one source off from several readers. It can also hold m1 and m3
    // without m2, so that the macro both feeds m2 and reads from it, although the patches
    // themselves form no loop.
    wire("n0.Perlin Structure", "m0.Structure_A");
    wire("n1.Perlin Structure", "m0.Structure_B");
    wire("n2.Perlin Structure", "m1.Structure_A");
    wire("m0.Result", "m1.Structure_B");
    wire("m1.Result", "m2.Structure_A");
    wire("n3.Perlin Structure", "m2.Structure_B");
    wire("m0.Result", "m3.Structure_A");
    wire("m2.Result", "m3.Structure_B");
    wire("m3.Result", "m4.Structure_A");
    wire("n1.Perlin Structure", "m4.Structure_B");
    wire("m4.Result", "m5.Structure_A");
    wire("m1.Result", "m5.Structure_B");
    const std::filesystem::path file = "big.json";
    // The reference for every round, taken from the ungrouped document before any edit.
    const std::string original = framesOf(document, file);

    std::vector<std::string> names;
    for (const auto& item : document["patches"].items()) names.push_back(item.key());
    // A fixed seed, so that a failing selection comes up again on the next run.
    std::mt19937 random(20270103);
    for (int round = 0; round < 12; ++round) {
        std::vector<std::string> selection;
        // With 10 names the size is 1 + (0 to 8), so 1 to 9: never empty, and at least one patch
        // stays outside, which the second grouping below relies on.
        std::sample(names.begin(), names.end(), std::back_inserter(selection), 1 + random() % (names.size() - 1), random);
        SCOPED_TRACE(::testing::PrintToString(selection));
        const Json grouped = groupAsMacro(document, selection, "group", "G", file, builtBundles());
        // The selected patches give way to one use: selecting 4 of 10 leaves 10 - 4 + 1 = 7.
        EXPECT_EQ(grouped["patches"].size(), names.size() - selection.size() + 1);
        EXPECT_EQ(framesOf(grouped, file), original);
        const Json expanded = expandMacroUse(grouped, "G", file, builtBundles());
        // G was the only use of the macro, so expanding it must remove the definition and, with no
        // other left, the whole "macros" section.
        EXPECT_FALSE(expanded.contains("macros"));
        EXPECT_TRUE(graphOf(expanded) == graphOf(document));
        // Checks only that each place is still there, not its coordinates.
        for (const auto& place : document["editor"]["places"].items())
            EXPECT_TRUE(expanded["editor"]["places"].contains(place.key())) << place.key();
        // A grouped use can itself be grouped with others.
        std::vector<std::string> outer = {"G"};
        // Adds the first patch that is not inside G, so outer has exactly two names and H holds a
        // macro within a macro.
        for (const std::string& n : names)
            if (std::find(selection.begin(), selection.end(), n) == selection.end()) {
                outer.push_back(n);
                break;
            }
        const Json twice = groupAsMacro(grouped, outer, "outer", "H", file, builtBundles());
        EXPECT_EQ(framesOf(twice, file), original);
    }
}

// Each refusal names the use chain and what is wrong.
TEST(MacroTest, FaultyMacrosAreRefusedNamingTheChain) {
    // The compositions under test sit in comp. comp-other lies beside it and shares the start of
    // its name, so comparing the two paths as plain text prefixes would wrongly count it as
    // inside.
    TempFolder folder;
    folder.write("comp/blend.json", kBlend);
    folder.write("comp/self.json", R"({ "patches": { "me": { "file": "self.json" } } })");
    folder.write("comp/ping.json", R"({ "patches": { "p": { "file": "sub/pong.json" } } })");
    // The path is relative to pong.json's own folder: from comp/sub, "../ping.json" leads back to
    // comp/ping.json and closes the loop. Taken from comp instead, it would point outside and give
    // another error.
    folder.write("comp/sub/pong.json", R"({ "patches": { "p": { "file": "../ping.json" } } })");
    folder.write("comp-other/secret.json", kBlend);
    folder.write("comp/badport.json", R"({ "patches": { "n": { "class": "_Quor_PerlinNoise" } }, "inputs": { "S": "n.Nope" } })");
    std::filesystem::create_directory(folder.path() / "comp/folder.json");
    // The link itself is inside comp and its target is not. The case below expects the same
    // refusal as for a "../" path, so links have to be resolved before the folder is checked.
    std::filesystem::create_symlink(folder.path() / "comp-other/secret.json", folder.path() / "comp/link.json");
    // The tail of a valid document, completed at the end of the test with an opening brace and a
    // description.
    const std::string use = R"(, "patches": { "u": { "file": "blend.json" } }, "outputs": ["u.Cloud"] })";
    // A chain in which m0 uses m1 and so on up to m19, which holds a plain patch. No macro
    // repeats, so only the depth limit can refuse it, and 20 levels are past the 16 allowed.
    std::string deep = R"({ "macros": {)";
    for (int i = 0; i < 20; ++i)
        deep += "\"m" + std::to_string(i) + "\": { \"patches\": { \"x\": " +
                (i == 19 ? std::string(R"({ "class": "_Quor_PerlinNoise" })") : "{ \"macro\": \"m" + std::to_string(i + 1) + "\" }") +
                " } },";
    // Each entry ends in a comma; the last comma is overwritten by the brace that closes "macros".
    deep.back() = '}';
    deep += R"(, "patches": { "top": { "macro": "m0" } } })";
    const struct {
        // Each row pairs a document with fragments that its error message must contain, all of
        // them but in any order.
        std::string document;
        std::vector<std::string> words;
    } cases[] = {
        {R"({ "patches": { "u": { "macro": "a" } }, "macros": { "a": { "patches": { "x": { "macro": "a" } } } } })",
         {"patch \"u\" (macro \"a\")", "macro \"a\" uses itself: macro \"a\" -> macro \"a\""}},
        {R"({ "patches": { "u": { "macro": "a" } }, "macros": { "a": { "patches": { "x": { "macro": "b" } } },
                                                              "b": { "patches": { "y": { "macro": "a" } } } } })",
         {"uses itself: macro \"a\" -> macro \"b\" -> macro \"a\""}},
        {R"({ "patches": { "u": { "file": "self.json" } } })", {"self.json", "uses itself"}},
        {R"({ "patches": { "u": { "file": "ping.json" } } })", {"ping.json -> ", "pong.json -> ", "uses itself"}},
        {R"({ "patches": { "u": { "file": "missing.json" } } })", {"patch \"u\" (file \"missing.json\")", "no such file"}},
        {R"({ "patches": { "u": { "file": "../comp-other/secret.json" } } })", {"outside the composition's folder"}},
        {R"({ "patches": { "u": { "file": "link.json" } } })", {"outside the composition's folder"}},
        {R"({ "patches": { "u": { "file": "/etc/hostname" } } })", {"relative to the composition's folder"}},
        {R"({ "patches": { "u": { "file": "folder.json" } } })", {"not a regular file"}},
        {R"({ "patches": { "u": { "file": "badport.json" } } })", {"badport.json", "has no port \"Nope\""}},
        {R"({ "patches": { "u": { "macro": "nope" } } })", {"no macro of that name", "its macros: none"}},
        {R"({ "patches": { "u": { "file": "blend.json", "inputs": { "Nope": 1 } } }, "outputs": ["u.Cloud"] })",
         {"has no input \"Nope\"", "\"Blend\", \"Seed\""}},
        {R"({ "patches": { "u": { "file": "blend.json" }, "m": { "class": "_Quor_MATH_3DStructure" } },
              "wires": [ { "from": "u.Nope", "to": "m.Structure_A" } ] })", {"publishes no output \"Nope\"", "\"Cloud\""}},
        {R"({ "patches": { "u": { "file": "blend.json", "inputs": { "Seed": 2 } }, "n": { "class": "_Quor_PerlinNoise" } },
              "wires": [ { "from": "n.Perlin Structure", "to": "u.Seed" } ] })", {"\"u.Seed\"", "also has a constant"}},
        {R"({ "patches": { "u": { "file": "blend.json", "class": "x" } } })", {"unknown key \"class\""}},
        {R"({ "patches": { "n": { "class": "_Quor_PerlinNoise" } }, "inputs": { "A": "n.Seed", "B": "n.inputSeed" } })",
         {"input \"B\"", "already published as \"A\""}},
        {R"({ "patches": { "n": { "class": "_Quor_PerlinNoise" } }, "inputs": { "P": "n.Seed" }, "outputs": { "P": "n.Perlin Structure" } })",
         {"input \"P\"", "an output is published under the same name"}},
        {R"({ "patches": { "n": { "class": "_Quor_PerlinNoise" }, "m": { "class": "_Quor_MATH_3DStructure" } },
              "wires": [ { "from": "n.Perlin Structure", "to": "m.Structure_A" } ], "inputs": { "A": "m.Structure_A" } })",
         {"input \"A\"", "has a wire from \"n.Perlin Structure\""}},
        {R"({ "patches": { "n": { "class": "_Quor_PerlinNoise" } }, "inputs": { "A": "n.Perlin Structure" } })",
         {"is an output port"}},
        {deep, {"macros nest deeper than 16 levels", "macro \"m0\" -> macro \"m1\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        // Only UsageError counts as a refusal; any other exception type leaves the loop and fails
        // the test.
        try {
            (void)compositionFromJson(parseJson(c.document, "comp.json"), folder.path() / "comp/comp.json", builtBundles());
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            for (const std::string& w : c.words) EXPECT_NE(std::string(e.what()).find(w), std::string::npos) << e.what();
        }
    }
    // A file used many times is read once, and a good one is accepted.
    EXPECT_NO_THROW(compositionFromJson(parseJson("{" + std::string(R"("description": "")") + use, "comp.json"),
                                        folder.path() / "comp/comp.json", builtBundles()));
}

}  // namespace
}  // namespace quor
