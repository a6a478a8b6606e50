// The stream's WebSocket framing on its own: frame headers, and the reader's
// strictness with what a client sends.
#include "studio/server/WebSocketCodec.h"

#include <gtest/gtest.h>

#include "studio/server/Utf8Text.h"

namespace quor {
namespace {

using Event = WebSocketReader::Event;

// A frame as a client writes it: masked unless told otherwise.
std::string clientFrame(std::uint8_t first, std::string_view payload, bool masked = true) {
    // The first byte holds the final-frame bit 0x80, three reserved bits and the opcode in the low
    // four: 0x81 is a whole text message, 0x80 the last continuation, 0x89 a ping.
    std::string f(1, static_cast<char>(first));
    const char bit = masked ? '\x80' : '\0';
    const std::size_t n = payload.size();
    // Up to 125 the length sits in the second byte itself; 126 and 127 there announce a 16-bit or
    // 64-bit length, high byte first. 300 is 0x012c, so it is written as 126, 0x01, 0x2c.
    if (n < 126) {
        f += static_cast<char>(bit | static_cast<char>(n));
    } else if (n < 65536) {
        f += static_cast<char>(bit | 126);
        f += static_cast<char>(n >> 8);
        f += static_cast<char>(n & 0xff);
    } else {
        f += static_cast<char>(bit | 127);
        for (int shift = 56; shift >= 0; shift -= 8) f += static_cast<char>((n >> shift) & 0xff);
    }
    const char mask[4] = {'\x12', '\x34', '\x56', '\x78'};
    if (masked) f.append(mask, 4);
    // The four mask bytes repeat over the payload, and XOR with the same bytes restores it.
    for (std::size_t i = 0; i < n; ++i) f += masked ? static_cast<char>(payload[i] ^ mask[i & 3]) : payload[i];
    return f;
}

// With fin false this opens a fragmented message, which 0x80 frames must finish.
std::string text(std::string_view s, bool fin = true) { return clientFrame(fin ? 0x81 : 0x01, s); }

// The sizes sit on both sides of each change of form: 125 and 126, 65535 and 65536. The mask bit
// stays clear, as these are the server's frames.
TEST(WebSocketCodec, FrameHeadersCarryTheLengthInTheShortestForm) {
    EXPECT_EQ(ws::frameHeader(ws::Text, 0), std::string("\x81\x00", 2));
    EXPECT_EQ(ws::frameHeader(ws::Binary, 125), "\x82\x7d");
    EXPECT_EQ(ws::frameHeader(ws::Binary, 126), std::string("\x82\x7e\x00\x7e", 4));
    EXPECT_EQ(ws::frameHeader(ws::Binary, 65535), std::string("\x82\x7e\xff\xff", 4));
    EXPECT_EQ(ws::frameHeader(ws::Binary, 65536), std::string("\x82\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10));
    // 1002 is 0x03ea; with "no" the payload is 4 bytes.
    EXPECT_EQ(ws::closeFrame(1002, "no"), std::string("\x88\x04\x03\xea", 4) + "no");
    // A control frame carries at most 125 bytes, so a reason of 200 is cut to the 123 left after
    // the code.
    EXPECT_EQ(ws::closeFrame(1000, std::string(200, 'x')).size(), 2u + 125u);
}

TEST(WebSocketCodec, MessagesArriveWholeHoweverTheBytesAreCut) {
    // The ping stands between the two halves of a message, which the protocol allows for control
    // frames. It is reported first, because the message is complete only with the third frame.
    const std::string bytes = text("{\"ti", false) + clientFrame(0x89, "ping") + clientFrame(0x80, "me\": 2}") +
                              text(std::string(300, 'y'));
    WebSocketReader reader(1024);
    std::vector<Event> events;
    for (char c : bytes) {  // one byte at a time
        // The view covers only c, which the next pass overwrites, so the reader must keep its own
        // copy of an unfinished frame.
        reader.feed(std::string_view(&c, 1));
        // One feed may complete several frames, so next is called until it answers None.
        for (Event e = reader.next(); e.kind != Event::None; e = reader.next()) events.push_back(e);
    }
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, Event::Ping);
    EXPECT_EQ(events[0].payload, "ping");
    EXPECT_EQ(events[1].kind, Event::Message);
    EXPECT_EQ(events[1].payload, "{\"time\": 2}");
    EXPECT_EQ(events[2].payload, std::string(300, 'y'));
}

TEST(WebSocketCodec, ViolationsNameTheirCloseCode) {
    struct Case {
        const char* what;
        std::string bytes;
        std::uint16_t code;
    } cases[] = {
        {"unmasked", clientFrame(0x81, "{}", false), ws::kProtocolError},
        {"reserved bit 1", clientFrame(0xc1, "{}"), ws::kProtocolError},
        {"reserved bit 3", clientFrame(0x91, "{}"), ws::kProtocolError},
        {"data opcode 3", clientFrame(0x83, "{}"), ws::kProtocolError},
        {"control opcode 11", clientFrame(0x8b, ""), ws::kProtocolError},
        {"ping of 126 bytes", clientFrame(0x89, std::string(126, 'p')), ws::kProtocolError},
        {"fragmented ping", clientFrame(0x09, "p"), ws::kProtocolError},
        {"continuation of nothing", clientFrame(0x80, "{}"), ws::kProtocolError},
        {"message inside a message", text("{", false) + text("{}"), ws::kProtocolError},
        {"one-byte close", clientFrame(0x88, "x"), ws::kProtocolError},
        {"close code 1005", clientFrame(0x88, "\x03\xed"), ws::kProtocolError},
        {"close code 999", clientFrame(0x88, "\x03\xe7"), ws::kProtocolError},
        {"close reason not UTF-8", clientFrame(0x88, "\x03\xe8\xff"), ws::kInvalidText},
        {"text not UTF-8", text("\xc3\x28"), ws::kInvalidText},
        {"too long", text(std::string(65, 'x')), ws::kTooBig},
        {"too long in fragments", text(std::string(40, 'x'), false) + clientFrame(0x80, std::string(40, 'x')),
         ws::kTooBig},
    };
    for (const Case& c : cases) {
        // The limit of 64 holds for the whole message: 65 bytes in one frame are too many, and so
        // are two fragments of 40, though each alone would fit.
        WebSocketReader reader(64);
        reader.feed(c.bytes);
        Event e = reader.next();
        EXPECT_EQ(e.kind, Event::Violation) << c.what;
        EXPECT_EQ(e.code, c.code) << c.what;
        reader.feed(text("{}"));
        EXPECT_EQ(reader.next().kind, Event::None) << c.what << ": nothing is read after a violation";
    }
    // A huge announced length is refused from the header alone.
    WebSocketReader reader(64);
    // 0xff is the mask bit plus 127, and the eight bytes after it say 2^40. Neither mask nor
    // payload follows, so a reader that waited for them would answer None.
    reader.feed(std::string("\x81\xff\x00\x00\x01\x00\x00\x00\x00\x00", 10));
    EXPECT_EQ(reader.next().code, ws::kTooBig);
}

// The code is the first two payload bytes, high byte first: 0x0bb8 is 3000. An empty close is
// reported as 1005, a code that is itself a violation when sent.
TEST(WebSocketCodec, ACloseCarriesItsCode) {
    struct Case {
        std::string payload;
        std::uint16_t code;
    } cases[] = {{"", 1005}, {"\x03\xe8", 1000}, {"\x03\xe9going", 1001}, {"\x0b\xb8", 3000}, {"\x13\x87", 4999}};
    for (const Case& c : cases) {
        WebSocketReader reader(64);
        reader.feed(clientFrame(0x88, c.payload));
        const Event e = reader.next();
        EXPECT_EQ(e.kind, Event::Close);
        EXPECT_EQ(e.code, c.code);
    }
}

TEST(Utf8Text, ValidTextAndReplacements) {
    // One to four bytes per character, up to U+10FFFF, the last code point.
    for (std::string_view good : {"", "plain", "h\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf"})
        EXPECT_TRUE(validUtf8(good)) << good;
    // Overlong forms, a surrogate, a value past U+10FFFF, cut sequences and a lone continuation
    // byte are all invalid.
    for (std::string_view bad : {"\xff", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82",
                                 "\x80", "a\xc3"})
        EXPECT_FALSE(validUtf8(bad)) << bad;
    // The bad byte becomes U+FFFD (ef bf bd), and the valid text around it stays.
    EXPECT_EQ(withValidUtf8("no\xffise"), "no\xef\xbf\xbdise");
    EXPECT_EQ(withValidUtf8("h\xc3\xa9\xc3"), "h\xc3\xa9\xef\xbf\xbd");
}

}  // namespace
}  // namespace quor
