/*
 * Reads a frame range from text and then fits it to the length of a run. Parsing knows no frame
 * count and leaves an open end at the largest value; clampFrameRange replaces that with the last
 * real frame.
 */
#include "host/core/QuotedText.h"
#include "host/output/FrameRange.h"

#include <charconv>
#include <string>

#include "host/core/HostError.h"

namespace quor {

namespace {

bool wholeNumber(std::string_view text, std::size_t& value) {
    // Eighteen digits stay below the largest 64-bit value. The digit check is needed because
    // from_chars would stop at the x of "5x" and still succeed.
    if (text.empty() || text.size() > 18) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc{};
}

}  // namespace

FrameRange parseFrameRange(std::string_view text) {
    const auto refuse = [&](const std::string& why) -> FrameRange {
        throw UsageError("--frames " + quotedText(text) + ": " + why +
                         "; give FIRST..LAST or FIRST.., frame numbers counted from 0");
    };
    const std::size_t dots = text.find("..");
    if (dots == std::string_view::npos) return refuse("no \"..\"");
    FrameRange range;
    if (!wholeNumber(text.substr(0, dots), range.first)) return refuse("FIRST is not a whole number");
    const std::string_view last = text.substr(dots + 2);
    // An empty LAST keeps the default, so "10.." runs from 10 to the largest value and passes the
    // order check below.
    if (!last.empty() && !wholeNumber(last, range.last)) return refuse("LAST is not a whole number");
    if (range.last < range.first) return refuse("LAST is before FIRST");
    return range;
}

FrameRange clampFrameRange(const FrameRange& range, std::size_t count) {
    if (range.first >= count)
        throw UsageError("--frames starts at frame " + std::to_string(range.first) + ", but the run has " +
                         std::to_string(count) + (count == 1 ? " frame" : " frames") + " (0 to " +
                         std::to_string(count - 1) + ")");
    FrameRange out = range;
    // With 100 frames, "90.." becomes 90 to 99. The check above ensures count is at least 1, so
    // the subtraction cannot wrap.
    if (out.last >= count) out.last = count - 1;
    return out;
}

}  // namespace quor
