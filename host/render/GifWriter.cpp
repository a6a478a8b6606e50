#include "host/render/GifWriter.h"

#include <gif_lib.h>

#include <cmath>
#include <memory>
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

void GifWriter::addFrame(const Image& frame) {
    if (gif_ == nullptr) throw std::logic_error("GifWriter: frame added after finish");
    if (frame.width != width_ || frame.height != height_) throw std::logic_error("GifWriter: frames differ in size");
    const std::size_t n = frame.pixels.size();
    std::vector<GifByteType> red(n), green(n), blue(n), indices(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t p = frame.pixels[i];
        red[i] = static_cast<GifByteType>((p >> 16) & 0xff);
        green[i] = static_cast<GifByteType>((p >> 8) & 0xff);
        blue[i] = static_cast<GifByteType>(p & 0xff);
    }
    std::unique_ptr<ColorMapObject, MapDeleter> map(GifMakeMapObject(256, nullptr));
    if (!map) fail(E_GIF_ERR_NOT_ENOUGH_MEM);
    int colours = 256;
    if (GifQuantizeBuffer(static_cast<unsigned>(width_), static_cast<unsigned>(height_), &colours, red.data(),
                          green.data(), blue.data(), indices.data(), map->Colors) == GIF_ERROR)
        fail(E_GIF_ERR_NOT_ENOUGH_MEM);

    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSE_DO_NOT;
    control.UserInputFlag = false;
    control.DelayTime = delay_;
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    if (EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, sizeof extension, extension) == GIF_ERROR ||
        EGifPutImageDesc(gif_, 0, 0, width_, height_, false, map.get()) == GIF_ERROR)
        fail(gif_->Error);
    for (int y = 0; y < height_; ++y)
        if (EGifPutLine(gif_, indices.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_),
                        width_) == GIF_ERROR)
            fail(gif_->Error);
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
