// The studio's static-file guard on its own: paths that climb out, hidden
// files, and links leading out of the folder.
#include "studio/server/StaticFiles.h"

#include <gtest/gtest.h>

#include "tests/support/QuorRun.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

// Only a segment that is exactly "." or ".." climbs, so "/a..b" and "/..." pass. A backslash or a
// NUL byte counts as climbing wherever it stands. The NUL case gives its length, 4, because a
// plain literal would end at the NUL.
TEST(StaticFiles, PathsWithDotSegmentsClimbOut) {
    struct Case {
        std::string_view path;
        bool climbs;
    } cases[] = {
        {"/../index.html", true},   {"/a/../index.html", true}, {"/./index.html", true}, {"/..", true},
        {"/a/..", true},            {"/a\\..\\b", true},         {"/a\\b", true},         {std::string_view("/a\0b", 4), true},
        {"/index.html", false},     {"/a/b.js", false},          {"/a..b", false},        {"/...", false},
        {"/a/.b", false},  // hidden, but no climb: staticFile refuses it
    };
    for (const Case& c : cases) EXPECT_EQ(climbsOut(c.path), c.climbs) << c.path;
}

TEST(StaticFiles, OnlyRegularFilesInsideTheFolder) {
    test::TempFolder temp;
    // The secret lies beside the served folder and really exists, so a refusal cannot be mistaken
    // for a missing file.
    const fs::path root = temp.path() / "web", outside = temp.path() / "secret.js";
    fs::create_directories(root / "sub");
    temp.write("web/index.html", "<p>");
    temp.write("web/main.js", "1");
    temp.write("web/sub/index.html", "<p>");
    temp.write("web/.hidden.js", "1");
    temp.write("web/sub/.env", "1");
    temp.write("secret.js", "secret");
    // Three links: to a file outside, to a file inside, and to the parent folder. Only the second
    // may be followed.
    fs::create_symlink(outside, root / "out.js");
    fs::create_symlink(root / "main.js", root / "in.js");
    fs::create_symlink(temp.path(), root / "up");
    // Answers are resolved paths, so the expected ones start from the resolved root; the temp
    // folder may itself lie behind a link. canonical needs an existing path, hence its place after
    // create_directories.
    const fs::path base = fs::canonical(root);
    struct Case {
        std::string_view path;
        std::optional<fs::path> file;
    } cases[] = {
        {"/", base / "index.html"},
        {"/main.js", base / "main.js"},
        {"/sub/", base / "sub/index.html"},
        {"/in.js", base / "main.js"},
        {"/out.js", std::nullopt},
        {"/up/secret.js", std::nullopt},
        {"/../secret.js", std::nullopt},
        {"/sub/../../secret.js", std::nullopt},
        {"/.hidden.js", std::nullopt},
        {"/sub/.env", std::nullopt},
        {"/sub", std::nullopt},  // a folder
        {"/missing.js", std::nullopt},
        {"main.js", std::nullopt},  // not a URL path
    };
    for (const Case& c : cases) EXPECT_EQ(staticFile(root, c.path), c.file) << c.path;
}

}  // namespace
}  // namespace quor
