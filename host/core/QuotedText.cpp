#include "host/core/QuotedText.h"

namespace quor {

namespace {

// The length of the well-formed UTF-8 sequence text starts with, or 0.
std::size_t utf8Length(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    unsigned least = 0;  // the smallest code point of that length: no overlong forms
    unsigned code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, least = 0x80, code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, least = 0x800, code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, least = 0x10000, code = lead & 0x07u;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto c = static_cast<unsigned char>(text[k]);
        if ((c & 0xC0) != 0x80) return 0;
        code = (code << 6) | (c & 0x3Fu);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

// Appends text with control characters escaped; quotes and backslashes too
// when `quoting`; line breaks and tabs kept when not.
void appendEscaped(std::string& out, std::string_view text, bool quoting) {
    const std::size_t shown = text.size();
    static constexpr char kHex[] = "0123456789abcdef";
    auto hex = [&](unsigned char c) {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    };
    for (std::size_t i = 0; i < shown; ++i) {
        const char ch = text[i];
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80) {
            // A well-formed UTF-8 sequence is kept, except the C1 controls
            // (U+0080 to U+009F), which some terminals obey; any other byte
            // is shown by its value.
            const std::size_t length = utf8Length(text.substr(i, shown - i));
            if (length == 0 || (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)) {
                hex(c);
            } else {
                out.append(text.substr(i, length));
                i += length - 1;
            }
            continue;
        }
        if (!quoting && (c == '\n' || c == '\t' || c == '"' || c == '\\')) {
            out += ch;
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case 0:
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    hex(c);
                } else {
                    out += ch;
                }
        }
    }
}

}  // namespace

std::string quotedText(std::string_view text) {
    std::size_t shown = text.size();
    if (shown > kQuotedTextLongest) {
        shown = kQuotedTextLongest;
        // Back up over UTF-8 continuation bytes to the start of a character.
        while (shown > 0 && (static_cast<unsigned char>(text[shown]) & 0xC0) == 0x80) --shown;
    }
    std::string out = "\"";
    appendEscaped(out, text.substr(0, shown), true);
    out += '"';
    if (shown < text.size()) out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

std::string nameText(std::string_view text) {
    if (text.size() > kQuotedTextLongest) return quotedText(text);
    std::string plain;
    appendEscaped(plain, text, false);
    if (plain == text && text.size() <= kQuotedTextLongest && text.find_first_of("\n\t") == std::string_view::npos)
        return plain;
    return quotedText(text);
}

std::string printableText(std::string_view text) {
    std::string out;
    appendEscaped(out, text, false);
    return out;
}

}  // namespace quor
