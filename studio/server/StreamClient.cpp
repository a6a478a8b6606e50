/*
 * Runs one WebSocket connection on two threads: serve() reads and answers on the caller's thread,
 * while send() writes the offered state and frames on its own. The offer methods only swap a
 * pointer under mutex_ and wake the sender, so they never wait for the socket. Both threads write
 * to the socket, and writeMutex_ keeps their frames whole and apart. Either side finishes the
 * connection through end(), which wakes the sender by the condition variable and any poll by the
 * eventfd.
 */
#include "studio/server/StreamClient.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "studio/server/WebSocketCodec.h"

namespace quor {

using Clock = std::chrono::steady_clock;

StreamClient::StreamClient(int socket, Limits limits, OnCommand onCommand)
    : socket_(socket), limits_(limits), onCommand_(std::move(onCommand)) {
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const int flags = ::fcntl(socket_, F_GETFL);
    if (flags >= 0) (void)::fcntl(socket_, F_SETFL, flags | O_NONBLOCK);
    // Started last, since send() uses the members set up above.
    sender_ = std::thread([this] { send(); });
}

// The sender may be polling wake_ inside write(), so the eventfd is closed only after the join.
StreamClient::~StreamClient() {
    stop();
    sender_.join();
    if (wake_ >= 0) ::close(wake_);
}

// May be called repeatedly and from either thread. Nothing reads the eventfd, so once written it
// stays readable and each later poll on it returns at once.
void StreamClient::end() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    wakeSender_.notify_all();
    const std::uint64_t one = 1;
    if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
}

void StreamClient::stop() {
    // Set before end() wakes serve(), which reads it to tell a requested stop, which gets a
    // goodbye, from a sender that gave up.
    stopRequested_ = true;
    end();
}

void StreamClient::offerFrame(std::shared_ptr<const std::string> frame) {
    {
        std::lock_guard lock(mutex_);
        // A frame still waiting here was never sent, so replacing it counts as a skip.
        if (frame_) ++skipped_;
        frame_ = std::move(frame);
    }
    wakeSender_.notify_all();
}

void StreamClient::offerState(std::shared_ptr<const std::string> state) {
    {
        std::lock_guard lock(mutex_);
        state_ = std::move(state);
    }
    wakeSender_.notify_all();
}

void StreamClient::acknowledge() {
    {
        std::lock_guard lock(mutex_);
        // The first acknowledgement only turns pacing on, because frames sent before it were not
        // counted. From then on, two frames may be outstanding and a third waits for the next
        // acknowledgement.
        if (paced_ && unacknowledged_ > 0) --unacknowledged_;
        paced_ = true;
    }
    wakeSender_.notify_all();
}

std::uint64_t StreamClient::skipped() const {
    std::lock_guard lock(mutex_);
    return skipped_;
}

// The lock is held until the frame is out or given up, so a pong cannot land in the middle of a
// large frame.
bool StreamClient::write(std::string_view header, std::string_view payload) {
    std::lock_guard lock(writeMutex_);
    if (torn_) return false;
    const Clock::time_point deadline = Clock::now() + limits_.writeTimeout;
    std::size_t done = 0;
    const std::size_t total = header.size() + payload.size();
    while (done < total) {
        iovec parts[2];
        int count = 0;
        // Resumes after a partial send: with a 4-byte header and a 1000-byte payload, done = 504
        // leaves the payload from byte 500 on.
        if (done < header.size()) {
            parts[count++] = {const_cast<char*>(header.data() + done), header.size() - done};
            parts[count++] = {const_cast<char*>(payload.data()), payload.size()};
        } else {
            parts[count++] = {const_cast<char*>(payload.data() + (done - header.size())),
                              payload.size() - (done - header.size())};
        }
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<std::size_t>(count);
        const ssize_t n = ::sendmsg(socket_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd fds[2] = {{socket_, POLLOUT, 0}, {wake_, POLLIN, 0}};
        if (::poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) break;
        // After end() a write that would block gives up here instead of using up its timeout.
        if (fds[1].revents) break;  // stopped
    }
    if (done == total) return true;
    // If no byte went out, the connection is still at a frame boundary and can carry a close
    // frame. After a partial frame, further bytes would be read as its payload, so torn_ bars all
    // later writes.
    torn_ = done > 0;
    return false;
}

void StreamClient::sayGoodbye(std::uint16_t code, std::string_view reason) {
    std::lock_guard lock(writeMutex_);
    if (torn_) return;
    const std::string frame = ws::closeFrame(code, reason);
    // One try: a client that does not read gets no goodbye.
    const ssize_t n = ::send(socket_, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    torn_ = n > 0 && static_cast<std::size_t>(n) < frame.size();
}

void StreamClient::send() {
    for (;;) {
        std::shared_ptr<const std::string> frame, state;
        {
            std::unique_lock lock(mutex_);
            auto frameDue = [this] { return frame_ && (!paced_ || unacknowledged_ < kWindow); };
            // A state passes even when the window is full; the frame then stays in frame_, where a
            // newer one may replace it.
            wakeSender_.wait(lock, [&] { return ended_ || state_ || frameDue(); });
            if (ended_) return;
            state = std::move(state_);
            state_.reset();
            if (frameDue()) {
                frame = std::move(frame_);
                frame_.reset();
                if (paced_) ++unacknowledged_;
            }
        }
        // Written without mutex_, so new offers can come in while the socket is slow.
        if (state && !write(ws::frameHeader(ws::Text, state->size()), *state)) break;
        if (frame && !write(ws::frameHeader(ws::Binary, frame->size()), *frame)) break;
    }
    end();  // the connection is gone or not read: serve() ends it
}

void StreamClient::serve() {
    WebSocketReader reader(limits_.maxMessageBytes);
    std::vector<char> buffer(65536);
    // The rate limit is a bucket that starts full. Messages, acknowledgements included, take one
    // each; pings and pongs take none.
    double allowance = limits_.burst;
    Clock::time_point last = Clock::now();
    auto answer = [&](ws::Opcode opcode, std::string_view payload) {
        const bool ok = write(ws::frameHeader(opcode, payload.size()), payload);
        if (!ok) end();
        return ok;
    };
    bool stopped = false;
    for (bool open = true; open;) {
        pollfd fds[2] = {{socket_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Checked before the read, so a client that keeps sending cannot put off the stop.
        if (fds[1].revents) {
            // Stopped, or the sender gave up on a client that does not read.
            if (stopRequested_) sayGoodbye(ws::kGoingAway, "the studio is stopping");
            stopped = true;
            break;
        }
        const ssize_t n = ::recv(socket_, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (n <= 0) break;  // the client is gone
        reader.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        for (WebSocketReader::Event e = reader.next(); open && e.kind != WebSocketReader::Event::None;
             e = reader.next()) {
            switch (e.kind) {
                case WebSocketReader::Event::Message: {
                    const Clock::time_point now = Clock::now();
                    // With both limits at 1000, a burst of 1000 empties the bucket and half a
                    // second of quiet restores 500; it never holds more than burst.
                    allowance = std::min(limits_.burst,
                                         allowance + limits_.perSecond * std::chrono::duration<double>(now - last).count());
                    last = now;
                    if (allowance < 1) {
                        sayGoodbye(ws::kPolicyViolation, "too many messages");
                        open = false;
                        break;
                    }
                    allowance -= 1;
                    if (e.opcode != ws::Text) {
                        sayGoodbye(ws::kUnsupportedData, "the stream takes text messages only");
                        open = false;
                    } else if (e.payload.starts_with("{\"ack\"")) {  // {"ack": FRAME}: the client has drawn a frame
                        acknowledge();
                    } else {
                        onCommand_(std::move(e.payload));
                    }
                    break;
                }
                case WebSocketReader::Event::Ping:
                    open = answer(ws::Pong, e.payload);
                    break;
                case WebSocketReader::Event::Pong:
                case WebSocketReader::Event::None:
                    break;
                case WebSocketReader::Event::Close:
                    // Answer with the client's code, or with none when it sent none.
                    if (e.code == 1005) {
                        // 1005 stands for "no code received" and may not be sent itself, so the
                        // answer is a bare close frame: 0x88, then length 0.
                        std::lock_guard lock(writeMutex_);
                        if (!torn_) (void)::send(socket_, "\x88\x00", 2, MSG_NOSIGNAL | MSG_DONTWAIT);
                    } else {
                        sayGoodbye(e.code, {});
                    }
                    open = false;
                    break;
                case WebSocketReader::Event::Violation:
                    sayGoodbye(e.code, e.payload);
                    open = false;
                    break;
            }
        }
    }
    // Ends the sender too, so it starts no new frame after the close.
    end();
    if (!stopped) {
        // Let the close reach the client before the socket closes: what the
        // client still sends is read and dropped, for a moment at most.
        ::shutdown(socket_, SHUT_WR);
        // Closing a socket with unread input can make TCP reset the connection and lose the close
        // frame. Each poll gets only what is left of the 500 ms, so steady input cannot prolong
        // this.
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(500);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd fd{socket_, POLLIN, 0};
            if (left <= 0 || ::poll(&fd, 1, static_cast<int>(left)) <= 0) break;
            const ssize_t got = ::recv(socket_, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
        }
    }
    ::shutdown(socket_, SHUT_RDWR);
}

}  // namespace quor
