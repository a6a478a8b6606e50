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
    int quality = 23;                 // the user's --quality, on H.264's 0..51 scale of constant rate factors
    int threads = 1;                  // each piece's encoder's own threads
    int keyInterval = 50;             // frames from one key frame to the next, and in a piece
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

// The library's own objects, opaque here:
struct VideoFrame;  // a frame in yuv420p, as the encoders take it
struct VideoPiece;  // an encoder of one piece of a video, and the packets it made
struct VideoMuxer;  // the container being written

// A video is encoded in pieces of settings.keyInterval frames, each by an
// encoder of its own that starts at a key frame, so pieces can be encoded at
// the same time; the muxer then joins their packets in order into one stream.
// Pieces made with the same settings join into the stream one encoder would
// have made with key frames at the same places.
struct VideoFunctions {
    std::uint32_t version;  // kVideoVersion
    // Empty when the codec can go in the container and its encoder is in
    // FFmpeg's libraries here; otherwise why not, for a message.
    std::string (*unsupported)(VideoContainer container, VideoCodec codec);

    // A frame of width x height (even) in yuv420p, to fill again and again.
    VideoFrame* (*newFrame)(int width, int height);
    void (*freeFrame)(VideoFrame* frame);
    // The image in yuv420p, BT.709 at limited range, straight into the
    // frame. Safe to call from several threads at once, on other frames.
    void (*convert)(const Image& image, VideoFrame* frame);

    // An encoder for the piece that starts at frame `first` of the video.
    VideoPiece* (*openPiece)(const VideoSettings& settings, std::int64_t first);
    // The piece's next frame: frame `first` + the frames given before. The
    // frame is free for another use when the call returns.
    void (*encode)(VideoPiece* piece, VideoFrame* frame);
    // Drains the encoder: every packet of the piece is made.
    void (*finishPiece)(VideoPiece* piece);
    void (*closePiece)(VideoPiece* piece);

    // The container, written to the sink, which must outlive it.
    VideoMuxer* (*openMuxer)(const VideoSettings& settings, const VideoSink& sink);
    // Appends a finished piece's packets; the first piece also gives the
    // stream's parameters and the header is written before it.
    void (*writePiece)(VideoMuxer* muxer, VideoPiece* piece);
    // Writes the container's trailer.
    void (*finishMuxer)(VideoMuxer* muxer);
    void (*closeMuxer)(VideoMuxer* muxer);
};

inline constexpr std::uint32_t kVideoVersion = 2;
inline constexpr char kVideoEntry[] = "quor_video_functions_2";

}  // namespace quor

// The video library's one exported symbol, named by kVideoEntry.
extern "C" const quor::VideoFunctions* quor_video_functions_2();
