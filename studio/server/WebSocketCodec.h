// The WebSocket framing (RFC 6455) of the studio's stream, server side: the
// frames the studio writes, and a reader that takes a client's bytes as they
// come and hands back whole messages, or the reason the client broke the
// protocol (with the close code to answer).
//
// The reader is strict: every client frame is masked, no reserved bit or
// opcode is used (no extension is ever agreed on), control frames are whole
// and at most 125 bytes, fragments continue a started message only, a close
// carries a valid code and text is UTF-8. A message longer than the limit
// ends the connection with 1009 before its bytes are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quor {

namespace ws {

enum Opcode : std::uint8_t { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

// Close codes.
constexpr std::uint16_t kNormal = 1000, kGoingAway = 1001, kProtocolError = 1002, kUnsupportedData = 1003,
                        kInvalidText = 1007, kPolicyViolation = 1008, kTooBig = 1009;

// The header of an unmasked, final frame of this opcode and payload length
// (2, 4 or 10 bytes): the payload follows it on the wire.
std::string frameHeader(Opcode opcode, std::size_t length);
// A whole close frame with a code and a short reason (cut to fit 125 bytes).
std::string closeFrame(std::uint16_t code, std::string_view reason = {});

}  // namespace ws

class WebSocketReader {
public:
    struct Event {
        enum Kind { None, Message, Ping, Pong, Close, Violation } kind = None;
        ws::Opcode opcode = ws::Text;  // Message: Text or Binary
        std::string payload;           // the message, ping data; Close, Violation: the reason
        std::uint16_t code = 0;        // Close: the client's code (1005 when none); Violation: the code to send
    };

    explicit WebSocketReader(std::size_t maxMessageBytes) : maxMessage_(maxMessageBytes) {}

    // Appends bytes read from the client.
    void feed(std::string_view bytes) { buffer_.append(bytes); }
    // The next event the bytes so far make, or None when more are needed.
    // After a Violation or a Close, the reader answers None for good.
    Event next();

private:
    Event violation(std::uint16_t code, std::string reason);

    std::size_t maxMessage_;
    std::string buffer_;
    std::size_t at_ = 0;          // bytes of buffer_ already taken
    std::string message_;         // a fragmented message being received
    std::optional<ws::Opcode> fragmented_;
    bool done_ = false;
};

}  // namespace quor
