/*
 * Splits an output name once, at its single frame placeholder, into the text before and the text
 * after it, and later joins the two around a frame's number. All checking happens in the
 * constructor, so making a file name cannot fail on a bad pattern. Without a placeholder the whole
 * name stays in the prefix.
 */
#include "tool/FramePattern.h"

#include "host/core/QuotedText.h"
#include "host/core/HostError.h"

namespace quor {

namespace {
constexpr std::size_t kMaxWidth = 20;
}

FramePattern::FramePattern(std::string_view name) {
    const std::string original(name);
    auto refuse = [&](const std::string& why) {
        throw UsageError("output name " + quotedText(original) + ": " + why +
                         "; frame numbers are written %d or %0Nd (such as %04d), a percent sign %%");
    };
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Chosen anew for each character: text goes to the prefix until a placeholder has been
        // seen, and to the suffix from then on.
        std::string& out = numbered_ ? suffix_ : prefix_;
        if (name[i] != '%') {
            out.push_back(name[i]);
            continue;
        }
        std::size_t j = i + 1;
        if (j < name.size() && name[j] == '%') {
            out.push_back('%');
            i = j;
            continue;
        }
        bool zero = false;
        if (j < name.size() && name[j] == '0') {
            zero = true;
            ++j;
        }
        std::size_t width = 0, digits = 0;
        while (j < name.size() && name[j] >= '0' && name[j] <= '9') {
            // Refusing a third digit keeps width at 99 or less, so it cannot overflow. The 0 flag
            // is not counted: "%007d" has the digits 07 and the width 7.
            if (++digits > 2) refuse("the width of a frame number is at most " + std::to_string(kMaxWidth));
            width = width * 10 + static_cast<std::size_t>(name[j] - '0');
            ++j;
        }
        if (j >= name.size() || name[j] != 'd')
            refuse(quotedText(name.substr(i, j + 1 - i)) + " is no frame number");
        if (width > kMaxWidth) refuse("the width of a frame number is at most " + std::to_string(kMaxWidth));
        if (zero && digits == 0) refuse("\"%0d\" gives no width");
        if (numbered_) refuse("it holds more than one frame number");
        numbered_ = true;
        zeroPadded_ = zero;
        width_ = width;
        i = j;
    }
}

std::string FramePattern::fileFor(std::uint64_t frame) const {
    if (!numbered_) return prefix_;
    std::string number = std::to_string(frame);
    // The width is a minimum: with %04d frame 7 gives 0007 and frame 12345 stays 12345. Without
    // the 0 flag, %4d pads with spaces.
    if (number.size() < width_) number.insert(0, width_ - number.size(), zeroPadded_ ? '0' : ' ');
    return prefix_ + number + suffix_;
}

}  // namespace quor
