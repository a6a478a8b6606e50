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
// The frames are cut into pieces of two seconds, each encoded by an encoder
// of its own, several at once on their own threads, and joined in order into
// one stream: the file is the same whatever number of pieces is encoded at
// once.
//
//   VideoWriter video("out.mp4", settings, frames, jobs);
//   for (i = 0 .. frames - 1) {
//       k = video.frameAt(i);
//       video.add(k, video.convert(image of frame k));
//   }
//   video.commit();
#pragma once

#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

// The threads of each piece's encoder: a fixed number, since H.264 and HEVC
// encoders write other bytes for another number of threads.
inline constexpr int kVideoPieceThreads = 3;

// About what an encoder of a piece holds, a pixel of the video: the frames
// it looks ahead at and refers back to, at several sizes (measured for x264
// at 1920x1080: some 200 MB).
inline constexpr std::uint64_t kVideoEncoderBytesPerPixel = 100;

// The frames from one key frame to the next, which is also the length of a
// piece: two seconds at the video's rate.
int videoKeyInterval(const VideoSettings& settings);

class VideoWriter {
public:
    // A frame in yuv420p from the writer's ring: it goes back when the last
    // copy of the pointer is dropped.
    using Frame = std::shared_ptr<VideoFrame>;

    // Opens the output, loading the video library, for a video of `frames`
    // frames, and opens the encoders of the first pieces. Raises UsageError
    // for a size that is not even, a codec the container cannot hold or
    // FFmpeg here lacks, and an output that cannot be written.
    // settings.streaming, .threads and .keyInterval are set here. `jobs`
    // bounds the pieces encoded at once, about jobs / kVideoPieceThreads,
    // and so does `memory`, the bytes the encoders may hold (0: no bound),
    // at kVideoEncoderBytesPerPixel each; neither changes a byte of the file.
    VideoWriter(const std::filesystem::path& name, VideoSettings settings, std::size_t frames, unsigned jobs,
                std::uint64_t memory = 0);
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // The order in which frames are handed to add(): the i-th frame to add,
    // for i = 0 .. frames - 1. The pieces being encoded at once take turns,
    // so that each has frames to work on.
    std::size_t frameAt(std::size_t i) const { return order_[i]; }

    // When the machine's limits let fewer encoder threads start than the
    // settings ask for, what was done instead, for a warning; empty otherwise.
    // Known after the constructor, and again after commit().
    std::string warning() {
        std::lock_guard lock(doneMutex_);
        return warning_;
    }

    // The image (even-sized, the video's size) in the encoder's pixel format,
    // in a frame of the ring. Safe to call from several threads at once.
    Frame convert(const Image& image);
    // Frame number `index`, in the order of frameAt.
    void add(std::size_t index, Frame frame);
    // Finishes the file; raises UsageError when writing it fails.
    void commit();

private:
    struct Slot;
    struct Ring;

    static bool writeSink(void* context, const std::uint8_t* data, std::size_t size);
    static std::int64_t seekSink(void* context, std::int64_t offset, int whence);
    // Rethrows the sink's failure when there was one, otherwise raises
    // UsageError with what the library said.
    [[noreturn]] void raise(const std::exception& e);
    // An encoder for piece `index`, on one thread when the limits allow no more.
    VideoPiece* openPiece(std::size_t index);
    // Writes the finished pieces that are next in order.
    void writeReady();
    // Lets the encoder threads finish the frames they hold (or drop them)
    // and waits for them.
    void stopSlots(bool drop) noexcept;

    OutputFile out_;
    VideoSettings settings_;
    int temp_ = -1;  // the seekable temporary file, or -1 when streaming
    VideoMuxer* muxer_ = nullptr;
    std::exception_ptr sinkError_;
    std::string warning_;
    std::size_t frames_ = 0, pieceFrames_ = 1, pieces_ = 0;
    std::vector<std::size_t> order_;
    std::shared_ptr<Ring> ring_;
    std::vector<std::unique_ptr<Slot>> slots_;  // piece p is encoded in slot p % slots_.size()
    std::mutex doneMutex_;                      // guards done_, and settings_.threads and warning_ once slots run
    std::map<std::size_t, VideoPiece*> done_;   // finished pieces, not yet written
    std::size_t written_ = 0;                   // pieces written to the muxer
};

}  // namespace quor
