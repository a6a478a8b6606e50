// Bash completion as a user meets it: bash-completion and quor's script
// loaded in a real bash, each command line split into words the way
// readline splits them (at spaces and at COMP_WORDBREAKS), and the replies
// checked as readline would insert them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/ShellRun.h"
#include "tests/support/QuorRun.h"

using quor::test::runShell;
using quor::test::TempFolder;

namespace {

// Prints the replies for the line (completed at its end), one a line, for
// each line given on standard input.
const std::string kHarness = R"(
[[ -r /usr/share/bash-completion/bash_completion ]] || { echo "no bash-completion"; exit 77; }
source /usr/share/bash-completion/bash_completion
source ")" QUOR_COMPLETION_SCRIPT R"("
# An interactive bash's word breaks, "@" among them.
COMP_WORDBREAKS=$' \t\n"\'@><=;|&(:'
shopt -s extglob
split() {  # the line into COMP_WORDS as readline does, at its word breaks
    local line=$1 word="" c i breaks=${COMP_WORDBREAKS//[$' \t\n\'"']/}
    COMP_WORDS=()
    for ((i = 0; i < ${#line}; i++)); do
        c=${line:i:1}
        if [[ $c == " " ]]; then
            [[ -n $word ]] && COMP_WORDS+=("$word")
            word=""
        elif [[ $breaks == *"$c"* ]]; then
            if [[ -n $word && $breaks != *"${word: -1}"* ]]; then COMP_WORDS+=("$word"); word=""; fi
            word+=$c
        else
            if [[ -n $word && $breaks == *"${word: -1}"* ]]; then COMP_WORDS+=("$word"); word=""; fi
            word+=$c
        fi
    done
    COMP_WORDS+=("$word")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
}
while IFS= read -r line; do
    line=${line//QUOR/$QUOR}
    split "$line"
    COMP_LINE=$line COMP_POINT=${#line}
    COMPREPLY=()
    _quor
    echo "== ${line#"$QUOR"}"
    printf '%s\n' "${COMPREPLY[@]}" | sort
done
)";

// Only whole replies count, and replies beyond the ones listed do not fail a case. The capitals
// QUOR in a line stand for the program: the harness puts the value of $QUOR in their place before
// it splits the line, and patch names such as _Quor_PerlinNoise are untouched because the match is
// case-sensitive.
struct Case {
    std::string line;
    std::vector<std::string> offered, notOffered;
};

// The cases share one bash, so the completion script is loaded once. The lines go in together on
// standard input, and the output is then cut into one block per case by the "== " headers that the
// harness prints.
TEST(BashCompletion, OffersWhatQuorDeclaresForEachWord) {
    TempFolder dir;
    dir.write("points.json", "[]");
    dir.write("noise.json", "{}");
    std::filesystem::create_directory(dir.path() / "sub");
    // The file names expected here are the two files and the folder made just above. The word
    // split decides what a reply looks like: "Operand=le" becomes the words "Operand", "=" and
    // "le", so the reply is "lerp" alone, and "Operand=lerp" would be inserted as
    // "Operand=Operand=lerp".
    const std::vector<Case> cases = {
        {"QUOR ", {"eval", "render", "run", "studio"}, {"__complete", "_Quor_PerlinNoise"}},
        {"QUOR ev", {"eval"}, {"run"}},
        {"QUOR eval ", {"_Quor_PerlinNoise", "_Quor_MATH_1DStructure"}, {"eval", "Seed="}},
        // After the patch: its input ports with "=", never patch names again.
        {"QUOR eval _Quor_PerlinNoise ", {"Seed=", "Iterations=", "Min="}, {"_Quor_PerlinNoise", "Perlin Structure="}},
        {"QUOR eval _Quor_PerlinNoise Se", {"Seed="}, {"Min="}},
        // Menu labels, inserted after the "=".
        {"QUOR eval _Quor_MATH_1DStructure Operand=", {"lerp", "+", "<="}, {"Operand=lerp"}},
        {"QUOR eval _Quor_MATH_1DStructure Operand=le", {"lerp"}, {"+"}},
        // File names after "@".
        {"QUOR eval _Quor_MATH_1DStructure Structure_A=", {"@"}, {}},
        {"QUOR eval _Quor_MATH_1DStructure Structure_A=@po", {"points.json"}, {"noise.json"}},
        {"QUOR eval _Quor_MATH_1DStructure Structure_A=@", {"points.json", "noise.json", "sub"}, {}},
        // Option values from their declarations.
        {"QUOR eval _Quor_PerlinNoise --format ", {"json", "csv", "ply", "obj", "text"}, {"_Quor_PerlinNoise"}},
        {"QUOR render noise.json --colormap ", {"viridis", "magma", "coolwarm"}, {"_Quor_PerlinNoise"}},
        {"QUOR render noise.json --view ", {"xy", "series"}, {"_Quor_PerlinNoise"}},
        {"QUOR run noise.json --ply ", {"ascii", "binary"}, {}},
        {"QUOR run noise.json --fr", {"--frames"}, {"--format"}},
        {"QUOR run ", {"noise.json", "points.json", "sub"}, {"_Quor_PerlinNoise"}},
        {"QUOR render ", {"_Quor_PerlinNoise", "noise.json"}, {}},
        {"QUOR run noise.json -o ", {"noise.json", "sub"}, {}},
        {"QUOR --plugins ", {"sub"}, {"noise.json"}},
        {"QUOR info _Quor_PerlinNoise ", {}, {"Seed=", "_Quor_PerlinNoise"}},
    };
    std::string input;
    for (const Case& c : cases) input += c.line + "\n";
    const auto r = runShell(kHarness, dir.path(), input);
    // 77 is the harness's own exit code for a machine where the bash-completion file cannot be
    // read. It has to be tested before the assertion below, which would turn the skip into a
    // failure.
    if (r.exitCode == 77) GTEST_SKIP() << "bash-completion is not installed";
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The harness strips the program's path from the header, so the four letters of QUOR are
        // dropped here too and the space after them stays: "QUOR ev" is looked up as "==  ev" with
        // two spaces. The newline at the end keeps that header from matching a longer line that
        // begins the same way.
        const std::string head = "== " + c.line.substr(4) + "\n";
        const std::size_t at = r.out.find(head);
        ASSERT_NE(at, std::string::npos) << r.out;
        // The last case has no header after it, so end is npos; the length computed from it is
        // then far too large and substr stops at the end of the text.
        const std::size_t end = r.out.find("== ", at + head.size());
        // The newline put in front lets the first reply be searched for like the others, with a
        // newline on both sides. "+" therefore matches only a reply that is exactly "+".
        const std::string block = "\n" + r.out.substr(at + head.size(), end - at - head.size());
        for (const std::string& w : c.offered) EXPECT_NE(block.find("\n" + w + "\n"), std::string::npos) << block;
        // With no replies, printf still prints one blank line, which matches none of the words, so
        // a case that expects nothing passes.
        for (const std::string& w : c.notOffered) EXPECT_EQ(block.find("\n" + w + "\n"), std::string::npos) << block;
    }
}

}  // namespace
