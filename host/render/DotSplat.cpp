/*
 * Paints round dots through coverage masks counted once in the constructor, one for each sub-pixel
 * offset. place tests a position against the clip and rounds it to sixteenths; draw splits that
 * into a whole pixel and an offset, picks the offset's mask and blends it in. coverage and draw
 * index the masks in the order the constructor fills them: offset row, offset column, pixel row,
 * pixel column.
 */
#include "host/render/DotSplat.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "host/render/Renderer.h"

namespace quor {

namespace {

constexpr int kSamples = 16;  // sample points a pixel, on each axis

// floor(a / b) for b > 0.
constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The largest s with s * s <= n.
std::int64_t isqrt(std::int64_t n) {
    // The double root can be off by rounding; the two loops step it to the exact answer.
    std::int64_t s = static_cast<std::int64_t>(std::sqrt(static_cast<double>(n)));
    while (s * s > n) --s;
    while ((s + 1) * (s + 1) <= n) ++s;
    return s;
}

// One channel pair blended: a of 256 of `over` on `under`.
inline std::uint32_t blend(std::uint32_t under, std::uint32_t over, std::uint32_t a) {
    const std::uint32_t b = 256 - a;
    // Red and blue share one word: a blended channel is at most 255 * 256 + 128 = 65408, so blue
    // never carries into red. White over black at a = 128 gives (255 * 128 + 128) >> 8 = 128.
    const std::uint32_t rb = (((under & 0xff00ffu) * b + (over & 0xff00ffu) * a + 0x800080u) >> 8) & 0xff00ffu;
    const std::uint32_t g = (((under & 0x00ff00u) * b + (over & 0x00ff00u) * a + 0x008000u) >> 8) & 0x00ff00u;
    return 0xff000000u | rb | g;
}

}  // namespace

DotSplat::DotSplat(double diameter) {
    // Written as a negated range so that NaN, which fails every comparison, is refused too.
    if (!(diameter > 0 && diameter <= 100)) throw std::logic_error("a dot is more than 0 and at most 100 pixels wide");
    // Sample points lie at odd multiples of 1/32 pixel and centres at even
    // ones: in units of 1/32 pixel, every distance is a whole number.
    constexpr int kUnit = 2 * kSamples;  // 1/32 pixel
    const double radius = diameter * (kUnit / 2);
    // Squared sample distances are whole numbers, so dropping the fraction of the squared radius
    // changes no comparison.
    const auto radius2 = static_cast<std::int64_t>(std::floor(radius * radius));
    // The centre may sit up to 15/16 into its pixel, hence the extra pixel: diameter 3 gives reach
    // 2 and side 5.
    reach_ = static_cast<int>(diameter / 2) + 1;
    side_ = 2 * reach_ + 1;
    const auto area = static_cast<std::size_t>(side_) * static_cast<std::size_t>(side_);
    masks_.assign(static_cast<std::size_t>(kSubpixels * kSubpixels) * area, 0);
    for (int fy = 0; fy < kSubpixels; ++fy)
        for (int fx = 0; fx < kSubpixels; ++fx) {
            std::uint16_t* mask = masks_.data() + static_cast<std::size_t>(fy * kSubpixels + fx) * area;
            const std::int64_t cx = static_cast<std::int64_t>(reach_) * kUnit + fx * (kUnit / kSubpixels);
            const std::int64_t cy = static_cast<std::int64_t>(reach_) * kUnit + fy * (kUnit / kSubpixels);
            for (int row = 0; row < side_; ++row)
                for (int t = 0; t < kSamples; ++t) {
                    const std::int64_t dy = static_cast<std::int64_t>(row) * kUnit + 2 * t + 1 - cy;
                    if (dy * dy > radius2) continue;
                    const std::int64_t w = isqrt(radius2 - dy * dy);  // samples with |dx| <= w are inside
                    for (int col = 0; col < side_; ++col) {
                        // Sample s of the column lies at dx = 32 col + 2 s + 1 - cx.
                        const std::int64_t base = static_cast<std::int64_t>(col) * kUnit + 1 - cx;
                        // Solves |base + 2 s| <= w for s, rounding the lower bound up and the
                        // upper one down. With diameter 1, offset 0, row 1 and t = 0, w is 15:
                        // column 0 has base -31 and takes samples 8 to 15, column 1 has base 1 and
                        // takes 0 to 7.
                        const std::int64_t lo = std::max<std::int64_t>(0, -floorDiv(w + base, 2));
                        const std::int64_t hi = std::min<std::int64_t>(kSamples - 1, floorDiv(w - base, 2));
                        // Sixteen sample rows add up to 16 each, so a full pixel reaches 256, one
                        // more than 8 bits hold.
                        if (hi >= lo) mask[row * side_ + col] = static_cast<std::uint16_t>(mask[row * side_ + col] + (hi - lo + 1));
                    }
                }
        }
}

int DotSplat::coverage(int fx, int fy, int px, int py) const noexcept {
    const int col = px + reach_, row = py + reach_;
    if (fx < 0 || fy < 0 || fx >= kSubpixels || fy >= kSubpixels || col < 0 || row < 0 || col >= side_ ||
        row >= side_)
        return 0;
    const auto area = static_cast<std::size_t>(side_) * static_cast<std::size_t>(side_);
    return masks_[static_cast<std::size_t>(fy * kSubpixels + fx) * area + static_cast<std::size_t>(row * side_ + col)];
}

bool DotSplat::place(double x, double y, const PixelRect& clip, SplatDot& dot) const noexcept {
    const double margin = reach_ + 1;
    // NaN and infinities fail this test. It comes before the casts because converting a double
    // outside the int32 range is undefined. dot.colour is left to the caller.
    if (!(x >= clip.x0 - margin && x <= clip.x1 + margin && y >= clip.y0 - margin && y <= clip.y1 + margin))
        return false;
    dot.x = static_cast<std::int32_t>(std::floor(x * kSubpixels + 0.5));
    dot.y = static_cast<std::int32_t>(std::floor(y * kSubpixels + 0.5));
    return true;
}

void DotSplat::draw(std::span<const SplatDot> dots, Image& image, PixelRect clip) const {
    clip.x0 = std::max(clip.x0, 0);
    clip.y0 = std::max(clip.y0, 0);
    clip.x1 = std::min(clip.x1, image.width);
    clip.y1 = std::min(clip.y1, image.height);
    if (clip.x0 >= clip.x1 || clip.y0 >= clip.y1) return;
    const auto area = static_cast<std::size_t>(side_) * static_cast<std::size_t>(side_);
    const auto width = static_cast<std::size_t>(image.width);
    std::uint32_t* pixels = image.pixels.data();
    for (const SplatDot& d : dots) {
        // Floor division keeps the offset within 0 to 15 for negative positions as well: d.x = -5
        // gives px = -1 and fx = 11.
        const int px = static_cast<int>(floorDiv(d.x, kSubpixels)), py = static_cast<int>(floorDiv(d.y, kSubpixels));
        const int fx = d.x - px * kSubpixels, fy = d.y - py * kSubpixels;
        const std::uint16_t* mask = masks_.data() + static_cast<std::size_t>(fy * kSubpixels + fx) * area;
        const int left = px - reach_, top = py - reach_;
        const int c0 = std::max(0, clip.x0 - left), c1 = std::min(side_, clip.x1 - left);
        const int r0 = std::max(0, clip.y0 - top), r1 = std::min(side_, clip.y1 - top);
        const std::uint32_t colour = 0xff000000u | d.colour;
        for (int row = r0; row < r1; ++row) {
            const std::uint16_t* cover = mask + row * side_;
            std::uint32_t* line = pixels + static_cast<std::size_t>(top + row) * width + left;
            for (int col = c0; col < c1; ++col) {
                const std::uint32_t a = cover[col];
                if (a == 256)
                    line[col] = colour;
                else if (a != 0)
                    line[col] = blend(line[col], colour, a);
            }
        }
    }
}

}  // namespace quor
