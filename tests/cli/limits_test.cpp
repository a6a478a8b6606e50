// quor at the machine's limits: threads that cannot start, memory that runs
// out, pictures larger than memory allows, outputs that would overwrite an
// input, and a live run interrupted.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/ShellRun.h"
#include "tests/support/QuorRun.h"

namespace fs = std::filesystem;
using quor::test::entriesBesides;
using quor::test::quorWithFailingCalls;
using quor::test::readFile;
using quor::test::runShell;
using quor::test::TempFolder;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

}  // namespace

// A process limit or an address space limit stops threads from starting:
// render goes on with the threads it has, or with none, warns, and writes
// the same files as with one job.
TEST(Limits, RenderGoesOnWhenThreadsCannotStart) {
    TempFolder folder;
    const std::string render = "render _Quor_PerlinNoise Iterations=300 --width 64 --height 64 --duration 1 --fps 6 ";
    auto r = runShell("$QUOR " + render + "--jobs 1 -o one%d.png && $QUOR " + render + "--jobs 1 -o one.gif",
                      folder.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* started : {"0", "2"}) {
        SCOPED_TRACE(std::string(started) + " threads start");
        const std::string run = quorWithFailingCalls(std::string("QUOR_TEST_THREADS=") + started) + render + "--jobs 8 ";
        r = runShell("timeout -s KILL 30 " + run + "-o many%d.png && timeout -s KILL 30 " + run + "-o many.gif",
                     folder.path(), "", 60);
        if (!fs::exists(folder.path() / "mark")) GTEST_SKIP() << "pthread_create cannot be interposed in this build";
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("quor: warning: not every drawing thread could start (Resource temporarily unavailable)"),
                  std::string::npos)
            << r.err;
        for (int k = 0; k < 6; ++k) {
            const std::string n = std::to_string(k);
            EXPECT_EQ(readFile(folder.path() / ("many" + n + ".png")), readFile(folder.path() / ("one" + n + ".png")));
        }
        EXPECT_EQ(readFile(folder.path() / "many.gif"), readFile(folder.path() / "one.gif"));
        fs::remove(folder.path() / "mark");
    }
}

// A video whose encoder cannot start its threads (a process limit, named in
// the warning) is encoded on one thread, whatever else could start: the
// same file with no thread to spare as with two.
TEST(Limits, VideoFallsBackToOneEncoderThreadNamingTheLimit) {
    TempFolder folder;
    const std::string render =
        "render _Quor_PerlinNoise Iterations=300 --width 64 --height 64 --duration 3 --fps 8 --jobs 8 ";
    for (const char* started : {"0", "2"}) {
        SCOPED_TRACE(std::string(started) + " threads start");
        const std::string run = quorWithFailingCalls(std::string("QUOR_TEST_THREADS=") + started) + render;
        const auto r = runShell(std::string("ulimit -u 5000 && timeout -s KILL 60 ") + run + "-o v" + started + ".mp4",
                                folder.path(), "", 90);
        if (!fs::exists(folder.path() / "mark")) GTEST_SKIP() << "pthread_create cannot be interposed in this build";
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("quor: warning: the video encoder could not start its 3 threads (opening the encoder: "
                             "Generic error in an external library; under ulimit -u 5000); encoding on one thread"),
                  std::string::npos)
            << r.err;
        fs::remove(folder.path() / "mark");
    }
    const std::string none = readFile(folder.path() / "v0.mp4");
    EXPECT_GT(none.size(), 1000u);
    EXPECT_EQ(readFile(folder.path() / "v2.mp4"), none);
}

// Memory running out while a structure file is read is an error that names
// it, with exit code 2 and the old output file standing; never an abort.
// Each limit runs out at another point: reading, parsing, converting.
TEST(Limits, OutOfMemoryWhileReadingAStructureIsAnError) {
    if (kSanitized) GTEST_SKIP() << "an address space limit does not work with AddressSanitizer";
    TempFolder folder;
    std::string big = "[0.5";
    for (int i = 1; i < 3'000'000; ++i) big += ",0.5";
    folder.write("big.json", big + "]");
    folder.write("out.json", "old\n");
    int named = 0;
    for (const char* limit : {"80000", "150000", "200000", "300000"}) {
        SCOPED_TRACE(std::string("ulimit -v ") + limit);
        const auto r = runShell(std::string("ulimit -v ") + limit +
                                    "; $QUOR eval _Quor_MATH_1DStructure Operand=+ Structure_A=@big.json "
                                    "Structure_B=@big.json -o out.json",
                                folder.path());
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.err.find("terminate"), std::string::npos) << r.err;
        if (r.exitCode == 0) continue;  // enough memory on this machine
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_EQ(r.err.rfind("quor: error: out of memory", 0), 0u) << r.err;
        named += r.err.find("out of memory while reading _Quor_MATH_1DStructure.Structure_") != std::string::npos;
        EXPECT_EQ(readFile(folder.path() / "out.json"), "old\n");
        EXPECT_EQ(entriesBesides(folder.path(), {"big.json", "out.json"}), std::vector<std::string>{});
    }
    EXPECT_GT(named, 0) << "no limit ran out while reading";
}

// Frames drawn at once stay within the memory budget, whatever --jobs
// says: with room for one frame, eight jobs take about the memory of one
// (unbounded, eight 1500x1500 frames at once take some 60 MB more).
TEST(Limits, PicturesInFlightStayWithinTheMemoryBudget) {
    TempFolder folder;
    auto residentFor = [&](const std::string& options) {
        // Under AddressSanitizer freed memory waits in a quarantine that would grow with the frames.
        const auto r = runShell(
            "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=1 exec $QUOR render _Quor_PerlinNoise "
            "--width 1500 --height 1500 --duration 1 --fps 8 " +
                options,
            folder.path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.maxResidentKiB;
    };
    const long one = residentFor("--jobs 1 -o one%d.png");
    const long eight = residentFor("--jobs 8 --memory 18M -o eight%d.png");  // 18,000,000 bytes a frame
    EXPECT_LT(eight, one + 24 * 1024) << one << " KiB with one job, " << eight << " KiB with eight";
    EXPECT_EQ(readFile(folder.path() / "eight7.png"), readFile(folder.path() / "one7.png"));
}

// A frame larger than the budget is refused before anything is drawn, with
// the bytes it needs.
TEST(Limits, APictureLargerThanTheMemoryBudgetIsRefused) {
    TempFolder folder;
    const struct {
        std::string options, words;
    } table[] = {
        {"--width 4000 --height 4000 --memory 64M -o big.png",
         "drawing a frame of 4000x4000 needs 128000000 bytes, more than the memory budget of 67108864 bytes"},
        {"--width 1000 --height 1000 --memory 1M --duration 1 --fps 2 -o big.gif", "needs 12000000 bytes"},
        {"--memory 0 -o x.png", "--memory: \"0\" is not a size in bytes"},
        {"--memory 1Q -o x.png", "--memory: \"1Q\" is not a size in bytes"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.options);
        const auto r = runShell("$QUOR render _Quor_PerlinNoise " + c.options, folder.path());
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
    }
    EXPECT_EQ(folder.entries(), std::vector<std::string>{});
}

// Every name a numbered -o gives, and every plain one, is checked against
// every file read as input before anything is written.
TEST(Limits, NoOutputOverwritesAnInput) {
    TempFolder folder;
    const std::string composition = R"({"patches": {"m": {"class": "_Quor_MATH_3DStructure",
        "inputs": {"Operand": "+", "Structure_A": "@points1.json", "Structure_B": [[1, 1, 1]]}}}})";
    const std::string points = "[[1, 2, 3]]\n";
    folder.write("self0.json", composition);
    folder.write("points1.json", points);
    folder.write("cloud2.ply", points);  // a structure file, whatever its name
    const std::string add = "_Quor_MATH_3DStructure Operand=+ Structure_A=@cloud2.ply Structure_B=@points1.json ";
    const struct {
        std::string command, words;  // no words: the command succeeds
    } table[] = {
        {"run self0.json --duration 0.2 --fps 10 --format ply -o self%d.json",
         "-o self%d.json (self0.json) is the composition self0.json itself"},
        {"run self0.json --duration 0.5 --fps 10 --frames 1.. --format ply -o points%d.json",
         "-o points%d.json (points1.json) is the input"},
        {"run self0.json -o points1.json", "-o points1.json is the input"},
        {"render " + add + "--duration 0.5 --fps 10 -o cloud%d.ply", "-o cloud%d.ply (cloud2.ply) is the input"},
        {"render " + add + "--duration 0.5 --fps 10 -o cloud%d.png", ""},
        {"render self0.json --duration 0.2 --fps 10 -o frame%d.ply", ""},
        {"eval " + add + "-o cloud2.ply", "-o cloud2.ply is the input"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.command);
        const auto r = runShell("$QUOR " + c.command, folder.path());
        if (c.words.empty()) {
            EXPECT_EQ(r.exitCode, 0) << r.err;
        } else {
            EXPECT_EQ(r.exitCode, 2) << r.err;
            EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
        }
        EXPECT_EQ(readFile(folder.path() / "self0.json"), composition);
        EXPECT_EQ(readFile(folder.path() / "points1.json"), points);
        EXPECT_EQ(readFile(folder.path() / "cloud2.ply"), points);
    }
}

// Interrupted, a live run ends the same way with --duration and without:
// the summary, the process ended by the signal, and a file output that
// never replaces the old file.
TEST(Limits, AnInterruptedLiveRunKeepsTheOldFileAndSummarises) {
    TempFolder folder;
    folder.write("old.json", "old\n");
    for (const char* duration : {"--duration 1000", ""}) {
        for (const auto& [signal, status] : {std::pair{"INT", "130"}, std::pair{"TERM", "143"}}) {
            SCOPED_TRACE(std::string(duration) + " SIG" + signal);
            // A shell starts background commands with SIGINT ignored; env gives it back.
            std::string script = "cp old.json live.json; env --default-signal $QUOR run " QUOR_EXAMPLES_DIR
                                 "/blended-noise.json --realtime --fps 20 ";
            script += duration;
            // Signalled once it writes its temporary file, after a few frames.
            script += " -o live.json & until ls -A | grep -q '^\\.live\\.json\\.'; do sleep 0.02; done; sleep 0.3; ";
            script += "kill -";
            script += signal;
            script += " $!; wait $!; echo $?";
            const auto r = runShell(script, folder.path());
            EXPECT_EQ(r.out, std::string(status) + "\n") << r.err;
            EXPECT_NE(r.err.find("quor: live: "), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("(interrupted)"), std::string::npos) << r.err;
            EXPECT_EQ(readFile(folder.path() / "live.json"), "old\n");
            EXPECT_EQ(entriesBesides(folder.path(), {"old.json", "live.json"}), std::vector<std::string>{});
        }
    }
    // To standard output the frames shown are there, whole.
    const auto r = runShell("env --default-signal $QUOR run " QUOR_EXAMPLES_DIR
                            "/blended-noise.json --realtime --fps 20 --duration 1000 > out.jsonl & "
                            "until [ -s out.jsonl ]; do sleep 0.02; done; kill -INT $!; wait $!; echo $?; "
                            "tail -c 1 out.jsonl | od -c | head -1",
                            folder.path());
    EXPECT_EQ(r.out.substr(0, 4), "130\n") << r.err;
    EXPECT_NE(r.out.find("\\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("(interrupted)"), std::string::npos) << r.err;
}
