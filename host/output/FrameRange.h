// Part of a frame sequence, for render farms and restarts: "FIRST..LAST"
// (both included) or "FIRST.." (to the end), frame numbers counted from 0
// as in the whole sequence. The frames keep their numbers and their times,
// so pieces made on different machines join into the whole run.
#pragma once

#include <cstddef>
#include <string_view>

namespace quor {

struct FrameRange {
    std::size_t first = 0;
    std::size_t last = static_cast<std::size_t>(-1);  // included; the default: to the end

    bool holds(std::size_t frame) const noexcept { return frame >= first && frame <= last; }
};

// Whole numbers in plain decimal digits, FIRST at most LAST; raises
// UsageError otherwise.
FrameRange parseFrameRange(std::string_view text);

// Raises UsageError when the range starts past the last of count frames;
// a LAST past the end is cut to it.
FrameRange clampFrameRange(const FrameRange& range, std::size_t count);

}  // namespace quor
