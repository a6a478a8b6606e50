// The video library: frames to H.264, HEVC, VP9 or AV1 in MP4 or WebM with
// FFmpeg's libraries, the bytes handed to the caller's sink.
//
// A video is encoded in pieces, each by an encoder of its own, and the
// pieces' packets joined in order by one muxer (VideoFunctions.h). Pixels
// are converted to yuv420p with BT.709 coefficients at limited range, in
// integer arithmetic of quor's own, and the streams are tagged so; the files are made bit-exact (no random
// segment ids, no version strings of the muxer), so the same frames give the
// same bytes.
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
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

int writePacket(void* opaque, std::uint8_t* data, int size) {
    const VideoSink& sink = *static_cast<VideoSink*>(opaque);
    return sink.write(sink.context, data, static_cast<std::size_t>(size)) ? size : AVERROR(EIO);
}

std::int64_t seekOutput(void* opaque, std::int64_t offset, int whence) {
    const VideoSink& sink = *static_cast<VideoSink*>(opaque);
    if (whence == AVSEEK_SIZE || sink.seek == nullptr) return -1;
    return sink.seek(sink.context, offset, whence & ~AVSEEK_FORCE);
}

void setOption(void* object, const char* name, const std::string& value) {
    check(av_opt_set(object, name, value.c_str(), 0), name);
}

}  // namespace

struct VideoFrame {
    AVFrame* frame = nullptr;
    ~VideoFrame() { av_frame_free(&frame); }
};

struct VideoPiece {
    VideoSettings settings;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    std::vector<AVPacket*> packets;  // made, not yet written
    std::int64_t next = 0;           // the frame number of the next frame

    ~VideoPiece() {
        for (AVPacket*& p : packets) av_packet_free(&p);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
    }

    // Keeps every packet the encoder has ready.
    void drain() {
        for (;;) {
            const int r = avcodec_receive_packet(codec, packet);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
            check(r, "encoding a frame");
            AVPacket* kept = av_packet_alloc();
            if (kept == nullptr) throw std::bad_alloc();
            av_packet_move_ref(kept, packet);
            packets.push_back(kept);
        }
    }
};

struct VideoMuxer {
    VideoSettings settings;
    VideoSink sink;
    AVFormatContext* format = nullptr;
    AVIOContext* io = nullptr;
    AVStream* stream = nullptr;
    std::vector<std::uint8_t> extradata;  // the first piece's, which every piece must share
    bool headerWritten = false;

    ~VideoMuxer() {
        if (format) avformat_free_context(format);
        if (io) av_freep(&io->buffer);
        avio_context_free(&io);
    }
};

namespace {

VideoFrame* newFrame(int width, int height) {
    if (width <= 0 || height <= 0 || width % 2 || height % 2)
        throw std::runtime_error("a yuv420p video needs an even width and height");
    auto f = std::make_unique<VideoFrame>();
    f->frame = av_frame_alloc();
    if (!f->frame) throw std::bad_alloc();
    AVFrame* frame = f->frame;
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    frame->color_primaries = AVCOL_PRI_BT709;
    frame->color_trc = AVCOL_TRC_BT709;
    frame->colorspace = AVCOL_SPC_BT709;
    frame->color_range = AVCOL_RANGE_MPEG;
    check(av_frame_get_buffer(frame, 0), "a frame");
    return f.release();
}

void freeFrame(VideoFrame* frame) { delete frame; }

// The encoder's preset and constant rate factor for the user's quality, on
// the encoder's own scale.
// H.264 runs x264's superfast preset, 0.6 times the processor time of
// veryfast, at a rate factor 3.4 above the quality: that gives the PSNR
// veryfast gives at the quality itself (35.3 dB at the default 23 on 10000
// noise dots at 1080p), for 1.38 times the bytes. So --quality keeps its
// meaning; 0 stays lossless.
struct Tuning {
    const char* preset;
    double crf;  // set as a number: a text would be read in the locale's decimal point
};

Tuning tuningFor(VideoCodec codec, int quality) {
    switch (codec) {
        case VideoCodec::H264:
            return {"superfast", quality == 0 ? 0.0 : std::min(quality + 3.4, 51.0)};
        case VideoCodec::Hevc: return {"veryfast", static_cast<double>(quality)};
        case VideoCodec::Vp9:
        case VideoCodec::Av1: break;
    }
    // The codecs with a 0..63 scale take the quality stretched to theirs.
    return {nullptr, static_cast<double>(std::lround(quality * 63.0 / 51.0))};
}

VideoPiece* openPiece(const VideoSettings& s, std::int64_t first) {
    // Failures come back as exceptions; only FFmpeg's own errors are printed.
    av_log_set_level(AV_LOG_ERROR);
    if (s.width <= 0 || s.height <= 0 || s.width % 2 || s.height % 2)
        throw std::runtime_error("a yuv420p video needs an even width and height");
    const std::string why = unsupported(s.container, s.codec);
    if (!why.empty()) throw std::runtime_error(why);
    auto e = std::make_unique<VideoPiece>();
    e->settings = s;
    e->next = first;
    const AVCodec* encoder = encoderFor(s.codec);
    e->codec = avcodec_alloc_context3(encoder);
    if (!e->codec) throw std::bad_alloc();
    AVCodecContext* c = e->codec;
    c->width = s.width;
    c->height = s.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{s.rateDenominator, s.rateNumerator};
    c->framerate = AVRational{s.rateNumerator, s.rateDenominator};
    // A piece is one group of pictures: its first frame is the key frame
    // players seek to, and the only one.
    c->gop_size = std::max(1, s.keyInterval);
    c->thread_count = s.threads;
    c->flags |= AV_CODEC_FLAG_BITEXACT;
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_range = AVCOL_RANGE_MPEG;
    // MP4 and WebM keep the codec's headers in the container: one copy for
    // the whole stream, the same from every piece.
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    const Tuning tuning = tuningFor(s.codec, s.quality);
    switch (s.codec) {
        case VideoCodec::H264:
        case VideoCodec::Hevc:
            check(av_opt_set_double(c->priv_data, "crf", tuning.crf, 0), "crf");
            setOption(c->priv_data, "preset", tuning.preset);
            if (s.codec == VideoCodec::H264) {
                // No key frame at a change of scene: key frames only where pieces start.
                setOption(c->priv_data, "x264-params", "scenecut=0");
            } else {
                setOption(c->priv_data, "x265-params", "log-level=error:scenecut=0:open-gop=0");
                c->codec_tag = MKTAG('h', 'v', 'c', '1');  // as Apple's players want it
            }
            break;
        case VideoCodec::Vp9:
            c->bit_rate = 0;  // constant quality
            setOption(c->priv_data, "crf", std::to_string(std::lround(tuning.crf)));
            setOption(c->priv_data, "deadline", "good");
            setOption(c->priv_data, "cpu-used", "5");
            setOption(c->priv_data, "row-mt", "1");
            break;
        case VideoCodec::Av1:
            setOption(c->priv_data, "crf", std::to_string(std::lround(tuning.crf)));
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
    e->packet = av_packet_alloc();
    if (!e->packet) throw std::bad_alloc();
    return e.release();
}

void encode(VideoPiece* e, VideoFrame* frame) {
    const VideoSettings& s = e->settings;
    if (frame->frame->width != s.width || frame->frame->height != s.height)
        throw std::logic_error("a video frame of another size");
    frame->frame->pts = e->next++;
    frame->frame->pict_type = AV_PICTURE_TYPE_NONE;
    check(avcodec_send_frame(e->codec, frame->frame), "encoding a frame");
    e->drain();
}

void finishPiece(VideoPiece* e) {
    check(avcodec_send_frame(e->codec, nullptr), "finishing the encoding");
    e->drain();
}

void closePiece(VideoPiece* e) { delete e; }

VideoMuxer* openMuxer(const VideoSettings& s, const VideoSink& sink) {
    auto m = std::make_unique<VideoMuxer>();
    m->settings = s;
    m->sink = sink;
    const bool webm = s.container == VideoContainer::Webm;
    check(avformat_alloc_output_context2(&m->format, nullptr, webm ? "webm" : "mp4", nullptr), "the container");
    m->format->flags |= AVFMT_FLAG_BITEXACT;
    constexpr int kBuffer = 1 << 16;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
    if (!buffer) throw std::bad_alloc();
    m->io = avio_alloc_context(buffer, kBuffer, 1, &m->sink, nullptr, writePacket, s.streaming ? nullptr : seekOutput);
    if (!m->io) {
        av_free(buffer);
        throw std::bad_alloc();
    }
    m->io->seekable = s.streaming ? 0 : AVIO_SEEKABLE_NORMAL;
    m->format->pb = m->io;
    m->stream = avformat_new_stream(m->format, nullptr);
    if (!m->stream) throw std::bad_alloc();
    return m.release();
}

void writePiece(VideoMuxer* m, VideoPiece* piece) {
    AVCodecContext* c = piece->codec;
    const std::vector<std::uint8_t> extradata(c->extradata, c->extradata + std::max(c->extradata_size, 0));
    if (!m->headerWritten) {
        m->stream->time_base = c->time_base;
        m->stream->avg_frame_rate = c->framerate;
        check(avcodec_parameters_from_context(m->stream->codecpar, c), "the stream");
        AVDictionary* options = nullptr;
        if (m->settings.container == VideoContainer::Mp4 && m->settings.streaming)
            av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
        const int header = avformat_write_header(m->format, &options);
        av_dict_free(&options);
        check(header, "writing the header");
        m->headerWritten = true;
        m->extradata = extradata;
    } else if (extradata != m->extradata) {
        throw std::logic_error("pieces of a video with other stream parameters");
    }
    for (AVPacket*& packet : piece->packets) {
        av_packet_rescale_ts(packet, c->time_base, m->stream->time_base);
        packet->stream_index = m->stream->index;
        const int r = av_interleaved_write_frame(m->format, packet);
        av_packet_free(&packet);
        check(r, "writing a frame");
    }
    piece->packets.clear();
}

void finishMuxer(VideoMuxer* m) {
    if (!m->headerWritten) throw std::logic_error("a video without frames");
    check(av_write_trailer(m->format), "writing the end of the file");
    avio_flush(m->io);
    if (m->io->error < 0) check(m->io->error, "writing the file");
}

void closeMuxer(VideoMuxer* m) { delete m; }

// BT.709 at limited range from 8-bit RGB, in 1/65536: Y from each pixel,
// Cb and Cr from the mean of each 2 x 2 block (the sum of four, so in
// 1/262144). Integer arithmetic: the same bytes on every machine.
constexpr std::int32_t kYR = 11966, kYG = 40254, kYB = 4064;     // 219/255 of 0.2126, 0.7152, 0.0722
constexpr std::int32_t kUR = -6596, kUG = -22188, kUB = 28784;   // 224/255 of -0.1146, -0.3854, 0.5
constexpr std::int32_t kVR = 28784, kVG = -26145, kVB = -2639;   // 224/255 of 0.5, -0.4542, -0.0458

// One row of luma, written so that the compiler can vectorize it.
void lumaRow(const std::uint32_t* __restrict pixels, std::uint8_t* __restrict out, std::size_t n) {
    for (std::size_t x = 0; x < n; ++x) {
        const std::uint32_t p = pixels[x];
        const std::int32_t r = static_cast<std::int32_t>((p >> 16) & 0xff), g = static_cast<std::int32_t>((p >> 8) & 0xff),
                           b = static_cast<std::int32_t>(p & 0xff);
        out[x] = static_cast<std::uint8_t>(16 + ((kYR * r + kYG * g + kYB * b + 32768) >> 16));
    }
}

// One row of each chroma plane from two rows of pixels.
void chromaRow(const std::uint32_t* __restrict top, const std::uint32_t* __restrict bottom, std::uint8_t* __restrict u,
               std::uint8_t* __restrict v, std::size_t n) {
    for (std::size_t x = 0; x < n; ++x) {
        const std::uint32_t a = top[2 * x], b = top[2 * x + 1], c = bottom[2 * x], d = bottom[2 * x + 1];
        // The four pixels' channels summed in each byte lane's 16-bit half.
        const std::uint32_t rb = (a & 0xff00ffu) + (b & 0xff00ffu) + (c & 0xff00ffu) + (d & 0xff00ffu);
        const std::uint32_t gg = ((a >> 8) & 0xffu) + ((b >> 8) & 0xffu) + ((c >> 8) & 0xffu) + ((d >> 8) & 0xffu);
        const auto r = static_cast<std::int32_t>(rb >> 16), g = static_cast<std::int32_t>(gg),
                   bl = static_cast<std::int32_t>(rb & 0xffffu);
        u[x] = static_cast<std::uint8_t>(128 + ((kUR * r + kUG * g + kUB * bl + (1 << 17)) >> 18));
        v[x] = static_cast<std::uint8_t>(128 + ((kVR * r + kVG * g + kVB * bl + (1 << 17)) >> 18));
    }
}

void convert(const Image& image, VideoFrame* out) {
    const int w = image.width, h = image.height;
    if (w <= 0 || h <= 0 || w % 2 || h % 2 ||
        image.pixels.size() != static_cast<std::size_t>(w) * static_cast<std::size_t>(h) ||
        out->frame->width != w || out->frame->height != h)
        throw std::logic_error("a video frame needs an even width and height, its image's");
    // An encoder may still hold the frame's buffer: it is then copied first.
    check(av_frame_make_writable(out->frame), "a frame");
    AVFrame* f = out->frame;
    const auto width = static_cast<std::size_t>(w);
    for (int y = 0; y < h; ++y)
        lumaRow(image.pixels.data() + static_cast<std::size_t>(y) * width,
                f->data[0] + static_cast<std::ptrdiff_t>(y) * f->linesize[0], width);
    for (int y = 0; y < h; y += 2) {
        const std::uint32_t* top = image.pixels.data() + static_cast<std::size_t>(y) * width;
        chromaRow(top, top + width, f->data[1] + static_cast<std::ptrdiff_t>(y / 2) * f->linesize[1],
                  f->data[2] + static_cast<std::ptrdiff_t>(y / 2) * f->linesize[2], width / 2);
    }
}

const VideoFunctions kFunctions = {kVideoVersion, unsupported, newFrame,   freeFrame,   convert,
                                   openPiece,     encode,      finishPiece, closePiece,  openMuxer,
                                   writePiece,    finishMuxer, closeMuxer};

}  // namespace
}  // namespace quor

extern "C" __attribute__((visibility("default"))) const quor::VideoFunctions* quor_video_functions_2() {
    return &quor::kFunctions;
}
