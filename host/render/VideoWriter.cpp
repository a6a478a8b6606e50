/*
 * Turns container and codec names into their enums and writes a video through the library's
 * function table, with the writer itself as the sink. The constructor decides from the output
 * whether encoded bytes go straight to out_ or into the unnamed file in temp_. add then feeds
 * frames, which come back as bytes through writeSink, and commit ends the stream, copies the
 * temporary file across and commits out_. An exception in writeSink must not pass through FFmpeg's
 * C code, so it is kept in sinkError_ and raise brings it back.
 */
#include "host/render/VideoWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/core/HostError.h"
#include "host/render/VideoLibrary.h"

namespace quor {

namespace {

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// An unnamed file beside the target (it then lies on the same disk and under
// the same quota), or in the temporary folder when that folder cannot hold
// one.
int unnamedFile(const std::filesystem::path& target, const std::string& name) {
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    // O_TMPFILE makes a file with no directory entry, gone when its last descriptor closes. Not
    // every file system supports it, hence the fallback.
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::FILE* file = std::tmpfile();
    if (file != nullptr) {
        // fclose closes tmpfile's own descriptor; the duplicate keeps the file alive after it.
        fd = ::fcntl(::fileno(file), F_DUPFD_CLOEXEC, 0);
        std::fclose(file);
        if (fd >= 0) return fd;
    }
    throw UsageError("cannot write " + name + ": no temporary file: " + std::strerror(errno));
}

}  // namespace

std::optional<VideoContainer> videoContainerOf(const std::filesystem::path& file) {
    const std::string ext = lower(file.extension().string());
    if (ext == ".mp4") return VideoContainer::Mp4;
    if (ext == ".webm") return VideoContainer::Webm;
    return std::nullopt;
}

// Matches exactly, unlike the file extension: "MP4" is refused here.
VideoContainer parseVideoContainer(const std::string& text) {
    if (text == "mp4") return VideoContainer::Mp4;
    if (text == "webm") return VideoContainer::Webm;
    throw UsageError("--container: expected mp4 or webm, not \"" + text + "\"");
}

VideoCodec parseVideoCodec(const std::string& text) {
    if (text == "h264") return VideoCodec::H264;
    if (text == "hevc") return VideoCodec::Hevc;
    if (text == "vp9") return VideoCodec::Vp9;
    if (text == "av1") return VideoCodec::Av1;
    throw UsageError("--codec: expected h264, hevc, vp9 or av1, not \"" + text + "\"");
}

VideoCodec defaultVideoCodec(VideoContainer container) {
    return container == VideoContainer::Webm ? VideoCodec::Vp9 : VideoCodec::H264;
}

const char* videoContainerName(VideoContainer container) {
    return container == VideoContainer::Webm ? "WebM" : "MP4";
}

VideoWriter::VideoWriter(const std::filesystem::path& name, VideoSettings settings) : out_(name) {
    const VideoFunctions& video = videoLibrary();
    const std::string why = video.unsupported(settings.container, settings.codec);
    if (!why.empty()) throw UsageError(why);
    settings.streaming = out_.inPlace();
    if (!settings.streaming) temp_ = unnamedFile(out_.target(), out_.name());
    // The library keeps this pointer for its callbacks, so the writer must stay at one address
    // while the encoder lives.
    VideoSink sink{this, writeSink, settings.streaming ? nullptr : seekSink};
    try {
        encoder_ = video.open(settings, sink);
    } catch (const std::exception& e) {
        // No destructor runs for an object whose constructor raises.
        if (temp_ >= 0) ::close(temp_);
        temp_ = -1;
        raise(e);
    }
}

// Without a commit, out_ stays uncommitted and the temporary file vanishes with its descriptor.
VideoWriter::~VideoWriter() {
    if (encoder_ != nullptr) videoLibrary().close(encoder_);
    if (temp_ >= 0) ::close(temp_);
}

bool VideoWriter::writeSink(void* context, const std::uint8_t* data, std::size_t size) {
    auto* self = static_cast<VideoWriter*>(context);
    try {
        if (self->temp_ < 0) {
            self->out_.write(std::string_view(reinterpret_cast<const char*>(data), size));
            return true;
        }
        while (size > 0) {
            // write may take fewer bytes than asked, so data and size move on by n. A result of 0
            // sets no errno and is reported as EIO.
            const ssize_t n = ::write(self->temp_, data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw UsageError("cannot write " + self->out_.name() + ": " + std::strerror(n < 0 ? errno : EIO));
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    } catch (...) {
        // The first failure is kept; later ones must not replace it.
        if (!self->sinkError_) self->sinkError_ = std::current_exception();
        return false;
    }
}

std::int64_t VideoWriter::seekSink(void* context, std::int64_t offset, int whence) {
    auto* self = static_cast<VideoWriter*>(context);
    return ::lseek(self->temp_, offset, whence);
}

void VideoWriter::raise(const std::exception& e) {
    if (sinkError_) std::rethrow_exception(sinkError_);
    throw UsageError("cannot write " + out_.name() + ": " + e.what());
}

VideoPicture VideoWriter::convert(const Image& frame) {
    VideoPicture picture;
    videoLibrary().convert(frame, picture);
    return picture;
}

void VideoWriter::add(const VideoPicture& frame) {
    try {
        videoLibrary().add(encoder_, frame);
    } catch (const std::exception& e) {
        raise(e);
    }
}

void VideoWriter::commit() {
    try {
        videoLibrary().finish(encoder_);
    } catch (const std::exception& e) {
        raise(e);
    }
    // A sink failure that finish did not report still stops the commit here, before out_ is
    // touched further.
    if (sinkError_) std::rethrow_exception(sinkError_);
    if (temp_ >= 0) {
        // Encoding leaves the offset wherever its last write or seek ended, and the copy must
        // start at the first byte.
        if (::lseek(temp_, 0, SEEK_SET) != 0)
            throw UsageError("cannot write " + out_.name() + ": " + std::strerror(errno));
        std::vector<char> chunk(1 << 20);
        for (;;) {
            const ssize_t n = ::read(temp_, chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw UsageError("cannot write " + out_.name() + ": " + std::strerror(errno));
            if (n == 0) break;
            out_.write(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
        }
    }
    // Reached only when the whole file has been passed on; a throw above leaves out_ uncommitted.
    out_.commit();
}

}  // namespace quor
