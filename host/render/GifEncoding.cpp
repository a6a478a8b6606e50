#include "host/render/GifEncoding.h"

#include <gif_lib.h>

#include <algorithm>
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

struct MapDeleter {
    void operator()(ColorMapObject* map) const noexcept { GifFreeMapObject(map); }
};

// A giflib encoder writing into bytes; closing it writes the trailer.
class Encoder {
public:
    explicit Encoder(std::string& bytes) {
        int error = 0;
        gif_ = EGifOpen(&bytes, appendBytes, &error);
        if (gif_ == nullptr) fail(error);
        EGifSetGifVersion(gif_, true);
    }
    ~Encoder() {
        if (gif_ != nullptr) close();
    }
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    GifFileType* get() const noexcept { return gif_; }
    void check(int result) const {
        if (result == GIF_ERROR) fail(gif_->Error);
    }
    // The screen: width x height, 8 bits of colour, no global palette.
    void screen(int width, int height) const { check(EGifPutScreenDesc(gif_, width, height, 8, 0, nullptr)); }
    int close() {
        int error = 0;
        const int result = EGifCloseFile(gif_, &error);
        gif_ = nullptr;
        return result == GIF_ERROR ? error : 0;
    }

private:
    GifFileType* gif_ = nullptr;
};

}  // namespace

// Everything before the first frame: the screen and the application
// extension that makes viewers loop (NETSCAPE2.0, loop count 0). The
// encoder's own trailer, written as it closes, is cut off.
std::string gifHeader(int width, int height) {
    std::string bytes;
    Encoder gif(bytes);
    gif.screen(width, height);
    static const GifByteType application[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    static const GifByteType loop[] = {1, 0, 0};
    gif.check(EGifPutExtensionLeader(gif.get(), APPLICATION_EXT_FUNC_CODE));
    gif.check(EGifPutExtensionBlock(gif.get(), sizeof application, application));
    gif.check(EGifPutExtensionBlock(gif.get(), sizeof loop, loop));
    gif.check(EGifPutExtensionTrailer(gif.get()));
    const std::size_t header = bytes.size();
    if (const int error = gif.close()) fail(error);
    bytes.resize(header);
    return bytes;
}

// An encoder of its own writes the block after a screen descriptor, which
// is then cut off, as is the trailer.
std::string gifImage(const GifImageBlock& block) {
    const std::size_t width = static_cast<std::size_t>(block.width);
    if (block.width <= 0 || block.height <= 0 || block.indices.size() != width * static_cast<std::size_t>(block.height))
        throw std::logic_error("a GIF image block's indices do not fill its rectangle");
    std::string bytes;
    Encoder gif(bytes);
    gif.screen(block.screenWidth, block.screenHeight);
    const std::size_t header = bytes.size();

    std::vector<GifColorType> colours(256, GifColorType{0, 0, 0});
    for (std::size_t c = 0; c < block.palette.size() && c < colours.size(); ++c)
        colours[c] =
            GifColorType{static_cast<GifByteType>(block.palette[c] >> 16),
                         static_cast<GifByteType>(block.palette[c] >> 8), static_cast<GifByteType>(block.palette[c])};
    std::unique_ptr<ColorMapObject, MapDeleter> map(GifMakeMapObject(256, colours.data()));
    if (!map) fail(E_GIF_ERR_NOT_ENOUGH_MEM);

    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSE_DO_NOT;
    control.UserInputFlag = false;
    control.DelayTime = block.delay;
    control.TransparentColor = block.transparent < 0 ? NO_TRANSPARENT_COLOR : block.transparent;
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    gif.check(EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, sizeof extension, extension));
    gif.check(EGifPutImageDesc(gif.get(), block.left, block.top, block.width, block.height, false, map.get()));

    std::vector<GifByteType> line(width);
    for (std::size_t y = 0; y < static_cast<std::size_t>(block.height); ++y) {
        std::copy_n(block.indices.begin() + static_cast<std::ptrdiff_t>(y * width), width, line.begin());
        gif.check(EGifPutLine(gif.get(), line.data(), block.width));
    }
    return bytes.substr(header);
}

std::string gifTrailer() {
    std::string bytes;
    Encoder gif(bytes);
    if (const int error = gif.close()) fail(error);
    return bytes;
}

void gifQuantize(GifQuantizing& q) {
    std::vector<GifColorType> map(256);
    // giflib's median cut sorts through a comparison that reads a global:
    // one frame at a time, so frames reduced on several threads come out
    // as on one.
    static std::mutex quantizing;
    std::unique_lock lock(quantizing);
    if (GifQuantizeBuffer(static_cast<unsigned>(q.width), static_cast<unsigned>(q.height), &q.colours, q.red, q.green,
                          q.blue, q.indices, map.data()) == GIF_ERROR)
        fail(E_GIF_ERR_NOT_ENOUGH_MEM);
    lock.unlock();
    for (int c = 0; c < q.colours && c < 256; ++c) {
        const GifColorType& m = map[static_cast<std::size_t>(c)];
        q.palette[c] = (std::uint32_t{m.Red} << 16) | (std::uint32_t{m.Green} << 8) | m.Blue;
    }
}

}  // namespace quor
