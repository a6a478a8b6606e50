// Where -o writes: through links, in place to what is not a regular file,
// atomically over a regular file that keeps its mode, never over the old
// file when a write fails, and streamed rather than held in memory.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/cli/ShellRun.h"
#include "tests/support/QuorRun.h"

namespace fs = std::filesystem;
using quor::test::readFile;
using quor::test::runShell;
using quor::test::TempFolder;

namespace {

const std::string kEval = "$QUOR eval _Quor_PerlinNoise Iterations=3 --format json";

std::string expectedOutput() {
    TempFolder folder;
    const auto r = runShell(kEval, folder.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

mode_t modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

// Entries other than the ones named: a temporary file left behind shows here.
std::vector<std::string> others(const TempFolder& folder, std::initializer_list<std::string> known) {
    std::vector<std::string> rest;
    for (const auto& e : folder.entries())
        if (std::find(known.begin(), known.end(), e) == known.end()) rest.push_back(e);
    return rest;
}

}  // namespace

TEST(OutputFile, WritesThroughLinksToTheirTarget) {
    const std::string expected = expectedOutput();
    TempFolder folder;
    fs::create_directory(folder.path() / "real");
    folder.write("real/old.json", "old");
    fs::create_symlink("real/old.json", folder.path() / "link");      // to an existing file
    fs::create_symlink("link", folder.path() / "chain");              // a link to a link
    fs::create_symlink("real/new.json", folder.path() / "dangling");  // to a file not made yet
    for (const char* name : {"chain", "dangling"}) {
        const auto r = runShell(kEval + " -o " + name, folder.path());
        EXPECT_EQ(r.exitCode, 0) << name << ": " << r.err;
        EXPECT_TRUE(S_ISLNK(modeOf(folder.path() / name))) << name << " was replaced";
    }
    EXPECT_EQ(readFile(folder.path() / "real/old.json"), expected);
    EXPECT_EQ(readFile(folder.path() / "real/new.json"), expected);
    EXPECT_EQ(others(folder, {"real", "link", "chain", "dangling"}), std::vector<std::string>{});

    fs::create_symlink("loop", folder.path() / "loop");
    const auto r = runShell(kEval + " -o loop", folder.path());
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("Too many levels of symbolic links"), std::string::npos) << r.err;
}

TEST(OutputFile, WritesInPlaceToWhatIsNotARegularFile) {
    const std::string expected = expectedOutput();
    TempFolder folder;
    // A FIFO stays a FIFO and its reader gets the output.
    auto r = runShell("mkfifo pipe && { cat pipe > got & } && " + kEval + " -o pipe && wait && test -p pipe && cat got",
                      folder.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    // Process substitution, and standard output by its descriptor, here an
    // appending redirection. (Not /dev/stdout: a quor that replaced what it
    // writes would replace that link for the whole machine.)
    r = runShell(kEval + " -o >(cat > sub); wait $!; cat sub", folder.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    r = runShell("echo first > log && " + kEval + " -o /dev/fd/1 >> log && cat log", folder.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "first\n" + expected);
    r = runShell(kEval + " -o -", folder.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(others(folder, {"pipe", "got", "sub", "log"}), std::vector<std::string>{});
}

// The device is reached only through a link in the test's folder: a quor
// that replaced what it writes would replace the link, never the device.
TEST(OutputFile, AFullDeviceIsAnErrorAndStaysADevice) {
    struct stat before {};
    if (::stat("/dev/full", &before) != 0 || !S_ISCHR(before.st_mode)) GTEST_SKIP() << "no /dev/full device";
    TempFolder folder;
    fs::create_symlink("/dev/full", folder.path() / "full");
    for (const std::string& where : {std::string(" -o full"), std::string(" > full")}) {
        const auto r =
            runShell("$QUOR run " QUOR_EXAMPLES_DIR "/blended-noise.json --format json" + where, folder.path());
        EXPECT_EQ(r.exitCode, 2) << where;
        EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << where << ": " << r.err;
        EXPECT_TRUE(S_ISLNK(modeOf(folder.path() / "full"))) << "the link was replaced";
    }
    struct stat after {};
    ASSERT_EQ(::stat("/dev/full", &after), 0);
    EXPECT_TRUE(S_ISCHR(after.st_mode)) << "/dev/full was replaced";
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"full"});
}

TEST(OutputFile, AReplacedFileKeepsItsModeAndANewOneFollowsTheUmask) {
    TempFolder folder;
    folder.write("private.json", "old");
    fs::permissions(folder.path() / "private.json", fs::perms::owner_read | fs::perms::owner_write);
    auto r = runShell(kEval + " -o private.json && umask 027 && " + kEval + " -o new.json", folder.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(modeOf(folder.path() / "private.json") & 07777, 0600u);
    EXPECT_EQ(modeOf(folder.path() / "new.json") & 07777, 0640u);
    EXPECT_NE(readFile(folder.path() / "private.json"), "old");

    // The owner too, where quor may set it (as root).
    if (::geteuid() != 0) return;
    folder.write("theirs.json", "old");
    ASSERT_EQ(::chown((folder.path() / "theirs.json").c_str(), 65534, 65534), 0);
    r = runShell(kEval + " -o theirs.json", folder.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::stat((folder.path() / "theirs.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_NE(readFile(folder.path() / "theirs.json"), "old");
}

// Beyond a file size limit every write fails: the old file must stand and
// the temporary file must go, for one output written whole and for frames
// streamed one by one.
TEST(OutputFile, AFailedWriteNeverReplacesTheOldFile) {
    for (const std::string command :
         {"$QUOR eval _Quor_PerlinNoise Iterations=10000 --format json -o out.json",
          "$QUOR run " QUOR_EXAMPLES_DIR "/blended-noise.json --duration 2 --fps 10 --format json -o out.json"}) {
        SCOPED_TRACE(command);
        TempFolder folder;
        folder.write("out.json", "old\n");
        const auto r = runShell("ulimit -f 16; trap '' XFSZ; " + command, folder.path());
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find("cannot write out.json: File too large"), std::string::npos) << r.err;
        const std::string after = readFile(folder.path() / "out.json");
        EXPECT_TRUE(after == "old\n") << "replaced by " << after.size() << " bytes: " << after.substr(0, 80);
        EXPECT_EQ(folder.entries(), std::vector<std::string>{"out.json"});
    }
}

TEST(OutputFile, AFailedRunLeavesTheOldFile) {
    TempFolder folder;
    folder.write("out.json", "old\n");
    folder.write("bad.json", R"({"patches": {"m": {"class": "_Quor_MATH_3DStructure",
        "inputs": {"Structure_A": [[1, 2]], "Structure_B": [[1, 2, 3]]}}}})");
    const auto r = runShell("$QUOR run bad.json --duration 1 --fps 5 -o out.json", folder.path());
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(readFile(folder.path() / "out.json"), "old\n");
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"bad.json", "out.json"}));
}

TEST(OutputFile, AnInterruptedRunLeavesNoTemporaryFile) {
    TempFolder folder;
    folder.write("out.json", "old\n");
    const auto r = runShell("$QUOR run " QUOR_EXAMPLES_DIR
                            "/blended-noise.json --duration 100000 --fps 10 --format json -o out.json & "
                            "sleep 1; kill -TERM $!; wait $!; echo $?",
                            folder.path());
    EXPECT_EQ(r.out, "143\n") << r.err;  // ended by SIGTERM, as without a handler
    EXPECT_EQ(quor::test::readFile(folder.path() / "out.json"), "old\n");
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"out.json"});
}

// Frames go to the file as they are made: ten times the frames must not take
// ten times the memory. Held whole, 150 frames of 4000 points grow quor by
// tens of megabytes.
TEST(OutputFile, FramesAreStreamedNotHeld) {
    TempFolder folder;
    folder.write("cloud.json", R"({"patches": {"n": {"class": "_Quor_PerlinNoise", "inputs": {"Iterations": 4000}}}})");
    auto residentFor = [&](int frames) {
        // Under AddressSanitizer freed memory waits in a quarantine that would grow with the frames.
        const auto r = runShell(
            "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=1 "
            "exec $QUOR run cloud.json --format json --fps 10 --duration " +
                std::to_string(frames / 10.0) + " -o out.json",
            folder.path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.maxResidentKiB;
    };
    const long few = residentFor(15), many = residentFor(150);
    EXPECT_GT(fs::file_size(folder.path() / "out.json"), 30u << 20);
    EXPECT_LT(many - few, 8 * 1024) << few << " KiB for 15 frames, " << many << " KiB for 150";
}
