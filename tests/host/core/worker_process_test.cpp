// The worker process: messages of any bytes both ways, in order; each way a
// worker can end, as the parent reads it, whoever ended it; and no worker,
// nor a child its bundle made, outlives its parent. This program is its own
// worker: main runs the kinds below when started in worker mode.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "host/core/BundleCall.h"
#include "host/core/WorkerProcess.h"

namespace quor {
namespace {

// At namespace scope the lambdas below can use it without capturing it, which they may not do as
// plain function pointers.
const std::string kSubject = "patch \"p\"";

void echo(WorkerProcess::Channel& channel, const std::string& setup) {
    channel.send("setup:" + setup);
    while (auto m = channel.receive()) channel.send("echo:" + *m);
}

// Sends its pid, then ends the way the setup names.
void ending(WorkerProcess::Channel& channel, const std::string& how) {
    channel.send(std::to_string(::getpid()));
    if (how == "crash") {
        BundleCall call(kSubject, "execute", 1.5);
        ::raise(SIGSEGV);
    } else if (how == "exit") {
        BundleCall call(kSubject, "stopExecution");
        std::exit(0);
    } else if (how == "outside") {
        ::raise(SIGBUS);
    } else if (how == "return") {
        return;
    } else if (how == "hang" || how == "killed") {
        BundleCall call(kSubject, "execute", 2);
        channel.send("inside");
        // Deaf to the alarm and to its reports: only the process can tell.
        ::signal(SIGALRM, SIG_IGN);
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    } else if (how == "closed") {
        BundleCall call(kSubject, "execute", 3);
        for (int fd = 3; fd < 64; ++fd) ::close(fd);
        ::raise(SIGSEGV);
    } else if (how == "closed all") {
        // Every descriptor, the one the lifeline is watched on too, then a
        // moment for the watch to look at it.
        BundleCall call(kSubject, "execute", 5);
        ::closefrom(3);
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        ::raise(SIGSEGV);
    } else if (how == "junk") {
        BundleCall call(kSubject, "execute", 4);
        const char junk[] = "\xff\xff\xff\xff\xff\xff\xff\x7fjunk";
        (void)!::write(3, junk, sizeof junk);
        ::raise(SIGSEGV);
    } else if (how == "fork") {
        // A child that holds every descriptor the worker had, then a crash.
        BundleCall call(kSubject, "execute", 5);
        const pid_t child = ::fork();
        if (child == 0) {
            for (;;) ::pause();
        }
        channel.send(std::to_string(child));
        ::raise(SIGSEGV);
    }
}

bool alive(pid_t pid) {
    // A zombie is not alive: it ran to its end and waits for its parent.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Waits until pid is gone, up to a minute for a loaded machine.
bool gone(pid_t pid) {
    for (int i = 0; i < 600 && alive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return !alive(pid);
}

TEST(WorkerProcessTest, MessagesOfAnyBytesCrossBothWaysInOrder) {
    const std::string binary("a\0b\nc", 5);
    WorkerProcess worker(ownProgram(), "echo", binary);
    EXPECT_EQ(worker.receive(30), std::optional<std::string>("setup:" + binary));
    const std::string large(300000, 'x');
    for (const std::string& m : {std::string(), binary, large}) ASSERT_TRUE(worker.send(m));
    for (const std::string& m : {std::string(), binary, large}) {
        const auto answer = worker.receive(30);
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, "echo:" + m);
    }
    EXPECT_TRUE(worker.running());
    worker.stop();
    EXPECT_FALSE(worker.running());
    EXPECT_FALSE(worker.send("after"));
}

TEST(WorkerProcessTest, EachEndingIsToldApartWhoeverEndedIt) {
    struct Row {
        const char* how;
        std::string ending;
        bool failed;
    };
    const Row rows[] = {
        {"crash", "patch \"p\" crashed in execute at time 1.5 with SIGSEGV (segmentation fault)", true},
        {"exit", "patch \"p\" ended the process in stopExecution: a bundle may not call exit", true},
        {"outside", "crashed with signal SIGBUS (Bus error)", true},
        {"return", "ended with exit code 0", false},
        {"hang", "patch \"p\" hung in execute at time 2: no answer within 0.5 s, so it was stopped", true},
        {"killed", "patch \"p\" crashed in execute at time 2 with SIGKILL (killed)", true},
        {"closed", "patch \"p\" crashed in execute at time 3 with SIGSEGV (segmentation fault)", true},
        {"junk", "patch \"p\" crashed in execute at time 4 with SIGSEGV (segmentation fault)", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.how);
        WorkerProcess worker(ownProgram(), "ending", row.how);
        const auto pid = worker.receive(30);
        ASSERT_TRUE(pid);
        EXPECT_EQ(std::stoi(*pid), worker.pid());
        const std::string how = row.how;
        if (how == "hang" || how == "killed") {
            EXPECT_EQ(worker.receive(30), std::optional<std::string>("inside"));
        }
        if (how == "killed") ::kill(worker.pid(), SIGKILL);
        EXPECT_FALSE(worker.receive(how == "hang" ? 0.5 : 60));
        EXPECT_FALSE(worker.running());
        EXPECT_EQ(worker.ending(), row.ending);
        EXPECT_EQ(worker.failed(), row.failed);
    }
}

// A bundle that closes descriptors closes the worker's lifeline with them,
// even before its watch has begun (a loaded machine starts a thread late):
// that is no sign the parent is gone, and the crash that follows is told.
TEST(WorkerProcessTest, DescriptorsABundleClosesAreNotTakenForTheParentsEnd) {
    ::setenv("QUOR_TEST_LIFELINE_WATCH_DELAY_MS", "300", 1);
    for (const char* how : {"closed", "closed all"}) {
        SCOPED_TRACE(how);
        WorkerProcess worker(ownProgram(), "ending", how);
        ASSERT_TRUE(worker.receive(30));
        EXPECT_FALSE(worker.receive(60));
        EXPECT_NE(worker.ending().find("crashed in execute at time"), std::string::npos) << worker.ending();
        EXPECT_NE(worker.ending().find("with SIGSEGV"), std::string::npos) << worker.ending();
    }
    ::unsetenv("QUOR_TEST_LIFELINE_WATCH_DELAY_MS");
}

TEST(WorkerProcessTest, AChildOfTheWorkerNeitherHoldsTheParentNorOutlivesTheWorker) {
    WorkerProcess worker(ownProgram(), "ending", "fork");
    ASSERT_TRUE(worker.receive(30));
    const auto child = worker.receive(30);
    ASSERT_TRUE(child);
    EXPECT_FALSE(worker.receive(60));
    EXPECT_EQ(worker.ending(), "patch \"p\" crashed in execute at time 5 with SIGSEGV (segmentation fault)");
    EXPECT_TRUE(gone(std::stoi(*child)));
}

TEST(WorkerProcessTest, AWorkerDiesWithItsParent) {
    // A parent (a fork of this test, before it makes any thread of its own)
    // starts a hanging worker, tells its pid and is killed.
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        ::close(pipe[0]);
        WorkerProcess worker(ownProgram(), "ending", "hang");
        const auto pid = worker.receive(30);
        const std::string text = pid ? *pid + "\n" : "0\n";
        (void)!::write(pipe[1], text.data(), text.size());
        for (;;) ::pause();
    }
    ::close(pipe[1]);
    char text[32] = {};
    ssize_t n = 0, got;
    while ((got = ::read(pipe[0], text + n, sizeof text - 1 - n)) > 0) {
        n += got;
        if (std::string(text).find('\n') != std::string::npos) break;
    }
    ::close(pipe[0]);
    const pid_t worker = std::atoi(text);
    ::kill(parent, SIGKILL);
    ::waitpid(parent, nullptr, 0);
    ASSERT_GT(worker, 0);
    EXPECT_TRUE(gone(worker));
}

}  // namespace
}  // namespace quor

int main(int argc, char** argv) {
    if (quor::WorkerProcess::isWorkerCommand(argc, argv))
        quor::WorkerProcess::runWorker(argc, argv, {{"echo", quor::echo}, {"ending", quor::ending}});
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
