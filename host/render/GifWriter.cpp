/*
 * Turns images into the bytes of an animated GIF held in memory. An image becomes indices and a
 * palette, exactly when its colours fit and by median cut otherwise; encode then compares that
 * frame with the one before it and has the drawing library write the changed rectangle. The
 * constructor puts the header into bytes_, frames are appended behind it, and finish adds the
 * trailer and hands the bytes over, after which adding a frame raises logic_error. addFrame
 * remembers its frame in last_ for the next comparison; addEncoded does not.
 */
#include "host/render/GifWriter.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "host/render/DrawingLibrary.h"

namespace quor {

namespace {

// Colours a frame may use; the index after them is transparent.
constexpr std::size_t kColours = 255;
constexpr std::uint8_t kTransparent = 255;

}  // namespace

int GifWriter::delayFor(double fps) noexcept {
    // The negated test sends a NaN fps here along with zero and negative ones. Otherwise 30 fps
    // gives 100 / 30 = 3.33, so 3, and 60 fps gives 1.67, so 2. The limits are applied to the
    // double, since converting one too large for int is undefined.
    if (!(fps > 0)) return 100;
    const double hundredths = std::round(100.0 / fps);
    if (hundredths < 2) return 2;
    if (hundredths > 65535) return 65535;
    return static_cast<int>(hundredths);
}

GifWriter::GifWriter(int width, int height, double fps)
    : bytes_(drawingLibrary().gifHeader(width, height)), width_(width), height_(height), delay_(delayFor(fps)) {}

namespace {

// Colours (0xRRGGBB) and how often each occurs, in an open-addressed table
// that doubles when half full.
struct ColourCounts {
    static constexpr std::uint32_t kEmpty = 0xffffffffu;  // no colour has the top byte set
    std::vector<std::uint32_t> keys = std::vector<std::uint32_t>(1024, kEmpty);
    std::vector<std::size_t> counts = std::vector<std::size_t>(1024, 0);
    std::size_t size = 0;

    // Linear probing: gives the slot that holds c, or the empty one where it belongs. The loop
    // ends because add keeps at least half the slots empty. The mask works as a remainder because
    // the table's length is a power of two, 1024 or a doubling of it.
    std::size_t slotOf(std::uint32_t c) const noexcept {
        const std::size_t mask = keys.size() - 1;
        std::size_t slot = (c * 0x9e3779b1u) & mask;
        while (keys[slot] != kEmpty && keys[slot] != c) slot = (slot + 1) & mask;
        return slot;
    }
    void add(std::uint32_t c, std::size_t times) {
        std::size_t slot = slotOf(c);
        if (keys[slot] == kEmpty) {
            // Checked for new colours alone: the 512th still fits a table of 1024, the 513th
            // doubles it. Growing changes the mask and moves the keys, so the slot is looked up
            // again.
            if (2 * (size + 1) > keys.size()) {
                grow();
                slot = slotOf(c);
            }
            keys[slot] = c;
            ++size;
        }
        counts[slot] += times;
    }
    void grow() {
        std::vector<std::uint32_t> oldKeys(keys.size() * 2, kEmpty);
        std::vector<std::size_t> oldCounts(counts.size() * 2, 0);
        // After the swaps the members are the larger, empty tables, so slotOf probes those while
        // the old entries are read from the locals. Each colour occurs once there, so its count is
        // assigned and size stays as it is.
        oldKeys.swap(keys);
        oldCounts.swap(counts);
        for (std::size_t i = 0; i < oldKeys.size(); ++i)
            if (oldKeys[i] != kEmpty) {
                const std::size_t slot = slotOf(oldKeys[i]);
                keys[slot] = oldKeys[i];
                counts[slot] = oldCounts[i];
            }
    }
};

}  // namespace

GifFrame GifWriter::reduce(const Image& frame) {
    const std::size_t n = frame.pixels.size();

    // The distinct colours, with how often each occurs: counted in a hash
    // table, a run of one colour at a time (most of a frame is background).
    ColourCounts counts;
    // Dropping the top byte keeps a pixel from matching kEmpty. An empty frame adds no run and
    // ends with no palette and no indices.
    std::uint32_t run = frame.pixels.empty() ? 0 : frame.pixels[0] & 0xffffffu;
    std::size_t length = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t c = frame.pixels[i] & 0xffffffu;
        if (c != run) {
            counts.add(run, length);
            run = c;
            length = 0;
        }
        ++length;
    }
    // The last run has no colour change after it that would add it.
    if (length > 0) counts.add(run, length);
    // The most frequent colour, the lowest of equally frequent ones.
    std::uint32_t common = 0;
    std::size_t commonCount = 0;
    std::vector<std::uint32_t> distinct;
    for (std::size_t slot = 0; slot < counts.keys.size(); ++slot) {
        const std::uint32_t c = counts.keys[slot];
        if (c == ColourCounts::kEmpty) continue;
        // Slots come in hash order, so without the tie rule the choice would depend on the table's
        // layout.
        if (counts.counts[slot] > commonCount || (counts.counts[slot] == commonCount && c < common)) {
            common = c;
            commonCount = counts.counts[slot];
        }
        if (counts.size <= kColours) distinct.push_back(c);
    }
    std::sort(distinct.begin(), distinct.end());

    if (counts.size <= kColours) {
        GifFrame out;
        out.width = frame.width;
        out.height = frame.height;
        out.indices.resize(n);
        out.palette = distinct;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t c = frame.pixels[i] & 0xffffffu;
            // Each pixel's colour was counted, so the search finds it exactly, at 254 at most: in
            // a palette of 0x000000, 0xff0000 and 0xffffff, white becomes 2.
            out.indices[i] =
                static_cast<std::uint8_t>(std::lower_bound(distinct.begin(), distinct.end(), c) - distinct.begin());
        }
        return out;
    }

    return medianCut(frame, common);
}

GifFrame GifWriter::medianCut(const Image& frame, std::uint32_t common) {
    GifFrame out;
    out.width = frame.width;
    out.height = frame.height;
    const std::size_t n = frame.pixels.size();
    out.indices.resize(n);
    // Median cut over every pixel into kColours - 1 colours; the most frequent
    // colour takes the last slot, exactly.
    std::vector<std::uint8_t> red(n), green(n), blue(n), indices(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t p = frame.pixels[i];
        red[i] = static_cast<std::uint8_t>((p >> 16) & 0xff);
        green[i] = static_cast<std::uint8_t>((p >> 8) & 0xff);
        blue[i] = static_cast<std::uint8_t>(p & 0xff);
    }
    GifQuantizing q;
    q.width = frame.width;
    q.height = frame.height;
    q.red = red.data();
    q.green = green.data();
    q.blue = blue.data();
    q.indices = indices.data();
    q.colours = static_cast<int>(kColours) - 1;
    drawingLibrary().gifQuantize(q);
    // Sized to 255 however many colours the loop below copies, so that slot 254 exists for the
    // common colour.
    out.palette.assign(kColours, 0);
    for (int c = 0; c < q.colours; ++c) out.palette[static_cast<std::size_t>(c)] = q.palette[c];
    const std::uint8_t commonIndex = static_cast<std::uint8_t>(kColours - 1);
    out.palette[commonIndex] = common;
    for (std::size_t i = 0; i < n; ++i)
        out.indices[i] = (frame.pixels[i] & 0xffffffu) == common ? commonIndex : indices[i];
    return out;
}

std::string GifWriter::encode(const GifFrame* previous, const GifFrame& frame) const {
    if (frame.width != width_ || frame.height != height_ ||
        (previous && previous->indices.size() != frame.indices.size()))
        throw std::logic_error("GifWriter: frames differ in size");
    const std::size_t w = static_cast<std::size_t>(width_);
    const std::size_t h = static_cast<std::size_t>(height_);

    // The rectangle that differs from what is shown; the first frame is whole.
    std::size_t left = 0, top = 0, right = w, bottom = h;
    const bool first = previous == nullptr;
    if (!first) {
        // Starts inside out so that the first differing pixel sets all four sides; right and
        // bottom are exclusive. Differences at (3, 5) and (7, 6) give a block of 5 x 2 at (3, 5).
        // Colours are compared, not indices, as each frame has its own palette.
        left = w, top = h, right = 0, bottom = 0;
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x)
                if (frame.colourAt(y * w + x) != previous->colourAt(y * w + x)) {
                    left = std::min(left, x), right = std::max(right, x + 1);
                    top = std::min(top, y), bottom = std::max(bottom, y + 1);
                }
        // Nothing changed: one transparent pixel carries the frame's delay.
        if (right == 0) left = 0, top = 0, right = 1, bottom = 1;
    }

    // The rectangle's indices, with the pixels that did not change transparent.
    std::vector<std::uint8_t> indices((right - left) * (bottom - top));
    std::uint8_t* out = indices.data();
    for (std::size_t y = top; y < bottom; ++y)
        for (std::size_t x = left; x < right; ++x) {
            const std::size_t i = y * w + x;
            *out++ = !first && frame.colourAt(i) == previous->colourAt(i) ? kTransparent : frame.indices[i];
        }

    GifImageBlock block;
    block.screenWidth = width_;
    block.screenHeight = height_;
    block.left = static_cast<int>(left);
    block.top = static_cast<int>(top);
    block.width = static_cast<int>(right - left);
    block.height = static_cast<int>(bottom - top);
    block.delay = delay_;
    block.transparent = first ? -1 : kTransparent;
    block.palette = frame.palette;
    block.indices = indices;
    return drawingLibrary().gifImage(block);
}

void GifWriter::addEncoded(std::string_view blocks) {
    if (finished_) throw std::logic_error("GifWriter: frame added after finish");
    bytes_.append(blocks);
}

void GifWriter::addFrame(const GifFrame& frame) {
    if (finished_) throw std::logic_error("GifWriter: frame added after finish");
    // last_ changes after the append, so a frame that encode rejects leaves both the bytes and the
    // comparison frame as they were.
    addEncoded(encode(last_ ? &*last_ : nullptr, frame));
    last_ = frame;
}

std::string GifWriter::finish() {
    if (finished_) throw std::logic_error("GifWriter: finished twice");
    finished_ = true;
    bytes_ += drawingLibrary().gifTrailer();
    // Being a member, bytes_ would be copied without the move; finished_ keeps the moved-from
    // string from being used again.
    return std::move(bytes_);
}

}  // namespace quor
