// Frames sent live over OSC (Open Sound Control), with liblo.
//
// Each frame goes out as bundles that all carry the frame's timetag, each
// bundle one datagram of at most about 8 KB, holding in order:
//
//   /quor/frame   h frame   d time   i outputs
//   /quor/output  h frame   i output   s name   i members   i width   s column...
//   /quor/values  h frame   i output   i first member   d value...   (rows of width values)
//   /quor/end     h frame   i values messages sent for the frame
//
// Values are OSC doubles, the same bits as the structure holds. A values
// message carries at most kValuesPerMessage numbers and only whole members.
// docs/osc.md describes the address space for receivers.
#pragma once

#include <chrono>
#include <cstdint>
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
};

class OscSender {
public:
    static constexpr std::size_t kValuesPerMessage = 768;
    static constexpr std::size_t kBundleBytes = 8192;

    // "osc.udp://HOST:PORT" or "osc.tcp://HOST:PORT"; raises UsageError for
    // anything else.
    explicit OscSender(const std::string& url);
    ~OscSender();
    OscSender(const OscSender&) = delete;
    OscSender& operator=(const OscSender&) = delete;

    bool tcp() const noexcept { return tcp_; }
    const std::string& url() const noexcept { return url_; }

    // Sends the frame timetagged `when`. Answers false when a datagram could
    // not be sent (UDP: the frame was not delivered whole); raises UsageError
    // naming the receiver when a TCP connection fails.
    bool send(std::uint64_t frame, double time, const std::vector<OscOutput>& outputs,
              std::chrono::system_clock::time_point when);

private:
    std::string url_;
    void* address_ = nullptr;  // lo_address
    bool tcp_ = false;
};

}  // namespace quor
