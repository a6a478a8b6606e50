// One WebSocket client of the studio's stream, with its own sender thread.
//
// The evaluation thread offers each new frame and state message; the client
// keeps only the newest of each, so a slow client skips frames instead of
// building up a backlog, and never holds the evaluation thread back. The
// sender writes state before frame. A client that acknowledges frames is
// paced: it has at most kWindow frames unacknowledged, so frames do not
// queue up in the sockets' buffers either. Destruction stops and joins the
// sender.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace quor {

class StreamClient {
public:
    static constexpr int kWindow = 2;

    // Writes one message (binary or text); answers false once the
    // connection is gone, which ends the sender.
    using Writer = std::function<bool(bool binary, std::string_view message)>;

    explicit StreamClient(Writer writer);
    ~StreamClient();
    StreamClient(const StreamClient&) = delete;
    StreamClient& operator=(const StreamClient&) = delete;

    void offerFrame(std::shared_ptr<const std::string> frame);
    void offerState(std::shared_ptr<const std::string> state);
    // The client has a frame; from the first call on, the client is paced.
    void acknowledge();
    // Frames replaced before they were sent.
    std::uint64_t skipped() const;

private:
    void run();

    Writer writer_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::shared_ptr<const std::string> frame_, state_;
    std::uint64_t skipped_ = 0;
    bool paced_ = false;
    int unacknowledged_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace quor
