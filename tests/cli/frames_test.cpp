// Numbered frames: the folder is made when missing, and frames left from an
// earlier, longer run are named in a warning or removed with --clean.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/cli/ShellRun.h"
#include "tests/support/QuorRun.h"

namespace fs = std::filesystem;
using quor::test::runShell;
using quor::test::TempFolder;

namespace {

// The text is run by a shell, which expands $QUOR. The number of frames is fps times seconds: 10 ×
// 0.5 gives five, f_00 to f_04.
std::string render(const std::string& seconds, const std::string& more = "") {
    return "$QUOR render _Quor_PerlinNoise Iterations=20 --width 32 --height 32 --fps 10 --duration " + seconds +
           " -o frames/f_%02d.png " + more;
}

// Directory order is unspecified, hence the sort; the two-digit numbers make name order frame
// order. Throws if the folder is missing.
std::vector<std::string> frames(const TempFolder& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder.path() / "frames")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// The three runs share one folder and depend on their order: each later run meets the frames left
// before it.
TEST(Frames, TheFolderIsMadeAndStaleFramesAreNamedOrCleaned) {
    TempFolder folder;
    auto r = runShell(render("0.5"), folder.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(frames(folder), (std::vector<std::string>{"f_00.png", "f_01.png", "f_02.png", "f_03.png", "f_04.png"}));

    r = runShell(render("0.2"), folder.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("warning: frames/f_02.png to frames/f_04.png (3 frames) are left from an earlier run; "
                         "--clean removes them"),
              std::string::npos)
        << r.err;
    // Without --clean the three stale frames are only reported: two were rewritten and five
    // remain.
    EXPECT_EQ(frames(folder).size(), 5u);

    r = runShell(render("0.2", "--clean"), folder.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Removing them also removes the reason for the warning.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(frames(folder), (std::vector<std::string>{"f_00.png", "f_01.png"}));
}
