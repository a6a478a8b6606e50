// An output file that is either written whole or not at all, and that writes
// where a Unix tool would:
//
// - "-" is standard output; "/dev/stdout", "/dev/stderr" and "/dev/fd/N"
//   (as process substitution names them) write to that descriptor.
// - A symbolic link is followed to its target, which is the file written,
//   except a link of another user in a sticky folder everyone may write
//   (as /tmp), which is refused as the kernel refuses it to a shell's ">".
// - Anything that is not a regular file (a terminal, a device, a FIFO, a
//   socket) is written in place, as it stands. A FIFO is written only when
//   named itself, not through a link, and waits for its reader as ">" does;
//   one of another user in such a shared folder is refused.
// - A regular file, new or existing, is written to a temporary file beside
//   it that is renamed over it only by commit(), once everything was written.
//   A replaced file keeps its mode and owner; a new file gets the mode 0666
//   less the umask. An existing file the user may not write is refused, as
//   a shell's ">" refuses it, and so is an existing file in a folder that
//   takes no new file (with a message pointing to "-o -" and ">"). A file with more than one name, or one whose
//   owner or group the new file could not take (another user's file), is
//   written in place by commit() from the complete temporary file instead,
//   so every name sees the new content and the file stays whose it was.
// - A temporary file is named ".NAME.quor-PID-XXXXXXXX" and locked while it
//   is written; opening an output in a folder removes the ones left there by
//   killed runs.
//
// Every failure (a missing folder, a full disk, a file size limit, a closed
// pipe) raises UsageError naming the file; after it the old file stands as it
// was and the temporary file is gone. Destroying an OutputFile that was not
// committed discards what was written, so an exception between open and
// commit leaves nothing behind.
//
//   OutputFile out("frames.jsonl");
//   for (...) out.write(record);   // streamed, not held in memory
//   out.commit();
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>

namespace quor {

class OutputFile {
public:
    // Opens the destination; raises UsageError when it cannot be written
    // (no such folder, a folder as the name, no permission, a link loop).
    explicit OutputFile(const std::filesystem::path& name);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Appends text. Raises UsageError when the write fails; the file is then
    // discarded and further writes and commit raise again.
    void write(std::string_view text);
    // Finishes the file: a regular file replaces the old one, in place
    // output is flushed. Raises UsageError when that fails.
    void commit();

    // The name as given, for messages.
    const std::string& name() const noexcept { return name_; }
    // True when written in place (standard output, a device, a FIFO...),
    // false when a regular file is replaced at commit.
    bool inPlace() const noexcept { return temp_.empty(); }
    // The file written, with links followed: the file that will be replaced,
    // or the node written in place. Empty for a descriptor such as "-".
    const std::filesystem::path& target() const noexcept { return target_; }

private:
    [[noreturn]] void fail(int error);
    void discard() noexcept;
    void untrack() noexcept;

    std::string name_;
    std::filesystem::path target_;
    std::string temp_;  // the temporary file's path; empty when in place
    int fd_ = -1;
    bool ownsFd_ = true;
    bool failed_ = false;
    bool committed_ = false;
    bool copyAtCommit_ = false;  // a regular file written in place at commit instead of replaced
    std::atomic<const char*>* tracked_ = nullptr;  // the slot naming temp_ for a signal handler
};

// Makes the signals that end a process from outside (SIGINT, SIGTERM,
// SIGHUP, SIGPIPE, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM,
// SIGPROF, SIGPOLL, SIGPWR, SIGSTKFLT and the real-time signals; those not
// ignored) remove the temporary files of the OutputFiles still open before
// the process ends as the signal would end it. For a program's main; a
// program with handlers of its own leaves it.
void removeTemporaryFilesOnSignals();

// The whole content at once through an OutputFile.
void writeFileAtomically(const std::filesystem::path& path, std::string_view content);

}  // namespace quor
