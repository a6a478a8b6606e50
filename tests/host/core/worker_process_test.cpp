// The worker process: messages of any bytes both ways, in order; and each way
// a worker can end, as the parent reads it.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "host/core/BundleCall.h"
#include "host/core/WorkerProcess.h"

namespace quor {
namespace {

TEST(WorkerProcessTest, MessagesOfAnyBytesCrossBothWaysInOrder) {
    // An empty message is still a filled optional, so it does not end this loop; only a receive()
    // that gives nothing does.
    WorkerProcess worker([](WorkerProcess::Channel& channel) {
        while (auto m = channel.receive()) channel.send("echo:" + *m);
    });
    // The length is given because a string built from the literal alone would stop at the zero
    // byte.
    const std::string binary("a\0b\nc", 5);
    const std::string large(300000, 'x');
    // All three go out before any answer is read, so the answers also have to keep their order.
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

// At namespace scope the lambdas below can use it without capturing it, which they may not do as
// plain function pointers.
const std::string kSubject = "patch \"p\"";

TEST(WorkerProcessTest, EachEndingIsToldApart) {
    struct Row {
        const char* what;
        void (*body)();
        std::string ending;
        bool failed;
    };
    const Row rows[] = {
        {"a crash in a bundle call",
         [] {
             BundleCall call(kSubject, "execute", 1.5);
             ::raise(SIGSEGV);
         },
         "patch \"p\" crashed in execute at time 1.5 with SIGSEGV (segmentation fault)", true},
        {"exit in a bundle call",
         [] {
             BundleCall call(kSubject, "stopExecution");
             // std::exit does not destroy local objects, so call still exists when the process
             // ends. The exit code is 0, yet this counts as a failure, unlike a body that returns.
             std::exit(0);
         },
         "patch \"p\" ended the process in stopExecution: a bundle may not call exit", true},
        {"a crash outside any bundle call", [] { ::raise(SIGBUS); }, "crashed with signal SIGBUS (Bus error)", true},
        {"the body returns", [] {}, "ended with exit code 0", false},
        {"a hang", [] { std::this_thread::sleep_for(std::chrono::seconds(60)); },
         "hung: no progress for 0.5 s, so it was stopped", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        WorkerProcess worker([&](WorkerProcess::Channel& channel) {
            channel.send("started");
            row.body();
        });
        // The long wait covers the start of the worker, so that only the body is measured against
        // the short limit that follows.
        EXPECT_EQ(worker.receive(30), std::optional<std::string>("started"));
        // This 0.5 is the one named in the expected text of the hang; change both together. The
        // sleeping worker is no longer running once this call returns.
        EXPECT_FALSE(worker.receive(0.5));
        EXPECT_FALSE(worker.running());
        EXPECT_EQ(worker.ending(), row.ending);
        EXPECT_EQ(worker.failed(), row.failed);
    }
}

}  // namespace
}  // namespace quor
