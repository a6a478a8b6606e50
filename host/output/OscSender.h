// Frames sent live over OSC (Open Sound Control): liblo writes the messages,
// quor's own socket sends them, so that no send ever blocks.
//
// Each frame goes out as bundles that all carry the frame's timetag, each
// bundle one datagram of at most kDatagramBytes, holding in order:
//
//   /quor/frame   h frame   d time   i outputs
//   /quor/output  h frame   i output   s name   i members   i width   s column...
//   /quor/values  h frame   i output   i first member   d value...   (rows of width values)
//   /quor/number  h frame   i output   s name   d value      (a number output, instead of both above)
//   /quor/index   h frame   i output   s name   h value      (an index output, the same)
//   /quor/end     h frame   i values, number and index messages sent for the frame
//
// Values are OSC doubles, the same bits as the structure holds. A values
// message carries at most kValuesPerMessage numbers and only whole members.
// docs/osc.md describes the address space for receivers.
//
// Over UDP the datagrams of a frame are spread evenly over the time the
// caller gives, so that a receiver's socket buffer need not hold a whole
// frame at once. Over TCP (OSC 1.0 streams: each bundle after its size) a
// frame is written only while the receiver takes it: a frame that finds the
// previous one still waiting is skipped, and a write never waits past the
// time given.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace quor {

// One output of a frame as plain numbers: members rows of `columns` values.
struct OscOutput {
    std::string name;
    std::vector<std::string> columns;
    std::size_t members = 0;
    std::span<const double> values;  // members * columns.size(), row by row
    // A number or index output is one value, sent as one message.
    enum class Scalar : std::uint8_t { None, Number, Index } scalar = Scalar::None;
    double number = 0;
    std::uint64_t index = 0;
};

// Where frames go: "osc.udp://HOST:PORT" or "osc.tcp://HOST:PORT", with an
// optional "/" at the end. HOST is a name, an IPv4 address or an IPv6
// address in brackets ("[::1]"); PORT is 1 to 65535.
struct OscAddress {
    bool tcp = false;
    std::string host;  // without brackets
    std::uint16_t port = 0;
};
// Raises UsageError, naming what is wrong, for anything else.
OscAddress parseOscUrl(const std::string& url);

class OscSender {
public:
    static constexpr std::size_t kValuesPerMessage = 768;
    static constexpr std::size_t kDatagramBytes = 8192;

    enum class Delivery {
        Sent,     // every datagram went out (UDP), or the frame is in the stream (TCP)
        Failed,   // UDP: a datagram could not be sent, so the frame is not whole
        Skipped,  // TCP: the receiver had not taken the previous frame yet
    };

    // Reads the URL, resolves the host and, over TCP, connects (waiting at
    // most a few seconds). Raises UsageError naming the address and the
    // reason for a malformed URL, an unknown host or a refused connection.
    explicit OscSender(const std::string& url);
    ~OscSender();
    OscSender(const OscSender&) = delete;
    OscSender& operator=(const OscSender&) = delete;

    bool tcp() const noexcept { return address_.tcp; }
    const std::string& url() const noexcept { return url_; }

    // Sends the frame timetagged `when`, taking until `until` at most: over
    // UDP the datagrams are spread evenly up to then; over TCP what the
    // receiver has not taken by then stays queued for the next call. Stops
    // early once `stop` answers true. Raises UsageError when a TCP
    // connection breaks, or a message cannot fit a datagram.
    Delivery send(std::uint64_t frame, double time, const std::vector<OscOutput>& outputs,
                  std::chrono::system_clock::time_point when, std::chrono::steady_clock::time_point until,
                  const std::function<bool()>& stop);

    // TCP: writes what is still queued, until `until` at most. Answers false
    // when part of a frame was left unsent.
    bool finish(std::chrono::steady_clock::time_point until, const std::function<bool()>& stop);

private:
    bool writeQueued(std::chrono::steady_clock::time_point until, const std::function<bool()>& stop);

    std::string url_;
    OscAddress address_;
    int socket_ = -1;
    std::vector<unsigned char> queued_;  // TCP: bytes of the current frame not yet written
    std::size_t written_ = 0;
};

}  // namespace quor
