#include "host/render/GifWriter.h"

#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace quor {

namespace {

[[noreturn]] void fail(int error) {
    const char* text = GifErrorString(error);
    throw std::runtime_error(std::string("cannot write the GIF: ") + (text ? text : "unknown error"));
}

int appendBytes(GifFileType* gif, const GifByteType* data, int length) {
    static_cast<std::string*>(gif->UserData)
        ->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
    return length;
}

// Colours a frame may use; the index after them is transparent.
constexpr std::size_t kColours = 255;
constexpr GifByteType kTransparent = 255;

struct MapDeleter {
    void operator()(ColorMapObject* map) const noexcept { GifFreeMapObject(map); }
};

}  // namespace

int GifWriter::delayFor(double fps) noexcept {
    if (!(fps > 0)) return 100;
    const double hundredths = std::round(100.0 / fps);
    if (hundredths < 2) return 2;
    if (hundredths > 65535) return 65535;
    return static_cast<int>(hundredths);
}

GifWriter::GifWriter(int width, int height, double fps) : width_(width), height_(height), delay_(delayFor(fps)) {
    int error = 0;
    gif_ = EGifOpen(&bytes_, appendBytes, &error);
    if (gif_ == nullptr) fail(error);
    EGifSetGifVersion(gif_, true);
    if (EGifPutScreenDesc(gif_, width_, height_, 8, 0, nullptr) == GIF_ERROR) fail(gif_->Error);
    // The application extension that makes viewers loop: NETSCAPE2.0, loop count 0.
    static const GifByteType application[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    static const GifByteType loop[] = {1, 0, 0};
    if (EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(gif_, sizeof application, application) == GIF_ERROR ||
        EGifPutExtensionBlock(gif_, sizeof loop, loop) == GIF_ERROR || EGifPutExtensionTrailer(gif_) == GIF_ERROR)
        fail(gif_->Error);
}

GifWriter::~GifWriter() {
    if (gif_ != nullptr) {
        int error = 0;
        EGifCloseFile(gif_, &error);
    }
}

GifFrame GifWriter::reduce(const Image& frame) {
    GifFrame out;
    out.width = frame.width;
    out.height = frame.height;
    const std::size_t n = frame.pixels.size();
    out.indices.resize(n);

    // The distinct colours, with how often each occurs.
    std::vector<std::uint32_t> sorted(n);
    for (std::size_t i = 0; i < n; ++i) sorted[i] = frame.pixels[i] & 0xffffffu;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::uint32_t> distinct;
    std::uint32_t common = 0;
    std::size_t commonCount = 0;
    for (std::size_t i = 0; i < n;) {
        std::size_t k = i;
        while (k < n && sorted[k] == sorted[i]) ++k;
        if (distinct.size() <= kColours) distinct.push_back(sorted[i]);
        if (k - i > commonCount) {
            common = sorted[i];
            commonCount = k - i;
        }
        i = k;
    }

    if (distinct.size() <= kColours) {
        out.palette = distinct;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t c = frame.pixels[i] & 0xffffffu;
            out.indices[i] =
                static_cast<std::uint8_t>(std::lower_bound(distinct.begin(), distinct.end(), c) - distinct.begin());
        }
        return out;
    }

    // Median cut over every pixel into kColours - 1 colours; the most frequent
    // colour takes the last slot, exactly.
    std::vector<GifByteType> red(n), green(n), blue(n), indices(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t p = frame.pixels[i];
        red[i] = static_cast<GifByteType>((p >> 16) & 0xff);
        green[i] = static_cast<GifByteType>((p >> 8) & 0xff);
        blue[i] = static_cast<GifByteType>(p & 0xff);
    }
    std::vector<GifColorType> map(256);
    int colours = static_cast<int>(kColours) - 1;
    // giflib's median cut sorts through a comparison that reads a global:
    // one frame at a time, so frames reduced on several threads come out
    // as on one.
    static std::mutex quantizing;
    std::unique_lock lock(quantizing);
    if (GifQuantizeBuffer(static_cast<unsigned>(frame.width), static_cast<unsigned>(frame.height), &colours, red.data(),
                          green.data(), blue.data(), indices.data(), map.data()) == GIF_ERROR)
        fail(E_GIF_ERR_NOT_ENOUGH_MEM);
    lock.unlock();
    out.palette.assign(kColours, 0);
    for (int c = 0; c < colours; ++c)
        out.palette[static_cast<std::size_t>(c)] = (std::uint32_t{map[static_cast<std::size_t>(c)].Red} << 16) |
                                                   (std::uint32_t{map[static_cast<std::size_t>(c)].Green} << 8) |
                                                   map[static_cast<std::size_t>(c)].Blue;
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

    // An encoder of its own writes the frame's blocks after a screen
    // descriptor, which is then cut off.
    std::string bytes;
    int error = 0;
    GifFileType* gif = EGifOpen(&bytes, appendBytes, &error);
    if (gif == nullptr) fail(error);
    struct Closer {
        GifFileType* gif;
        ~Closer() {
            int ignored = 0;
            EGifCloseFile(gif, &ignored);
        }
    } closer{gif};
    EGifSetGifVersion(gif, true);
    if (EGifPutScreenDesc(gif, width_, height_, 8, 0, nullptr) == GIF_ERROR) fail(gif->Error);
    const std::size_t header = bytes.size();

    std::vector<GifColorType> colours(256, GifColorType{0, 0, 0});
    for (std::size_t c = 0; c < frame.palette.size(); ++c)
        colours[c] =
            GifColorType{static_cast<GifByteType>(frame.palette[c] >> 16),
                         static_cast<GifByteType>(frame.palette[c] >> 8), static_cast<GifByteType>(frame.palette[c])};
    std::unique_ptr<ColorMapObject, MapDeleter> map(GifMakeMapObject(256, colours.data()));
    if (!map) fail(E_GIF_ERR_NOT_ENOUGH_MEM);

    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSE_DO_NOT;
    control.UserInputFlag = false;
    control.DelayTime = delay_;
    control.TransparentColor = first ? NO_TRANSPARENT_COLOR : static_cast<int>(kTransparent);
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, sizeof extension, extension) == GIF_ERROR ||
        EGifPutImageDesc(gif, static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                         static_cast<int>(bottom - top), false, map.get()) == GIF_ERROR)
        fail(gif->Error);

    std::vector<GifByteType> line(right - left);
    for (std::size_t y = top; y < bottom; ++y) {
        for (std::size_t x = left; x < right; ++x) {
            const std::size_t i = y * w + x;
            line[x - left] = !first && frame.colourAt(i) == previous->colourAt(i) ? kTransparent : frame.indices[i];
        }
        if (EGifPutLine(gif, line.data(), static_cast<int>(line.size())) == GIF_ERROR) fail(gif->Error);
    }
    return bytes.substr(header);
}

void GifWriter::addEncoded(std::string_view blocks) {
    if (gif_ == nullptr) throw std::logic_error("GifWriter: frame added after finish");
    bytes_.append(blocks);
}

void GifWriter::addFrame(const GifFrame& frame) {
    if (gif_ == nullptr) throw std::logic_error("GifWriter: frame added after finish");
    addEncoded(encode(last_ ? &*last_ : nullptr, frame));
    last_ = frame;
}

std::string GifWriter::finish() {
    if (gif_ == nullptr) throw std::logic_error("GifWriter: finished twice");
    int error = 0;
    GifFileType* gif = gif_;
    gif_ = nullptr;
    if (EGifCloseFile(gif, &error) == GIF_ERROR) fail(error);
    return std::move(bytes_);
}

}  // namespace quor
