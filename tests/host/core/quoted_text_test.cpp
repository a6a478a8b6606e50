// Text from outside as messages show it: escapes for every control
// character, quotes and backslashes, UTF-8 kept, long texts cut at a
// character boundary with their length given.
#include <gtest/gtest.h>

#include <string>

#include "host/core/QuotedText.h"

namespace quor {
namespace {

TEST(QuotedText, EscapesControlsAndKeepsUtf8) {
    const struct {
        std::string given, quoted;
    } table[] = {
        {"Seed", "\"Seed\""},
        {"", "\"\""},
        {std::string("_Quor_MATH_1DStructure\0junk", 27), "\"_Quor_MATH_1DStructure\\0junk\""},
        {"\x1b[31mred", "\"\\x1b[31mred\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"line\nnext\ttab\rret\x7f", "\"line\\nnext\\ttab\\rret\\x7f\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb2", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb2\""},
        {"\xc2\x9b" "2J", "\"\\xc2\\x9b2J\""},           // C1 control sequence introducer
        {"\x9b" "2J \xff \xc3", "\"\\x9b2J \\xff \\xc3\""},  // bytes that are no UTF-8
        {"\xc0\xaf \xed\xa0\x80", "\"\\xc0\\xaf \\xed\\xa0\\x80\""},  // overlong, surrogate
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.quoted);
        EXPECT_EQ(quotedText(c.given), c.quoted);
    }
    // The same escapes inside whole messages, line breaks and quotes kept.
    EXPECT_EQ(printableText("a \"b\"\nc\x1b[0m\t"), "a \"b\"\nc\\x1b[0m\t");
    EXPECT_EQ(nameText("folder/c.json"), "folder/c.json");
    EXPECT_EQ(nameText("c\x1b.json"), "\"c\\x1b.json\"");
}

TEST(QuotedText, LongTextsAreCutAtACharacterWithTheirLength) {
    auto quoted = [](std::size_t n, char c, const std::string& tail) {
        std::string q = "\"";
        q.append(n, c);
        return q + "\"" + tail;
    };
    EXPECT_EQ(quotedText(std::string(kQuotedTextLongest, 'x')), quoted(kQuotedTextLongest, 'x', ""));
    const std::string long50M(50'000'000, 'p');
    EXPECT_EQ(quotedText(long50M), quoted(kQuotedTextLongest, 'p', "... (50000000 bytes)"));
    // A two-byte character across the cut is left out whole.
    std::string text(kQuotedTextLongest - 1, 'a');
    text += "\xc3\xa9zz";
    EXPECT_EQ(quotedText(text), quoted(kQuotedTextLongest - 1, 'a', "... (203 bytes)"));
    EXPECT_EQ(nameText(long50M), quotedText(long50M));
}

}  // namespace
}  // namespace quor
