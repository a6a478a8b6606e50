// A video file (MP4 or WebM) written frame by frame through the video
// library, with the rules of every output file (OutputFile.h): the old file
// stands until commit() has written the new one whole.
//
// A regular file is encoded into an unnamed temporary file first, which the
// container's muxer can seek in (an MP4 ends with its index, a WebM gets its
// cues and duration), and copied to the OutputFile at commit. An interrupted
// or failed run leaves no file behind: the temporary one has no name. Output
// that cannot seek (standard output, a pipe) is streamed as it is encoded:
// MP4 as fragmented MP4, WebM without cues.
//
//   VideoWriter video("out.mp4", VideoWriter::settingsFor("out.mp4", ...));
//   for (...) video.add(frame);   // in order, each width x height
//   video.commit();
#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "host/output/OutputFile.h"
#include "host/render/VideoFunctions.h"

namespace quor {

// .mp4 or .webm, ignoring case; nullopt for any other extension.
std::optional<VideoContainer> videoContainerOf(const std::filesystem::path& file);
// "mp4" or "webm" to the container; raises UsageError naming the choices.
VideoContainer parseVideoContainer(const std::string& text);
// "h264", "hevc", "vp9" or "av1"; raises UsageError naming the choices.
VideoCodec parseVideoCodec(const std::string& text);
// h264 for MP4, vp9 for WebM.
VideoCodec defaultVideoCodec(VideoContainer container);
const char* videoContainerName(VideoContainer container);

// The encoder's own threads. A fixed number, since H.264 and HEVC encoders
// write other bytes for another number of threads; the frames are drawn on
// the other cores (bench/video_bench.cpp measured the split).
inline constexpr int kVideoEncoderThreads = 4;

class VideoWriter {
public:
    // Opens the output and the encoder, loading the video library. Raises
    // UsageError for a size that is not even, a codec the container cannot
    // hold or FFmpeg here lacks, and an output that cannot be written.
    // settings.streaming is set here from the output.
    VideoWriter(const std::filesystem::path& name, VideoSettings settings);
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // The frame in the encoder's pixel format: for the drawing threads, so
    // that the thread that encodes only hands frames on.
    static VideoPicture convert(const Image& frame);
    void add(const VideoPicture& frame);
    // Finishes the file; raises UsageError when writing it fails.
    void commit();

private:
    static bool writeSink(void* context, const std::uint8_t* data, std::size_t size);
    static std::int64_t seekSink(void* context, std::int64_t offset, int whence);
    // Rethrows the sink's failure when there was one, otherwise raises
    // UsageError with what the library said.
    [[noreturn]] void raise(const std::exception& e);

    OutputFile out_;
    int temp_ = -1;  // the seekable temporary file, or -1 when streaming
    VideoEncoder* encoder_ = nullptr;
    std::exception_ptr sinkError_;
};

}  // namespace quor
