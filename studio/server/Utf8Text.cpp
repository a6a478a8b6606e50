/*
 * Walks text one UTF-8 sequence at a time. The check and the repair share one step, which measures
 * the sequence at an index and answers 0 where none is valid or the text ends too soon. The check
 * stops there; the repair writes U+FFFD, moves on one byte and tries again.
 */
#include "studio/server/Utf8Text.h"

#include <cstdint>

namespace quor {

namespace {

// The length of the valid UTF-8 sequence at s[i], or 0.
std::size_t sequenceAt(std::string_view text, std::size_t i) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char c = s[i];
    if (c < 0x80) return 1;
    std::size_t more;
    std::uint32_t cp, least;
    if ((c & 0xe0) == 0xc0) more = 1, cp = c & 0x1f, least = 0x80;
    else if ((c & 0xf0) == 0xe0) more = 2, cp = c & 0x0f, least = 0x800;
    else if ((c & 0xf8) == 0xf0) more = 3, cp = c & 0x07, least = 0x10000;
    else return 0;
    if (i + more >= text.size()) return 0;
    for (std::size_t k = 1; k <= more; ++k) {
        const unsigned char d = s[i + k];
        if ((d & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (d & 0x3f);
    }
    // Too small a code point for its length is an overlong form: C0 80 decodes to 0, below the
    // least 0x80, so it is refused.
    if (cp < least || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return more + 1;
}

}  // namespace

bool validUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = sequenceAt(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string withValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = sequenceAt(text, i);
        if (n == 0) {
            out += "\xef\xbf\xbd";
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

}  // namespace quor
