// What the video library offers the rest of quor: one table of functions,
// reached through a single C entry whose name carries the table's version.
//
// The video library (libquor_video.so) is the only part of quor that calls
// FFmpeg's libraries (libavcodec, libavformat, libswscale, libavutil). It is
// loaded when a video is written (VideoLibrary.h), so no other command loads
// them. Only plain data crosses: settings, pixels and bytes handed to a sink.
// The library links nothing of quor; errors come back as std::runtime_error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/render/Renderer.h"

namespace quor {

enum class VideoContainer { Mp4, Webm };
enum class VideoCodec { H264, Hevc, Vp9, Av1 };

struct VideoSettings {
    VideoContainer container = VideoContainer::Mp4;
    VideoCodec codec = VideoCodec::H264;
    int width = 0, height = 0;        // even
    int rateNumerator = 25, rateDenominator = 1;  // frames per second
    int quality = 23;                 // a constant rate factor on the 0..51 scale
    int threads = 1;                  // the encoder's own threads
    // True for output that cannot seek (a pipe, standard output): MP4 is then
    // written fragmented, WebM without the index it would seek back to write.
    bool streaming = false;
};

// Where the encoded bytes go. write appends and returns false on failure;
// seek (whence as for lseek) returns the new offset or -1, and is not called
// for streaming output.
struct VideoSink {
    void* context = nullptr;
    bool (*write)(void* context, const std::uint8_t* data, std::size_t size) = nullptr;
    std::int64_t (*seek)(void* context, std::int64_t offset, int whence) = nullptr;
};

// A frame in yuv420p: full-size luma, chroma at half width and height,
// rows without padding.
struct VideoPicture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> y, u, v;
};

struct VideoEncoder;  // the library's, opaque here

struct VideoFunctions {
    std::uint32_t version;  // kVideoVersion
    // Empty when the codec can go in the container and its encoder is in
    // FFmpeg's libraries here; otherwise why not, for a message.
    std::string (*unsupported)(VideoContainer container, VideoCodec codec);
    // Writes the container's header. The sink must outlive the encoder.
    VideoEncoder* (*open)(const VideoSettings& settings, const VideoSink& sink);
    // An even-sized image in yuv420p, BT.709 at limited range, as the
    // encoder takes it. Safe to call from several threads at once.
    void (*convert)(const Image& frame, VideoPicture& out);
    // One frame of settings.width x settings.height, in order.
    void (*add)(VideoEncoder* encoder, const VideoPicture& frame);
    // Drains the encoder and writes the container's trailer.
    void (*finish)(VideoEncoder* encoder);
    // Frees the encoder, finished or not.
    void (*close)(VideoEncoder* encoder);
};

inline constexpr std::uint32_t kVideoVersion = 1;
inline constexpr char kVideoEntry[] = "quor_video_functions_1";

}  // namespace quor

// The video library's one exported symbol, named by kVideoEntry.
extern "C" const quor::VideoFunctions* quor_video_functions_1();
