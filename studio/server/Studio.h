// The studio: an HTTP and WebSocket server (civetweb) in front of one
// StudioSession, for a page in a browser on the same machine.
//
// Construction loads the composition on the studio's evaluation thread, then
// listens; it raises UsageError when the composition does not load or the
// address cannot be bound. From then on the server's I/O threads only pass
// bytes: each request becomes a job for the evaluation thread, which hands
// it to the evaluation worker, a process that holds the session and alone
// touches platform objects (see EvaluationWorker.h); the reply comes back as
// bytes. A bundle that crashes takes the worker down, not the server. While the
// transport plays, the evaluation thread makes frames at its fps and offers
// them to every stream client, each with its page's preview, if it has one
// (PUT /api/preview; see OutputPreview.h). Destruction stops the server, the watcher
// and the evaluation thread, in that order.
//
// Every request must show the token, name the studio in Host and, when it
// sends an Origin, come from the studio's own origin (see AccessGuard).
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/core/PatchRegistry.h"
#include "studio/server/StudioSession.h"

namespace quor {

struct StudioOptions {
    std::string host = "127.0.0.1";     // an IPv4 address
    int port = 0;                       // 0: any free port
    std::filesystem::path webFolder;    // the page
    std::filesystem::path threeFolder;  // three.js; missing: the page has no 3-D view
    std::size_t maxBodyBytes = 8u << 20;
    std::size_t maxMessageBytes = 64u << 10;
    int maxStreams = 16;  // WebSocket clients at once
    double hangSeconds = 10;  // a call into the evaluation worker taking longer is a hang
};

// A row of the studio's interface: a method, a path ("{NAME}" stands for one
// URL-encoded name) and whether the call changes the studio's state.
struct StudioRoute {
    std::string method;
    std::string path;
    bool changesState;
};

class Studio {
public:
    // Every call of the interface, in the order the server tries them.
    static std::vector<StudioRoute> routes();

    Studio(const PatchRegistry& registry, StudioSource source, StudioOptions options);
    ~Studio();
    Studio(const Studio&) = delete;
    Studio& operator=(const Studio&) = delete;

    int port() const noexcept;
    // What the studio gave up to start, for the user: fewer server threads
    // under a limit on processes or memory.
    const std::vector<std::string>& warnings() const noexcept;
    // http://HOST:PORT/?token=TOKEN
    std::string url() const;
    // What became of the edits not saved, as the last state said: where
    // their draft is, or why there is none; nothing when all are saved.
    std::optional<std::string> unsavedEdits() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace quor
