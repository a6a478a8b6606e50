// An output file name that may number frames: "frames/noise_%04d.png".
//
// The name holds at most one placeholder, %d or %0Nd (N up to 20: the frame
// number zero-padded to N digits), and %% for a literal percent sign. Any
// other use of % is refused, so a name is never taken as a format string.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quor {

class FramePattern {
public:
    // Raises UsageError for a name with another % sequence or two placeholders.
    explicit FramePattern(std::string_view name);

    bool numbered() const noexcept { return numbered_; }
    // The name of a frame; the name itself (with %% as %) when not numbered.
    std::string fileFor(std::uint64_t frame) const;

private:
    std::string prefix_, suffix_;
    bool numbered_ = false;
    bool zeroPadded_ = false;
    std::size_t width_ = 0;
};

}  // namespace quor
