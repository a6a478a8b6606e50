// Text from outside (names, values, file names, addresses) as messages show
// it: in double quotes, with every control character, quote and backslash
// escaped, so that a NUL cannot cut a message short and an escape sequence
// cannot reach the terminal; a long text is cut to its start, with its
// length given.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quor {

// The longest part of a text that a message shows, in bytes.
inline constexpr std::size_t kQuotedTextLongest = 200;

// "_Quor_MATH_1DStructure\0junk" becomes "\"_Quor_MATH_1DStructure\\0junk\"";
// a text over kQuotedTextLongest bytes ends in "..." (N bytes) after the
// closing quote. The cut never splits a UTF-8 sequence.
std::string quotedText(std::string_view text);

// A file name or a folder as a message starts with it: as it is when it is
// short and holds nothing to escape, otherwise quoted as above.
std::string nameText(std::string_view text);

// A whole message made safe for a terminal: control characters other than
// line breaks and tabs escaped as quotedText escapes them, nothing cut. The
// last guard on what quor prints; names are quoted where they are put in.
std::string printableText(std::string_view text);

}  // namespace quor
