// UTF-8 checks for text that leaves the studio: JSON and WebSocket text must
// be valid UTF-8, and names from requests may hold any bytes.
#pragma once

#include <string>
#include <string_view>

namespace quor {

// True for complete, valid UTF-8 (no overlong forms, surrogates or code
// points past U+10FFFF).
bool validUtf8(std::string_view text);
// The text with each byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string withValidUtf8(std::string_view text);

}  // namespace quor
