// Comments on the canvas as a composition file keeps them: read in order with
// their defaults, every malformed entry refused in the reader's words, and
// passed over by the composition reader that every other face uses.
#include <gtest/gtest.h>

#include <string>

#include "host/core/CanvasComments.h"
#include "host/core/Composition.h"
#include "host/core/HostError.h"
#include "tests/host/core/BuiltComposition.h"

namespace quor {
namespace {

// The argument is pasted in as it stands, so it must be one complete JSON value. The patch around
// it makes the document a valid composition, which lets one helper serve both the comment reader
// and the composition reader.
Json withComments(const std::string& comments) {
    return parseJson(R"({ "patches": { "n": { "class": "_Quor_PerlinNoise" } }, "editor": { "places": {}, "comments": )" +
                         comments + "} }",
                     "test.json");
}

TEST(CanvasComments, ReadInTheFilesOrderWithTheirDefaults) {
    // In a raw string, \n and \t are still two characters each; the JSON parser turns them into a
    // line break and a tab. "z" stands before "a" so that sorting by name would show up as a wrong
    // order.
    const Json document = withComments(R"({
        "z": { "text": "Two seeds\n\tblended <b>here</b>", "at": [-10.5, 20], "size": [300, 200], "colour": "yellow" },
        "a": { "text": "", "at": [0, 0] } })");
    const auto comments = readCanvasComments(document, "test.json");
    ASSERT_EQ(comments.size(), 2u);
    EXPECT_EQ(comments[0].name, "z");
    EXPECT_EQ(comments[0].text, "Two seeds\n\tblended <b>here</b>");
    EXPECT_EQ(comments[0].at, (std::array<double, 2>{-10.5, 20}));
    EXPECT_EQ(comments[0].size, (std::array<double, 2>{300, 200}));
    EXPECT_EQ(comments[0].colour, "yellow");
    EXPECT_EQ(comments[1].name, "a");
    // The second entry gives just "text" and "at", the two required keys. Its size falls back to
    // the default and its colour to an empty string, and its empty text is accepted.
    EXPECT_EQ(comments[1].size, kDefaultCanvasCommentSize);
    EXPECT_EQ(comments[1].colour, "");
    // No "editor", an "editor" that is not an object, and one without "comments" all read as no
    // comments rather than as an error.
    for (const char* none : {R"({ "patches": {} })", R"({ "editor": "anything" })", R"({ "editor": { "places": {} } })"})
        EXPECT_TRUE(readCanvasComments(parseJson(none, "test.json"), "test.json").empty()) << none;
}

TEST(CanvasComments, MalformedEntriesAreRefusedNamingTheCommentAndWhatWasExpected) {
    // One character over the limit; the expected message below spells out 10001 and 10000, so a
    // change of the constant needs a change there.
    const std::string longText(kMaxCanvasCommentText + 1, 'x');
    // Within the limit counted in characters, not bytes: 10000 two-byte letters.
    std::string longestText;
    // These two bytes are one letter in UTF-8, so the text has 10000 characters in 20000 bytes. A
    // limit counted in bytes would refuse it, while the size check below, which does count bytes,
    // expects twice the limit.
    for (std::size_t i = 0; i < kMaxCanvasCommentText; ++i) longestText += "\xc3\xa9";
    EXPECT_EQ(readCanvasComments(withComments(R"({"c": {"text": ")" + longestText + R"(", "at": [0, 0]}})"), "test.json")
                  .front()
                  .text.size(),
              2 * kMaxCanvasCommentText);
    std::string many = "{";
    // The loop includes its upper bound, giving c0 to c1000: 1001 comments, one more than allowed.
    // Each is valid, so the count is the sole ground for refusal. The first entry takes no comma.
    for (std::size_t i = 0; i <= kMaxCanvasComments; ++i)
        many += (i ? ", \"c" : "\"c") + std::to_string(i) + R"(": {"text": "", "at": [0, 0]})";
    many += "}";
    struct Case {
        std::string comments;
        const char* message;
    };
    const Case cases[] = {
        {R"([{"text": "x", "at": [0, 0]}])", R"(test.json: "editor": "comments" must be an object of comments by name)"},
        {R"({"": {"text": "x", "at": [0, 0]}})", R"(test.json: comment "": a comment's name must be non-empty)"},
        {R"({"a\u0007": {"text": "x", "at": [0, 0]}})", R"(comment "a\x07": a comment's name must be non-empty, at most 100 bytes and hold no control characters)"},
        {R"({"c": "a note"})", R"(test.json: comment "c": expected an object with "text", "at", "size" and "colour")"},
        {R"({"c": {"text": "x", "at": [0, 0], "color": "red"}})",
         R"(test.json: comment "c": unknown key "color"; expected "text", "at", "size", "colour")"},
        {R"({"c": {"at": [0, 0]}})", R"(test.json: comment "c": "text" must be a text)"},
        {R"({"c": {"text": 5, "at": [0, 0]}})", R"(comment "c": "text" must be a text)"},
        {R"({"c": {"text": ")" + longText + R"(", "at": [0, 0]}})",
         R"(comment "c": the text is 10001 characters long; a comment holds at most 10000)"},
        {R"({"c": {"text": "a\u0000b", "at": [0, 0]}})", R"(comment "c": the text holds a control character; a comment is plain text with line breaks and tabs)"},
        {R"({"c": {"text": "a\rb", "at": [0, 0]}})", "the text holds a control character"},
        {R"({"c": {"text": "x"}})", R"(comment "c": "at" must be [x, y], where the comment's top left corner stands)"},
        {R"({"c": {"text": "x", "at": [0]}})", R"(comment "c": "at" must be [x, y], two numbers from -1000000 to 1000000)"},
        {R"({"c": {"text": "x", "at": ["0", 0]}})", R"("at" must be [x, y], two numbers)"},
        {R"({"c": {"text": "x", "at": [0, -1000001]}})", R"("at" must be [x, y], two numbers)"},
        {R"({"c": {"text": "x", "at": [0, 0], "size": [19, 100]}})",
         R"(comment "c": "size" must be [width, height], two numbers from 20 to 1000000)"},
        {R"({"c": {"text": "x", "at": [0, 0], "size": [100, 1e7]}})", R"("size" must be [width, height])"},
        {R"({"c": {"text": "x", "at": [0, 0], "size": {"w": 100, "h": 100}}})", R"("size" must be [width, height])"},
        {R"({"c": {"text": "x", "at": [0, 0], "colour": "teal"}})",
         R"(comment "c": "colour" must be one of "red", "orange", "yellow", "green", "blue", "purple", "grey", not "teal")"},
        {R"({"c": {"text": "x", "at": [0, 0], "colour": null}})", R"("colour" must be one of "red", )"},
        {many, R"(test.json: "editor": 1001 comments; a composition holds at most 1000)"},
    };
    for (const Case& c : cases) {
        // The trace is cut at 120 characters because two of the cases run to thousands.
        SCOPED_TRACE(c.comments.substr(0, 120));
        try {
            (void)readCanvasComments(withComments(c.comments), "test.json");
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            // Another type of exception is not caught here and fails the test through gtest, so a
            // refusal has to be a UsageError.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// Only the studio reads comments: a composition with comments that do not
// read runs as it would without them.
TEST(CanvasComments, TheCompositionReaderPassesOverThem) {
    // Several faults the comment reader refuses stand here together: a text that is a number, an
    // unlisted colour, an unknown key, no "at" and an empty name. The composition must still read
    // and publish its one unwired output.
    const Json document = withComments(R"({"c": {"text": 5, "colour": "teal", "junk": []}, "": null})");
    const Composition c = compositionFromJson(document, "test.json", test::builtBundles());
    ASSERT_EQ(c.outputs.size(), 1u);
    EXPECT_EQ(c.outputs[0].text, "n.Perlin Structure");
}

}  // namespace
}  // namespace quor
