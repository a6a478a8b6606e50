// A worker: a child process that runs code which may crash (a bundle's), so
// that the process that started it lives on. quor validate runs its checks
// in workers; an isolated embedding host evaluates in one; the studio
// evaluates in one and starts a new worker after a crash.
//
// A worker is a program started anew (posix_spawn, then exec), never a bare
// fork of the process that wants it. A fork of a threaded process copies
// every lock another thread held at that instant (the allocator's, stdio's,
// the dynamic loader's) with no thread left to release it, so a forked child
// can stall for ever on its first malloc. An exec'd worker shares no memory
// and no lock with its parent, so that stall cannot happen, whatever the
// parent's threads were doing. The program is quor itself in its worker mode
// (ownProgram()) or, for the embedding libraries, the quor-worker program
// installed beside the plug-in folder; either runs runWorker with the kinds
// of worker it knows.
//
// Lifecycle: the constructor starts the program with the name of a kind and
// sends it the setup, the first message its body receives. The worker runs
// in a process group of its own, so that children a bundle forks are ended
// with it: every ending kills the whole group. It dies with its parent
// within a moment, whatever ended the parent (SIGKILL included): it watches
// a pipe whose only writer is the parent, and a pipe closes when its last
// writer is gone. (PR_SET_PDEATHSIG would end it when the parent's thread
// that started it ends, which in a threaded parent is far too soon.)
//
// The parent waits on the worker's process (a pidfd), never on a pipe that a
// bundle's child could hold open. Each bundle call of the worker is recorded
// in a page both map (BundleCallRecord), so the ending names the patch, the
// call and the signal however the worker ended: its own fault report, a
// signal from anyone, an exit, or a hang the parent stopped. A worker
// belongs to the thread that made it.
//
// Messages are byte strings of any content (framed by length), sent and
// received in order in both directions. Frames cross as plain bytes, so what
// the worker formats reaches the parent bit for bit. A process that sets
// SIGCHLD to SIG_IGN loses the children's statuses: an ending then says that
// the worker ended, naming the call under way, without its signal.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace quor {

struct BundleCallRecord;

class WorkerProcess {
public:
    // The worker's side of the channel.
    class Channel {
    public:
        // The next message from the parent; nullopt once the parent closed its side.
        std::optional<std::string> receive();
        // Sends a message; ends the worker when the parent has gone.
        void send(std::string_view message);

    private:
        friend class WorkerProcess;
        Channel(int in, int out) : in_(in), out_(out) {}
        int in_, out_;
        std::string buffer_;  // bytes read past the last whole frame
    };

    // What a kind of worker runs, in the worker: setup is the first message.
    using Body = void (*)(Channel& channel, const std::string& setup);
    struct Kind {
        const char* name;
        Body body;
    };

    // Starts program in its worker mode as the worker kind and sends it setup.
    // Raises EvaluationError when no process can be made.
    WorkerProcess(const std::filesystem::path& program, std::string_view kind, std::string_view setup);
    ~WorkerProcess();
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    // False once the worker has ended (seen by send or receive).
    bool running() const noexcept { return pid_ > 0 && !ended_; }
    pid_t pid() const noexcept { return pid_; }

    // Sends a message; false when the worker has gone (see ending()).
    bool send(std::string_view message);
    // The next message from the worker. nullopt when the worker ended, or sent
    // nothing for timeoutSeconds (it is then killed; 0: no limit), or when
    // interrupted, asked about ten times a second while it waits, said stop
    // (the worker is then stopped and interrupted() is true); ending() says
    // which.
    std::optional<std::string> receive(double timeoutSeconds, const std::function<bool()>& interrupted = {});
    bool interrupted() const noexcept { return interrupted_; }

    // How the worker ended, once it has: its last words when it reported a
    // bundle's fault ("patch \"noise\" crashed in execute at time 0 with
    // SIGSEGV (segmentation fault)"); else, with a bundle call under way,
    // "patch \"noise\" crashed in execute at time 0 with SIGKILL (killed)",
    // "patch \"noise\" ended the process in execute at time 0 with exit code
    // 3" or "patch \"noise\" hung in execute at time 0: no answer within 4 s,
    // so it was stopped"; without one, "crashed with signal SIGSEGV
    // (Segmentation fault)", "ended with exit code 3" or "hung: no progress
    // for 4 s, so it was stopped". Empty while it runs.
    const std::string& ending() const noexcept { return ending_; }
    // True when the ending was a fault report, a signal or a hang, not the
    // worker's own return.
    bool failed() const noexcept { return failed_; }

    // Stops the worker and its group (SIGKILL) and reaps it; ending() says "stopped".
    void stop();
    // As the worker having hung: kills it and says so in ending(), naming the
    // call under way. For a parent that gives up waiting on its own terms.
    void stopAsHung(double seconds);

    // True when argv asks for the worker mode (quor --quor-worker KIND).
    static bool isWorkerCommand(int argc, char** argv) noexcept;
    // A worker program's main, in worker mode: runs the body of the kind
    // named in argv and ends the process.
    [[noreturn]] static void runWorker(int argc, char** argv, std::initializer_list<Kind> kinds);

private:
    void reap(bool hung, double timeoutSeconds);
    std::string callText(const char* verb) const;

    pid_t pid_ = -1;
    int channel_ = -1, pidfd_ = -1, lifeline_ = -1;
    BundleCallRecord* record_ = nullptr;
    bool ended_ = false, failed_ = false, interrupted_ = false;
    std::string buffer_;
    std::string ending_;
};

// This executable, for a worker of the kinds it runs (quor's own); a test
// program names the quor it runs instead.
std::filesystem::path ownProgram();
void setOwnProgram(const std::filesystem::path& program);

// "SIGSEGV (Segmentation fault)", or "signal 42".
std::string signalText(int signal);

}  // namespace quor
