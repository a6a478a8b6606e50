// Studios this one started for the macro files its composition uses, so
// that the page can open such a file for editing in a studio of its own.
//
// Each is `quor studio --with-parent FILE`, started anew (posix_spawn), its
// standard input a pipe whose only writer is this process: the sibling stops
// as on Ctrl-C (keeping a draft of unsaved edits) when that pipe closes,
// which is when this studio stops or ends in any way, SIGKILL included. Its
// first line on standard output gives its URL; the rest of its output goes
// where this studio's goes. A file asked for again while its studio runs
// gets that studio's URL.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace quor {

class SiblingStudios {
public:
    // program: quor; host: the address this studio listens on, which its
    // siblings listen on too.
    SiblingStudios(std::filesystem::path program, std::string host);
    ~SiblingStudios();  // stops every sibling, waiting a moment for each
    SiblingStudios(const SiblingStudios&) = delete;
    SiblingStudios& operator=(const SiblingStudios&) = delete;

    // The URL of the studio for file (absolute), started if none runs.
    // Raises std::runtime_error, saying why, when none starts.
    std::string open(const std::filesystem::path& file);

private:
    struct Sibling {
        pid_t pid = -1;
        int pidfd = -1;
        int lifeline = -1;  // the write end of its standard input
        int output = -1;    // the read end of its standard output
        std::string url;
    };
    static bool alive(const Sibling& s);
    static void stop(Sibling& s);

    std::filesystem::path program_;
    std::string host_;
    std::mutex lock_;
    std::map<std::filesystem::path, Sibling> running_;
};

}  // namespace quor
