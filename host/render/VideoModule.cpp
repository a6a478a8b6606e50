// The video library: frames to H.264, HEVC, VP9 or AV1 in MP4 or WebM with
// FFmpeg's libraries, the bytes handed to the caller's sink.
//
// Pixels are converted to yuv420p with BT.709 coefficients at limited range,
// and the streams are tagged so; the files are made bit-exact (no random
// segment ids, no version strings of the muxer), so the same frames give the
// same bytes.
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "host/render/VideoFunctions.h"

namespace quor {
namespace {

std::string errorText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

// FFmpeg's calls report failure as a negative number; zero and positive results pass. The text in
// what leads the message, as in "opening the encoder: Invalid argument".
void check(int result, const char* what) {
    if (result < 0) throw std::runtime_error(std::string(what) + ": " + errorText(result));
}

// The FFmpeg encoder for a codec, in order of preference.
const AVCodec* encoderFor(VideoCodec codec) {
    const char* const* names = nullptr;
    static const char* const h264[] = {"libx264", nullptr};
    static const char* const hevc[] = {"libx265", nullptr};
    static const char* const vp9[] = {"libvpx-vp9", nullptr};
    static const char* const av1[] = {"libsvtav1", "libaom-av1", nullptr};
    switch (codec) {
        case VideoCodec::H264: names = h264; break;
        case VideoCodec::Hevc: names = hevc; break;
        case VideoCodec::Vp9: names = vp9; break;
        case VideoCodec::Av1: names = av1; break;
    }
    // Each list ends in a null pointer. For AV1, libaom-av1 is taken only when libsvtav1 is not
    // built in; open sets different options for the two.
    for (; *names; ++names)
        if (const AVCodec* c = avcodec_find_encoder_by_name(*names)) return c;
    return nullptr;
}

const char* codecName(VideoCodec codec) {
    switch (codec) {
        case VideoCodec::H264: return "h264";
        case VideoCodec::Hevc: return "hevc";
        case VideoCodec::Vp9: return "vp9";
        case VideoCodec::Av1: return "av1";
    }
    return "?";
}

std::string unsupported(VideoContainer container, VideoCodec codec) {
    const bool webm = container == VideoContainer::Webm;
    if (webm && (codec == VideoCodec::H264 || codec == VideoCodec::Hevc))
        return std::string("a WebM file holds vp9 or av1, not ") + codecName(codec);
    if (encoderFor(codec) == nullptr)
        return std::string("FFmpeg's libraries here have no ") + codecName(codec) + " encoder";
    return {};
}

// Lives inside the VideoEncoder, which stays at one heap address, because the AVIOContext keeps a
// pointer to it for its callbacks.
struct Output {
    VideoSink sink;
};

// FFmpeg expects the number of bytes taken or a negative error. The sink answers only with a bool,
// so a failure becomes EIO and the sink must keep the real cause itself.
int writePacket(void* opaque, std::uint8_t* data, int size) {
    const VideoSink& sink = static_cast<Output*>(opaque)->sink;
    return sink.write(sink.context, data, static_cast<std::size_t>(size)) ? size : AVERROR(EIO);
}

// AVSEEK_SIZE asks for the stream's size instead of seeking, and -1 says it is not known.
// AVSEEK_FORCE is a hint bit; left in, it would give the sink a whence that lseek does not know.
std::int64_t seekOutput(void* opaque, std::int64_t offset, int whence) {
    const VideoSink& sink = static_cast<Output*>(opaque)->sink;
    if (whence == AVSEEK_SIZE || sink.seek == nullptr) return -1;
    return sink.seek(sink.context, offset, whence & ~AVSEEK_FORCE);
}

}  // namespace

// Owns the FFmpeg objects of one output. open fills it step by step under a unique_ptr, so a throw
// halfway runs the destructor with the later members still null. It stands outside the unnamed
// namespace because it completes the type VideoFunctions.h declares.
struct VideoEncoder {
    VideoSettings settings;
    Output output;
    AVFormatContext* format = nullptr;
    AVIOContext* io = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    std::int64_t next = 0;
    bool headerWritten = false;

    // avformat_free_context does not free a custom pb, so io is freed here. Its buffer is reached
    // through io->buffer, since FFmpeg may have replaced the one open allocated.
    ~VideoEncoder() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        if (format) avformat_free_context(format);
        if (io) av_freep(&io->buffer);
        avio_context_free(&io);
    }

    // Writes every packet the encoder has ready.
    void drain() {
        for (;;) {
            const int r = avcodec_receive_packet(codec, packet);
            // EAGAIN means the encoder wants more frames first, EOF that it has been flushed;
            // neither is a failure. One frame in may give no packet or several.
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
            check(r, "encoding a frame");
            // avformat_write_header may change the stream's time base. At 25 frames per second and
            // a stream base of 1/1000, frame 3 goes from 3 to 120.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            check(av_interleaved_write_frame(format, packet), "writing a frame");
        }
    }
};

namespace {

void setOption(void* object, const char* name, const std::string& value) {
    check(av_opt_set(object, name, value.c_str(), 0), name);
}

// The order matters: the output first, then the codec's settings before avcodec_open2, then the
// stream from the opened codec, then the header. The caller owns the result and must hand it to
// close.
VideoEncoder* open(const VideoSettings& s, const VideoSink& sink) {
    // Failures come back as exceptions; only FFmpeg's own errors are printed.
    av_log_set_level(AV_LOG_ERROR);
    if (s.width <= 0 || s.height <= 0 || s.width % 2 || s.height % 2)
        throw std::runtime_error("a yuv420p video needs an even width and height");
    const std::string why = unsupported(s.container, s.codec);
    if (!why.empty()) throw std::runtime_error(why);
    auto e = std::make_unique<VideoEncoder>();
    e->settings = s;
    e->output.sink = sink;

    const bool webm = s.container == VideoContainer::Webm;
    check(avformat_alloc_output_context2(&e->format, nullptr, webm ? "webm" : "mp4", nullptr), "the container");
    e->format->flags |= AVFMT_FLAG_BITEXACT;
    constexpr int kBuffer = 1 << 16;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
    if (!buffer) throw std::bad_alloc();
    // The 1 makes the context writable, and there is no read callback. Once this succeeds the
    // buffer belongs to io; until then it must be freed by hand.
    e->io = avio_alloc_context(buffer, kBuffer, 1, &e->output, nullptr, writePacket,
                               s.streaming ? nullptr : seekOutput);
    if (!e->io) {
        av_free(buffer);
        throw std::bad_alloc();
    }
    // Set before the header is written, because the muxer looks here to decide whether it may go
    // back and patch earlier bytes.
    e->io->seekable = s.streaming ? 0 : AVIO_SEEKABLE_NORMAL;
    e->format->pb = e->io;

    const AVCodec* encoder = encoderFor(s.codec);
    e->codec = avcodec_alloc_context3(encoder);
    if (!e->codec) throw std::bad_alloc();
    AVCodecContext* c = e->codec;
    c->width = s.width;
    c->height = s.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // The inverse of the rate, so one tick is one frame: 30000/1001 frames per second gives a base
    // of 1001/30000.
    c->time_base = AVRational{s.rateDenominator, s.rateNumerator};
    c->framerate = AVRational{s.rateNumerator, s.rateDenominator};
    // A key frame every two seconds: players seek to it, pieces join at it.
    c->gop_size = std::max(1, static_cast<int>(std::lround(2.0 * s.rateNumerator / s.rateDenominator)));
    c->thread_count = s.threads;
    c->flags |= AV_CODEC_FLAG_BITEXACT;
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_range = AVCOL_RANGE_MPEG;
    // Some containers, MP4 among them, keep the codec's headers in the file's header, and the
    // encoder must be told so before it is opened.
    if (e->format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    // The quality on the 0..51 scale of H.264's constant rate factor; the
    // codecs with a 0..63 scale take it stretched to theirs.
    const int wide = static_cast<int>(std::lround(s.quality * 63.0 / 51.0));
    // Quality 23 gives 23 * 63 / 51 = 28.4, so 28; the ends 0 and 51 become 0 and 63.
    switch (s.codec) {
        case VideoCodec::H264:
        case VideoCodec::Hevc:
            setOption(c->priv_data, "crf", std::to_string(s.quality));
            setOption(c->priv_data, "preset", "veryfast");
            if (s.codec == VideoCodec::Hevc) {
                setOption(c->priv_data, "x265-params", "log-level=error");
                c->codec_tag = MKTAG('h', 'v', 'c', '1');  // as Apple's players want it
            }
            break;
        case VideoCodec::Vp9:
            c->bit_rate = 0;  // constant quality
            setOption(c->priv_data, "crf", std::to_string(wide));
            setOption(c->priv_data, "deadline", "good");
            setOption(c->priv_data, "cpu-used", "5");
            setOption(c->priv_data, "row-mt", "1");
            break;
        case VideoCodec::Av1:
            setOption(c->priv_data, "crf", std::to_string(wide));
            // The two AV1 encoders name their speed setting differently, and setOption throws on a
            // name the encoder lacks.
            if (std::string(encoder->name) == "libaom-av1") {
                setOption(c->priv_data, "cpu-used", "8");
            } else {
                setOption(c->priv_data, "preset", "10");
                // SVT-AV1 prints its settings unless told to print errors
                // only; no drawing thread runs yet to read the environment.
                ::setenv("SVT_LOG", "1", 0);
            }
            break;
    }
    check(avcodec_open2(c, encoder, nullptr), "opening the encoder");
    e->stream = avformat_new_stream(e->format, nullptr);
    if (!e->stream) throw std::bad_alloc();
    e->stream->time_base = c->time_base;
    e->stream->avg_frame_rate = c->framerate;
    // Copied after the encoder is opened, when its header data exists; the muxer needs that data
    // for the file's header.
    check(avcodec_parameters_from_context(e->stream->codecpar, c), "the stream");

    AVDictionary* options = nullptr;
    if (!webm && s.streaming) av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    // The result is checked only after the dictionary is freed, since check may throw and nothing
    // else owns options.
    const int header = avformat_write_header(e->format, &options);
    av_dict_free(&options);
    check(header, "writing the header");
    e->headerWritten = true;

    e->frame = av_frame_alloc();
    e->packet = av_packet_alloc();
    if (!e->frame || !e->packet) throw std::bad_alloc();
    e->frame->format = AV_PIX_FMT_YUV420P;
    e->frame->width = s.width;
    e->frame->height = s.height;
    e->frame->color_primaries = c->color_primaries;
    e->frame->color_trc = c->color_trc;
    e->frame->colorspace = c->colorspace;
    e->frame->color_range = c->color_range;
    check(av_frame_get_buffer(e->frame, 0), "a frame");
    return e.release();
}

// One conversion context per thread, made again for another size.
struct Converter {
    SwsContext* context = nullptr;
    int width = 0, height = 0;
    ~Converter() { sws_freeContext(context); }
};

// A pixel count that does not match the size throws too, as sws_scale would otherwise read past
// the end of the image.
void convert(const Image& image, VideoPicture& out) {
    const int w = image.width, h = image.height;
    if (w <= 0 || h <= 0 || w % 2 || h % 2 ||
        image.pixels.size() != static_cast<std::size_t>(w) * static_cast<std::size_t>(h))
        throw std::logic_error("a video frame needs an even width and height");
    thread_local Converter converter;
    // The null test also covers an earlier sws_getContext that failed: it left the context null,
    // so the next call tries again.
    if (converter.context == nullptr || converter.width != w || converter.height != h) {
        sws_freeContext(converter.context);
        converter.context = sws_getContext(w, h, AV_PIX_FMT_RGB32, w, h, AV_PIX_FMT_YUV420P,
                                           SWS_BICUBIC | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr, nullptr);
        if (converter.context == nullptr) throw std::runtime_error("no conversion to yuv420p");
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        // The source is full range (1), the result limited (0): white goes from 255 to luma 235,
        // black from 0 to 16. Brightness is 0; contrast and saturation are 1.0 in 16.16 fixed
        // point. open tags the stream to match.
        sws_setColorspaceDetails(converter.context, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
        converter.width = w;
        converter.height = h;
    }
    out.width = w;
    out.height = h;
    // For 640x360 this is 230400 luma bytes, and 57600 for each chroma plane.
    const std::size_t luma = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    out.y.resize(luma);
    out.u.resize(luma / 4);
    out.v.resize(luma / 4);
    const std::uint8_t* source[1] = {reinterpret_cast<const std::uint8_t*>(image.pixels.data())};
    const int sourceStride[1] = {4 * w};
    std::uint8_t* planes[3] = {out.y.data(), out.u.data(), out.v.data()};
    const int strides[3] = {w, w / 2, w / 2};
    sws_scale(converter.context, source, sourceStride, 0, h, planes, strides);
}

// Only the width and height are checked. The planes must have the sizes convert gives them, as the
// copies below read that many bytes.
void add(VideoEncoder* e, const VideoPicture& picture) {
    const VideoSettings& s = e->settings;
    if (picture.width != s.width || picture.height != s.height) throw std::logic_error("a video frame of another size");
    // The encoder may still hold a reference to the buffers of an earlier frame. This then gives
    // the frame new ones, so that a picture not yet encoded is not overwritten.
    check(av_frame_make_writable(e->frame), "a frame");
    const std::uint8_t* planes[3] = {picture.y.data(), picture.u.data(), picture.v.data()};
    for (int p = 0; p < 3; ++p) {
        const int w = p ? s.width / 2 : s.width, h = p ? s.height / 2 : s.height;
        // Copied row by row, because linesize may be wider than the picture while the rows of a
        // VideoPicture have no padding.
        for (int row = 0; row < h; ++row)
            std::memcpy(e->frame->data[p] + static_cast<std::ptrdiff_t>(row) * e->frame->linesize[p],
                        planes[p] + static_cast<std::size_t>(row) * static_cast<std::size_t>(w),
                        static_cast<std::size_t>(w));
    }
    e->frame->pts = e->next++;
    check(avcodec_send_frame(e->codec, e->frame), "encoding a frame");
    // Emptying the encoder after each frame keeps the next avcodec_send_frame from answering
    // EAGAIN, which check would treat as a failure.
    e->drain();
}

void finish(VideoEncoder* e) {
    // A null frame says that no more will come, and the encoder then gives up the frames it held
    // back. No add may follow.
    check(avcodec_send_frame(e->codec, nullptr), "finishing the encoding");
    e->drain();
    check(av_write_trailer(e->format), "writing the end of the file");
    // Bytes still in the I/O buffer reach the sink only now, and a failed write here shows only in
    // io->error.
    avio_flush(e->io);
    if (e->io->error < 0) check(e->io->error, "writing the file");
}

void close(VideoEncoder* e) { delete e; }

// Filled by position, so the order must match the members of VideoFunctions. A changed layout
// needs another kVideoVersion, which the loading side compares.
const VideoFunctions kFunctions = {kVideoVersion, unsupported, open, convert, add, finish, close};

}  // namespace
}  // namespace quor

extern "C" __attribute__((visibility("default"))) const quor::VideoFunctions* quor_video_functions_1() {
    return &quor::kFunctions;
}
