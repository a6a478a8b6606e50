// One WebSocket client of the studio's stream: its connection after the
// opening handshake, read on the thread that calls serve() and written by a
// sender thread of its own.
//
// The evaluation thread offers each new frame and state message; the client
// keeps only the newest of each, so a slow client skips frames instead of
// building up a backlog, and never holds the evaluation thread back. The
// sender writes state before frame. A client that acknowledges frames is
// paced: it has at most kWindow frames unacknowledged, so frames do not
// queue up in the sockets' buffers either. A client that does not read what
// it is sent within the write timeout is dropped.
//
// serve() reads the client's frames (see WebSocketReader): an acknowledgement
// paces the client, any other text message is handed to onCommand; a
// protocol violation, a binary or oversized message, or more messages than
// the rate allows, ends the connection with the matching close code; a close
// from the client is answered with a close. stop(), from any thread, makes
// serve() say goodbye (1001) and return at once, whatever the client does.
//
// The socket stays the caller's: serve() shuts it down when it returns, and
// the caller closes it. Destruction stops and joins the sender.
#pragma once

#include <atomic>
#include <chrono>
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

    struct Limits {
        std::size_t maxMessageBytes = 64u << 10;
        // Messages from the client: a burst of this many, then this many a second.
        double burst = 1000, perSecond = 1000;
        std::chrono::milliseconds writeTimeout{5000};
    };

    using OnCommand = std::function<void(std::string message)>;

    StreamClient(int socket, Limits limits, OnCommand onCommand);
    ~StreamClient();
    StreamClient(const StreamClient&) = delete;
    StreamClient& operator=(const StreamClient&) = delete;

    void serve();
    void stop();

    void offerFrame(std::shared_ptr<const std::string> frame);
    void offerState(std::shared_ptr<const std::string> state);
    // Frames replaced before they were sent.
    std::uint64_t skipped() const;

private:
    void send();
    void acknowledge();
    // Writes whole frames within the write timeout; false when the
    // connection is stopped, broken or not read.
    bool write(std::string_view header, std::string_view payload);
    // A close frame, if the connection can still carry one at once.
    void sayGoodbye(std::uint16_t code, std::string_view reason);
    void end();

    int socket_;
    Limits limits_;
    OnCommand onCommand_;
    int wake_ = -1;  // eventfd: readable once the connection is to end
    std::atomic<bool> stopRequested_{false};

    std::mutex writeMutex_;
    bool torn_ = false;  // a frame was left half written

    mutable std::mutex mutex_;
    std::condition_variable wakeSender_;
    std::shared_ptr<const std::string> frame_, state_;
    std::uint64_t skipped_ = 0;
    bool paced_ = false;
    int unacknowledged_ = 0;
    bool ended_ = false;
    std::thread sender_;
};

}  // namespace quor
