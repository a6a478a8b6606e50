// OutputFile after a failed write: nothing more is written and commit()
// refuses, so the old file stands, for a file and for standard output.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/core/HostError.h"
#include "host/output/OutputFile.h"
#include "tests/support/QuorRun.h"

using quor::OutputFile;
using quor::UsageError;

namespace {

// The message of what f raises, or "" when it raises nothing.
template <class F>
std::string raised(F&& f) {
    try {
        f();
    } catch (const UsageError& e) {
        return e.what();
    }
    return "";
}

const std::string kLong(100'000, 'x');

}  // namespace

TEST(OutputFile, ACommitAfterAFailedWriteRaisesAndKeepsTheOldFile) {
    quor::test::TempFolder folder;
    const std::filesystem::path file = folder.write("out.txt", "old\n");
    std::string write, commit;
    {
        // Beyond the file size limit a write fails with EFBIG.
        const auto previous = ::signal(SIGXFSZ, SIG_IGN);
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit small = saved;
        small.rlim_cur = 4096;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        OutputFile out(file);
        write = raised([&] { out.write(kLong); });
        commit = raised([&] { out.commit(); });
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, previous);
    }
    EXPECT_NE(write.find("File too large"), std::string::npos) << write;
    EXPECT_EQ(commit, "cannot write " + file.string() + ": an earlier write failed");
    EXPECT_EQ(quor::test::readFile(file), "old\n");
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"out.txt"});
}

TEST(OutputFile, ACommitAfterAFailedWriteToStandardOutputRaises) {
    // Standard output is a pipe whose reader is gone: a write fails with EPIPE.
    const auto previous = ::signal(SIGPIPE, SIG_IGN);
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    ::close(pipe[0]);
    std::fflush(stdout);
    const int saved = ::dup(1);
    ::dup2(pipe[1], 1);
    ::close(pipe[1]);
    std::string write, again, commit;
    {
        OutputFile out("-");
        write = raised([&] { out.write(kLong); });
        again = raised([&] { out.write("more"); });
        commit = raised([&] { out.commit(); });
    }
    ::dup2(saved, 1);
    ::close(saved);
    ::signal(SIGPIPE, previous);
    EXPECT_NE(write.find("Broken pipe"), std::string::npos) << write;
    EXPECT_EQ(again, "cannot write -: an earlier write failed");
    EXPECT_EQ(commit, "cannot write -: an earlier write failed");
}
