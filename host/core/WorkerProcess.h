// A worker: a child process that runs code which may crash (a bundle's), so
// that the process that started it lives on. quor validate runs its checks
// in workers; an isolated embedding host evaluates in one; a face that must
// outlive a bundle (a server) can do the same and start a new worker after a
// crash.
//
// Lifecycle: the constructor forks. The child runs body(channel) and ends
// with _exit when body returns or throws: it is a copy of the parent, so no
// exit handler or static destructor runs twice. In the child, bundle faults
// are reported (see BundleCall.h) as the worker's last words, which the
// parent reads as ending() once the child is gone. The destructor kills and
// reaps a child still running. A worker belongs to the thread that made it.
//
// Messages are byte strings of any content (framed by length), sent and
// received in order in both directions. Frames cross as plain bytes, so what
// the child formats reaches the parent bit for bit.
//
// The child is forked, not started anew: it holds the bundles the parent had
// loaded, and runs only the thread that made the worker, so it must not take
// a lock another thread of the parent may have held (the body should use
// the host's classes directly, not the C API's locked calls). Before the
// fork every stdio stream is flushed. A child also holds copies of the
// parent's side of workers made before it; it never uses them. A process that sets SIGCHLD to SIG_IGN
// loses the children's statuses: ending() then says only that the worker
// ended.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quor {

class WorkerProcess {
public:
    // The child's side of the pipes.
    class Channel {
    public:
        // The next message from the parent; nullopt once the parent closed its side.
        std::optional<std::string> receive();
        // Sends a message; ends the child when the parent has gone.
        void send(std::string_view message);

    private:
        friend class WorkerProcess;
        Channel(int in, int out) : in_(in), out_(out) {}
        int in_, out_;
        std::string buffer_;  // bytes read past the last whole frame
    };

    // Starts the child. Raises EvaluationError when no process can be made.
    explicit WorkerProcess(const std::function<void(Channel&)>& body);
    ~WorkerProcess();
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    // False once the child has ended (seen by send or receive).
    bool running() const noexcept { return pid_ > 0 && !ended_; }
    pid_t pid() const noexcept { return pid_; }

    // Sends a message; false when the child has gone (see ending()).
    bool send(std::string_view message);
    // The next message from the child. nullopt when the child ended, or sent
    // nothing for timeoutSeconds (it is then killed); ending() says which.
    std::optional<std::string> receive(double timeoutSeconds);

    // How the child ended, once it has: its last words when it reported a
    // bundle's fault ("patch \"noise\" crashed in execute at time 0 with
    // SIGSEGV (segmentation fault)"), else "crashed with signal SIGSEGV
    // (Segmentation fault)", "ended with exit code 3", or "hung: no progress
    // for 4 s, so it was stopped". Empty while it runs.
    const std::string& ending() const noexcept { return ending_; }
    // True when the ending was a fault report, a signal or a hang, not the
    // child's own return.
    bool failed() const noexcept { return failed_; }

    // Stops the child (SIGKILL) and reaps it; ending() says "stopped".
    void stop();

private:
    void reap(bool hung, double timeoutSeconds);

    pid_t pid_ = -1;
    int toChild_ = -1, fromChild_ = -1, lastWords_ = -1;
    bool ended_ = false, failed_ = false;
    std::string buffer_;
    std::string ending_;
};

// "SIGSEGV (Segmentation fault)", or "signal 42".
std::string signalText(int signal);

}  // namespace quor
