// Where -o writes: through links, in place to what is not a regular file,
// atomically over a regular file that keeps its mode, never over the old
// file when a write fails, and streamed rather than held in memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/cli/ShellRun.h"
#include "tests/support/QuorRun.h"

namespace fs = std::filesystem;
using quor::test::entriesBesides;
using quor::test::readFile;
using quor::test::runShell;
using quor::test::TempFolder;

namespace {

const std::string kEval = "$QUOR eval _Quor_PerlinNoise Iterations=3 --format json";

// Waits up to a minute for the temporary file beside out.json to appear.
const std::string kUntilTemporary =
    "for i in $(seq 3000); do ls -A | grep -q '^\\.out\\.json\\.quor-[0-9][0-9]\\+-' && break; sleep 0.02; done; ";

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
    EXPECT_EQ(entriesBesides(folder.path(), {"real", "link", "chain", "dangling"}), std::vector<std::string>{});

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
    EXPECT_EQ(entriesBesides(folder.path(), {"pipe", "got", "sub", "log"}), std::vector<std::string>{});
}

// A FIFO is written only when named itself: reached through a link, it is
// refused at once, never waited on. In a sticky folder everyone may write
// (as /tmp), a link or FIFO another user planted is refused, as the kernel
// refuses it to a shell's ">".
TEST(OutputFile, NoWaitOnAFifoAndNothingPlantedInASharedFolderIsFollowed) {
    TempFolder folder;
    fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path shared = folder.path() / "shared";
    fs::create_directory(shared);
    ::chmod(shared.c_str(), 01777);
    folder.write("shared/victim.json", "old\n");
    const bool root = ::geteuid() == 0;  // planting as another user needs lchown
    struct Case {
        const char* setup;  // in the shared folder, as this user; then "planted" goes to nobody
        const char* name;
        bool asNobody;
        const char* refusal;  // empty: written
    } cases[] = {
        {"mkfifo lonely && ln -s lonely mine", "mine", false, "is a symbolic link to a FIFO; to write into"},
        {"ln -s victim.json mine", "mine", false, ""},
        {"ln -s victim.json planted", "planted", true, "is a symbolic link of another user in"},
        {"mkfifo fifo && ln -s fifo planted", "planted", true, "is a symbolic link of another user in"},
        {"mkfifo planted", "planted", true, "is a FIFO of another user in"},
    };
    for (const Case& c : cases) {
        if (c.asNobody && !root) continue;
        ASSERT_EQ(runShell(std::string("rm -f planted mine fifo lonely && ") + c.setup, shared).exitCode, 0);
        if (c.asNobody) {
            ASSERT_EQ(::lchown((shared / "planted").c_str(), 65534, 65534), 0);
        }
        // Planted FIFOs have a reader, and are refused all the same.
        const auto r = runShell(std::string(c.asNobody ? "for f in planted fifo; do [ -p $f ] && [ ! -L $f ] && "
                                                         "exec 3<>$f; done; "
                                                       : "") +
                                    "timeout 20 " + kEval + " -o " + c.name,
                                shared);
        if (*c.refusal == '\0') {
            EXPECT_EQ(r.exitCode, 0) << c.setup << ": " << r.err;
            EXPECT_EQ(readFile(shared / "victim.json"), expectedOutput()) << c.setup;
            folder.write("shared/victim.json", "old\n");
        } else {
            EXPECT_EQ(r.exitCode, 2) << c.setup << ": " << r.err;
            EXPECT_NE(r.err.find(c.refusal), std::string::npos) << c.setup << ": " << r.err;
            EXPECT_EQ(readFile(shared / "victim.json"), "old\n") << c.setup;
        }
    }
    EXPECT_EQ(entriesBesides(shared, {"victim.json", "planted", "mine", "fifo", "lonely"}), std::vector<std::string>{});
}

// A file that may be written, in a folder that takes no new file: refused,
// with the way that works instead.
TEST(OutputFile, AFileInAFolderThatTakesNoNewFileIsRefusedWithTheWayThatWorks) {
    TempFolder folder;
    fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path locked = folder.path() / "locked";
    fs::create_directory(locked);
    folder.write("locked/out.json", "old\n");
    ::chmod(locked.c_str(), 0555);
    std::string as;
    if (::geteuid() == 0) {  // root writes any folder: the user nobody meets it
        ASSERT_EQ(::chown((locked / "out.json").c_str(), 65534, 65534), 0);
        as = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        if (runShell(as + "test -x \"$QUOR\" -a -w out.json", locked).exitCode != 0)
            GTEST_SKIP() << "setpriv is missing, or nobody cannot reach quor or the test folder";
    }
    auto r = runShell(as + kEval + " -o out.json", locked);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("takes no new file (Permission denied); to write into the file as it stands, use -o - and"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(readFile(locked / "out.json"), "old\n");
    r = runShell(as + "bash -c '" + kEval + " -o - > out.json'", locked);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(locked / "out.json"), expectedOutput());
    ::chmod(locked.c_str(), 0755);
}

// A full device of the test's own, made with mknod: a quor that replaced
// what it writes would replace that node, never the machine's.
TEST(OutputFile, AFullDeviceIsAnErrorAndStaysADevice) {
    TempFolder folder;
    const fs::path device = folder.path() / "full";
    if (::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 7)) != 0)
        GTEST_SKIP() << "cannot make a device node here (" << std::strerror(errno) << "); mknod needs root";
    const int fd = ::open(device.c_str(), O_WRONLY);
    const bool full = fd >= 0 && ::write(fd, "x", 1) < 0 && errno == ENOSPC;
    if (fd >= 0) ::close(fd);
    if (!full) GTEST_SKIP() << "the device node made here does not work (a nodev file system?)";
    fs::create_symlink("full", folder.path() / "link");
    for (const std::string& where : {std::string(" -o full"), std::string(" > full"), std::string(" -o link")}) {
        const auto r =
            runShell("$QUOR run " QUOR_EXAMPLES_DIR "/blended-noise.json --format json" + where, folder.path());
        EXPECT_EQ(r.exitCode, 2) << where;
        EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << where << ": " << r.err;
    }
    struct stat after {};
    ASSERT_EQ(::lstat(device.c_str(), &after), 0);
    EXPECT_TRUE(S_ISCHR(after.st_mode)) << "the device was replaced";
    EXPECT_EQ(after.st_rdev, ::makedev(1, 7));
    EXPECT_TRUE(S_ISLNK(modeOf(folder.path() / "link"))) << "the link was replaced";
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"full", "link"}));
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

// Every signal that ends a process from outside removes the temporary
// file; the process still ends by the signal. Each is sent once quor has
// made its temporary file.
TEST(OutputFile, AnInterruptedRunLeavesNoTemporaryFile) {
    TempFolder folder;
    folder.write("out.json", "old\n");
    for (const char* signal : {"INT", "TERM", "HUP", "QUIT", "ALRM", "USR1", "USR2", "XCPU", "VTALRM", "PROF", "RTMIN"}) {
        SCOPED_TRACE(signal);
        // A shell starts background commands with SIGINT and SIGQUIT ignored; env gives them back.
        const auto r = runShell(std::string("ulimit -c 0; env --default-signal $QUOR run ") + QUOR_EXAMPLES_DIR +
                                    "/blended-noise.json --duration 100000 --fps 10 --format json -o out.json & " +
                                    kUntilTemporary + "kill -" + signal + " $!; wait $!; s=$?; echo $s; kill -l $s",
                                folder.path());
        EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), std::string(signal) + "\n") << r.err;  // ended by it
        EXPECT_EQ(quor::test::readFile(folder.path() / "out.json"), "old\n");
        EXPECT_EQ(folder.entries(), std::vector<std::string>{"out.json"});
    }
}

// Signals that fall between making a temporary file and tracking it, while
// numbered pictures are made one after another: the fault-injection delay
// holds every new file in that moment, so most signals land in it.
TEST(OutputFile, SignalsWhileFilesAreMadeLeaveNoTemporaryFile) {
    TempFolder folder;
    const auto r = runShell(std::string("for s in INT TERM HUP INT TERM HUP; do "
                                        "QUOR_TEST_TEMPORARY_FILE_DELAY_MS=150 env --default-signal $QUOR render ") +
                                QUOR_EXAMPLES_DIR +
                                "/blended-noise.json --duration 3 --fps 10 --width 64 --height 64 -o \"$s-%04d.png\" & "
                                "sleep 0.$((RANDOM % 5 + 3)); kill -$s $!; wait $!; done; "
                                "ls -A | grep -c 'quor-'; ls | grep -c png",
                            folder.path());
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "0") << "a temporary file was left: " << r.err;
    EXPECT_NE(r.out.substr(r.out.find('\n') + 1), "0\n") << "the runs made pictures before the signals";
}

// A killed run can remove nothing: the next run over the same folder
// removes what it left, and only what is quor's own and stale.
TEST(OutputFile, TheNextRunRemovesWhatAKilledRunLeft) {
    TempFolder folder;
    folder.write("out.json", "old\n");
    folder.write(".out.json.quor-1-abcdefgh", "the first process still runs");
    folder.write(".out.json.quor-x", "not quor's pattern");
    auto r = runShell(std::string("$QUOR run ") + QUOR_EXAMPLES_DIR +
                          "/blended-noise.json --duration 100000 --fps 10 --format json -o out.json & " +
                          kUntilTemporary + "kill -KILL $!; wait $!; ls -A | grep -c quor-",
                      folder.path());
    EXPECT_EQ(r.out, "3\n") << "the killed run left no temporary file: " << r.err;
    r = runShell(kEval + " -o out.json", folder.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{".out.json.quor-1-abcdefgh", ".out.json.quor-x", "out.json"}));
    EXPECT_EQ(readFile(folder.path() / "out.json"), expectedOutput());
}

// close() can report what write() did not (a network file system, a
// quota): the old file stays and quor fails.
TEST(OutputFile, AnErrorReportedByCloseKeepsTheOldFile) {
    for (const auto& [code, words] : {std::pair{EIO, "Input/output error"}, std::pair{EDQUOT, "Disk quota exceeded"}}) {
        SCOPED_TRACE(words);
        TempFolder folder;
        folder.write("out.json", "old\n");
        const auto r = runShell(quor::test::quorWithFailingCalls("QUOR_TEST_CLOSE_FAIL=out.json QUOR_TEST_CLOSE_ERRNO=" +
                                                                 std::to_string(code)) +
                                    kEval.substr(std::string("$QUOR ").size()) + " -o out.json",
                                folder.path());
        if (!fs::exists(folder.path() / "mark")) GTEST_SKIP() << "close cannot be interposed in this build";
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find(std::string("cannot write out.json: ") + words), std::string::npos) << r.err;
        EXPECT_EQ(readFile(folder.path() / "out.json"), "old\n");
        EXPECT_EQ(folder.entries(), (std::vector<std::string>{"mark", "out.json"}));
    }
}

// A file with another name is written in place, so both names see the new
// content, and only it: a longer old content leaves no tail. It stays one file.
TEST(OutputFile, AFileWithTwoNamesIsWrittenInPlace) {
    TempFolder folder;
    folder.write("a.json", std::string(100000, 'o') + "\n");
    fs::create_hard_link(folder.path() / "a.json", folder.path() / "b.json");
    const auto r = runShell(kEval + " -o b.json", folder.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(folder.path() / "a.json"), expectedOutput());
    EXPECT_EQ(readFile(folder.path() / "b.json"), expectedOutput());
    EXPECT_TRUE(fs::equivalent(folder.path() / "a.json", folder.path() / "b.json"));
    EXPECT_EQ(fs::hard_link_count(folder.path() / "a.json"), 2u);
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"a.json", "b.json"}));
}

// Another user's files, as a user other than root meets them in a shared
// folder with the sticky bit (as /tmp): one they may not write is refused as
// a shell's ">" refuses it; one they may write is written in place and stays
// its owner's.
TEST(OutputFile, AnotherUsersFileIsWrittenOnlyAsTheShellWouldWriteIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "runs quor as the user nobody, which needs root";
    TempFolder folder;
    fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path shared = folder.path() / "shared";
    fs::create_directory(shared);
    ::chmod(shared.c_str(), 01777);
    const std::string asNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    if (runShell(asNobody + "test -x \"$QUOR\" -a -w .", shared).exitCode != 0)
        GTEST_SKIP() << "setpriv is missing, or nobody cannot reach quor or the test folder";
    const std::string expected = expectedOutput();
    folder.write("shared/ro.json", "old\n");
    ::chmod((shared / "ro.json").c_str(), 0444);
    folder.write("shared/rw.json", "old\n");
    ::chmod((shared / "rw.json").c_str(), 0666);
    struct stat before {};
    ASSERT_EQ(::stat((shared / "rw.json").c_str(), &before), 0);

    auto r = runShell(asNobody + "bash -c 'echo x > ro.json'", shared);
    const std::string shell = r.err.substr(r.err.rfind(": ") + 2);
    EXPECT_EQ(shell, "Permission denied\n") << r.err;
    r = runShell(asNobody + kEval + " -o ro.json", shared);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_EQ(r.err, "quor: error: cannot write ro.json: " + shell);
    EXPECT_EQ(readFile(shared / "ro.json"), "old\n");

    r = runShell(asNobody + kEval + " -o rw.json", shared);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(shared / "rw.json"), expected);
    struct stat after {};
    ASSERT_EQ(::stat((shared / "rw.json").c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, 0u);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0666u);
    for (const auto& e : fs::directory_iterator(shared))
        EXPECT_TRUE(e.path().filename() == "ro.json" || e.path().filename() == "rw.json") << e.path();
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
