/*
 * Writes the server's unmasked frames and turns the client's bytes into events. Bytes collect in a
 * buffer, and each call of next() parses from the first byte not yet taken until it has an event
 * or runs short. A frame is taken only when it is whole, so a short one is parsed again from its
 * start after more bytes are fed. Data frames add to the message being built, while control frames
 * are answered at once.
 */
#include "studio/server/WebSocketCodec.h"

#include "studio/server/Utf8Text.h"

namespace quor {

namespace ws {

std::string frameHeader(Opcode opcode, std::size_t length) {
    std::string h;
    h += static_cast<char>(0x80 | opcode);
    if (length < 126) {
        h += static_cast<char>(length);
    } else if (length < 65536) {
        // Lengths go out with the high byte first: 300 is written as 126, 1, 44.
        h += static_cast<char>(126);
        h += static_cast<char>(length >> 8);
        h += static_cast<char>(length & 0xff);
    } else {
        h += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8) h += static_cast<char>((std::uint64_t{length} >> shift) & 0xff);
    }
    return h;
}

std::string closeFrame(std::uint16_t code, std::string_view reason) {
    // A control frame holds at most 125 bytes, and the code takes two of them.
    reason = reason.substr(0, 123);
    // Cut on a character boundary, so the reason stays UTF-8.
    while (!reason.empty() && !validUtf8(reason)) reason.remove_suffix(1);
    std::string payload;
    payload += static_cast<char>(code >> 8);
    payload += static_cast<char>(code & 0xff);
    payload += reason;
    return frameHeader(Close, payload.size()) + payload;
}

}  // namespace ws

namespace {

bool validCloseCode(std::uint16_t code) {
    // 1004, 1005 and 1006 are refused below because they are reserved and may not be sent in a
    // close frame.
    if (code >= 3000 && code <= 4999) return true;  // registered and private codes
    return code >= 1000 && code <= 1014 && code != 1004 && code != 1005 && code != 1006;
}

}  // namespace

WebSocketReader::Event WebSocketReader::violation(std::uint16_t code, std::string reason) {
    done_ = true;
    buffer_.clear();
    message_.clear();
    Event e;
    e.kind = Event::Violation;
    e.code = code;
    e.payload = std::move(reason);
    return e;
}

WebSocketReader::Event WebSocketReader::next() {
    while (!done_) {
        // The view points into buffer_, so the mask and payload must be used or copied before the
        // buffer is cleared or erased below.
        const std::string_view b = std::string_view(buffer_).substr(at_);
        if (b.size() < 2) break;
        const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(b[i]); };
        const bool fin = byte(0) & 0x80;
        const auto opcode = static_cast<ws::Opcode>(byte(0) & 0x0f);
        if (byte(0) & 0x70) return violation(ws::kProtocolError, "reserved bits set");
        if (!(byte(1) & 0x80)) return violation(ws::kProtocolError, "a client frame is not masked");
        std::uint64_t length = byte(1) & 0x7f;
        std::size_t header = 2;
        if (length == 126) {
            if (b.size() < 4) break;
            length = (std::uint64_t{byte(2)} << 8) | byte(3);
            header = 4;
        } else if (length == 127) {
            if (b.size() < 10) break;
            length = 0;
            for (std::size_t i = 2; i < 10; ++i) length = (length << 8) | byte(i);
            if (length >> 63) return violation(ws::kProtocolError, "a frame length with its top bit set");
            header = 10;
        }
        const bool control = opcode & 0x08;
        if (control) {
            if (opcode != ws::Close && opcode != ws::Ping && opcode != ws::Pong)
                return violation(ws::kProtocolError, "a reserved control opcode");
            if (!fin) return violation(ws::kProtocolError, "a fragmented control frame");
            if (length > 125) return violation(ws::kProtocolError, "a control frame longer than 125 bytes");
        } else {
            if (opcode != ws::Continuation && opcode != ws::Text && opcode != ws::Binary)
                return violation(ws::kProtocolError, "a reserved data opcode");
            if (opcode == ws::Continuation && !fragmented_)
                return violation(ws::kProtocolError, "a continuation with no message to continue");
            if (opcode != ws::Continuation && fragmented_)
                return violation(ws::kProtocolError, "a new message inside a fragmented one");
            // The first test also keeps the sum in the second from wrapping round. Both run on the
            // header alone, before waiting for the payload, so a huge announced length is not
            // buffered first.
            if (length > maxMessage_ || message_.size() + length > maxMessage_)
                return violation(ws::kTooBig, "the message is longer than " + std::to_string(maxMessage_) + " bytes");
        }
        // at_ has not moved yet, so leaving here loses nothing.
        if (b.size() < header + 4 + length) break;
        const std::string_view mask = b.substr(header, 4);
        std::string payload(b.substr(header + 4, static_cast<std::size_t>(length)));
        for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i & 3]);
        at_ += header + 4 + static_cast<std::size_t>(length);
        if (at_ == buffer_.size()) {
            buffer_.clear();
            at_ = 0;
        } else if (at_ > 65536) {
            // Taken bytes are dropped only past 64 KiB, so that a run of small frames does not
            // shift the buffer each time.
            buffer_.erase(0, at_);
            at_ = 0;
        }

        Event e;
        if (opcode == ws::Ping || opcode == ws::Pong) {
            e.kind = opcode == ws::Ping ? Event::Ping : Event::Pong;
            e.payload = std::move(payload);
            return e;
        }
        if (opcode == ws::Close) {
            if (payload.size() == 1) return violation(ws::kProtocolError, "a close frame with a one-byte body");
            e.kind = Event::Close;
            // 1005 stands for a close without a code and is replaced when the payload has one.
            e.code = 1005;
            if (payload.size() >= 2) {
                e.code = static_cast<std::uint16_t>((static_cast<std::uint8_t>(payload[0]) << 8) |
                                                    static_cast<std::uint8_t>(payload[1]));
                if (!validCloseCode(e.code)) return violation(ws::kProtocolError, "an invalid close code");
                if (!validUtf8(std::string_view(payload).substr(2)))
                    return violation(ws::kInvalidText, "a close reason that is not UTF-8");
                e.payload = payload.substr(2);
            }
            done_ = true;
            return e;
        }
        // Only the first fragment names the type, so it is kept until the final one. Control
        // frames have returned above, so a ping between two fragments leaves the message as it is.
        if (opcode != ws::Continuation) fragmented_ = opcode;
        message_ += payload;
        if (!fin) continue;
        e.kind = Event::Message;
        e.opcode = *fragmented_;
        e.payload = std::move(message_);
        message_.clear();
        fragmented_.reset();
        // Checked on the whole message, since a fragment may end inside a character.
        if (e.opcode == ws::Text && !validUtf8(e.payload))
            return violation(ws::kInvalidText, "a text message that is not UTF-8");
        return e;
    }
    return {};
}

}  // namespace quor
