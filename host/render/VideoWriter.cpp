/*
 * Turns drawn images into one MP4 or WebM stream through the video library, encoding pieces of the
 * video side by side and writing them in order. Images become pooled yuv420p frames in convert,
 * and add hands each frame to the slot its piece belongs to. A slot's thread encodes the frame and
 * parks the finished piece in done_, from where writeReady passes pieces to the muxer by index.
 * The muxer's bytes reach writeSink, which fills an unnamed file, or the output itself when that
 * is written in place. commit must come after the last add: it ends the threads, closes the stream
 * and copies the unnamed file to the output.
 */
#include "host/render/VideoWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <system_error>
#include <thread>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/core/HostError.h"
#include "host/render/ProcessLimits.h"
#include "host/render/VideoLibrary.h"

namespace quor {

namespace {

std::string lower(std::string text) {
    // tolower is undefined for negative values, which a plain char holds for bytes above 127,
    // hence the cast to unsigned char first.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// An unnamed file beside the target (it then lies on the same disk and under
// the same quota), or in the temporary folder when that folder cannot hold
// one.
int unnamedFile(const std::filesystem::path& target, const std::string& name) {
    // A bare file name such as clip.mp4 has an empty parent path, which open would refuse, so the
    // current folder stands in.
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::FILE* file = std::tmpfile();
    if (file != nullptr) {
        // fclose closes the descriptor tmpfile made, so a duplicate is taken first; the file has
        // no name by then and lives as long as the duplicate is open.
        fd = ::fcntl(::fileno(file), F_DUPFD_CLOEXEC, 0);
        std::fclose(file);
        if (fd >= 0) return fd;
    }
    throw UsageError("cannot write " + name + ": no temporary file: " + std::strerror(errno));
}

std::string fallbackWarning(const std::string& why) {
    const std::string limits = processLimits();
    return "the video encoder could not start its " + std::to_string(kVideoPieceThreads) + " threads (" + why +
           (limits.empty() ? "" : "; under " + limits) +
           "); encoding on one thread, which makes other bytes than a run without the limit";
}

}  // namespace

// Goes by the extension alone, in either case: clip.MP4 gives Mp4, while clip.avi or a name
// without an extension gives nullopt.
std::optional<VideoContainer> videoContainerOf(const std::filesystem::path& file) {
    const std::string ext = lower(file.extension().string());
    if (ext == ".mp4") return VideoContainer::Mp4;
    if (ext == ".webm") return VideoContainer::Webm;
    return std::nullopt;
}

// Matches the exact lower-case word, so MP4 is refused here although a file extension in capitals
// is accepted.
VideoContainer parseVideoContainer(const std::string& text) {
    if (text == "mp4") return VideoContainer::Mp4;
    if (text == "webm") return VideoContainer::Webm;
    throw UsageError("--container: expected mp4 or webm, not \"" + text + "\"");
}

// Checks the name alone; whether the codec fits the container and has an encoder is found out in
// the constructor.
VideoCodec parseVideoCodec(const std::string& text) {
    if (text == "h264") return VideoCodec::H264;
    if (text == "hevc") return VideoCodec::Hevc;
    if (text == "vp9") return VideoCodec::Vp9;
    if (text == "av1") return VideoCodec::Av1;
    throw UsageError("--codec: expected h264, hevc, vp9 or av1, not \"" + text + "\"");
}

// A WebM file cannot hold H.264, so it needs a default of its own.
VideoCodec defaultVideoCodec(VideoContainer container) {
    return container == VideoContainer::Webm ? VideoCodec::Vp9 : VideoCodec::H264;
}

const char* videoContainerName(VideoContainer container) {
    return container == VideoContainer::Webm ? "WebM" : "MP4";
}

// Two seconds of frames: 25/1 gives 50, and 30000/1001 gives 59.94, rounded to 60. The cap of a
// million keeps the conversion to int in range, and the floor of 1 keeps the constructor from
// dividing by zero when it counts pieces.
int videoKeyInterval(const VideoSettings& settings) {
    const double frames = 2.0 * settings.rateNumerator / settings.rateDenominator;
    return std::max(1, static_cast<int>(std::lround(std::min(frames, 1e6))));
}

// Converted frames waiting to be filled again. Each frame handed out holds a reference to the ring
// through its deleter, so the ring outlives frames that are still in use when the writer goes.
struct VideoWriter::Ring {
    std::mutex mutex;
    std::vector<VideoFrame*> free;
    ~Ring() {
        for (VideoFrame* f : free) videoLibrary().freeFrame(f);
    }
};

// An encoder of one piece after another, on a thread of its own, or on the
// thread that adds frames when none could start.
struct VideoWriter::Slot {
    static constexpr std::size_t kQueued = 4;  // frames waiting for the encoder, at most

    VideoWriter& owner;
    // Owned by the slot until finishPiece moves it to done_; the destructor closes what is left.
    VideoPiece* piece = nullptr;  // being encoded
    std::size_t pieceIndex = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<std::size_t, Frame>> queue;  // piece, frame
    // No more frames will come. The thread still encodes what is queued before it ends.
    bool closing = false;
    std::exception_ptr error;
    std::thread thread;

    Slot(VideoWriter& w, VideoPiece* first, std::size_t index) : owner(w), piece(first), pieceIndex(index) {}

    // Hands the finished piece on to be written.
    void finishPiece() {
        // Nothing is open when the piece was already handed over, so commit may call this on every
        // slot. If finishing raises, the piece stays with the slot, which closes it.
        if (piece == nullptr) return;
        videoLibrary().finishPiece(piece);
        std::lock_guard lock(owner.doneMutex_);
        owner.done_[pieceIndex] = piece;
        piece = nullptr;
    }

    void encode(std::size_t index, const Frame& frame) {
        const VideoFunctions& video = videoLibrary();
        // A frame of another piece means the current one is complete. This holds because a slot
        // gets all frames of one piece before any of its next, and in ascending order: the encoder
        // numbers frames itself by counting from the piece's first.
        if (piece == nullptr || index != pieceIndex) {
            finishPiece();
            piece = owner.openPiece(index);
            pieceIndex = index;
        }
        video.encode(piece, frame.get());
    }

    // The thread's loop. It encodes outside the lock, so add can queue more frames meanwhile, and
    // ends when closing is set and the queue is empty.
    void run() {
        for (;;) {
            std::pair<std::size_t, Frame> item;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [this] { return closing || !queue.empty(); });
                if (queue.empty()) break;
                item = std::move(queue.front());
                queue.pop_front();
            }
            // Wakes an add that waits for room in the queue.
            changed.notify_all();
            try {
                encode(item.first, item.second);
            } catch (...) {
                // Clearing the queue and closing make the loop end at its next turn. add and
                // commit raise the stored error on their own thread, since an exception leaving
                // this one would end the process.
                std::lock_guard lock(mutex);
                error = std::current_exception();
                queue.clear();
                closing = true;
            }
            item.second.reset();
            changed.notify_all();
        }
        // Takes doneMutex_ inside finishPiece while holding the slot's mutex, so no code may lock
        // the two in the opposite order.
        std::lock_guard lock(mutex);
        try {
            if (!error) finishPiece();
        } catch (...) {
            error = std::current_exception();
        }
    }

    ~Slot() {
        if (piece != nullptr) videoLibrary().closePiece(piece);
    }
};

VideoWriter::VideoWriter(const std::filesystem::path& name, VideoSettings settings, std::size_t frames,
                         unsigned jobs, std::uint64_t memory)
    : out_(name), ring_(std::make_shared<Ring>()) {
    const VideoFunctions& video = videoLibrary();
    const std::string why = video.unsupported(settings.container, settings.codec);
    if (!why.empty()) throw UsageError(why);
    if (frames == 0) throw std::logic_error("a video of no frames");
    // Streaming, threads and key interval are set here whatever the caller gave, because the piece
    // length and the choice of sink depend on them.
    settings.streaming = out_.inPlace();
    settings.threads = kVideoPieceThreads;
    settings.keyInterval = videoKeyInterval(settings);
    settings_ = settings;
    frames_ = frames;
    pieceFrames_ = static_cast<std::size_t>(settings.keyInterval);
    // Rounded up, so a short last piece counts: 120 frames in pieces of 50 make (120 + 49) / 50 =
    // 3 pieces.
    pieces_ = (frames + pieceFrames_ - 1) / pieceFrames_;
    // The muxer seeks back to complete what it wrote, so its bytes first go to a file that can
    // seek.
    if (!settings.streaming) temp_ = unnamedFile(out_.target(), out_.name());
    try {
        // The encoders of the first pieces, opened before any frame is
        // drawn: what the machine's limits allow shows now. A piece that
        // cannot open when others did only means fewer pieces at once; when
        // none opens with its threads, the pieces are encoded on one thread
        // each, which gives other bytes, and a warning says why.
        std::size_t atOnce = (jobs + kVideoPieceThreads - 1) / kVideoPieceThreads;
        // Zero sets no memory bound. Otherwise as many encoders run as fit: room for 3.5 gives 3,
        // and room for less than one gives 0, which the clamp below raises to 1.
        if (memory > 0) {
            const std::uint64_t encoder = kVideoEncoderBytesPerPixel * static_cast<std::uint64_t>(settings.width) *
                                          static_cast<std::uint64_t>(settings.height);
            atOnce = std::min<std::uint64_t>(atOnce, memory / encoder);
        }
        atOnce = std::clamp<std::size_t>(atOnce, 1, pieces_);
        std::vector<VideoPiece*> opened;
        try {
            for (std::size_t p = 0; p < atOnce; ++p) {
                try {
                    opened.push_back(video.openPiece(settings_, static_cast<std::int64_t>(p * pieceFrames_)));
                } catch (const std::runtime_error& e) {
                    if (p > 0) break;
                    settings_.threads = 1;
                    try {
                        opened.push_back(video.openPiece(settings_, 0));
                    } catch (const std::runtime_error&) {
                        // Raises the first failure, not the one of the retry on one thread.
                        throw e;
                    }
                    warning_ = fallbackWarning(e.what());
                    break;
                }
            }
            for (std::size_t p = 0; p < opened.size(); ++p) slots_.push_back(std::make_unique<Slot>(*this, opened[p], p));
            opened.clear();
        } catch (...) {
            for (VideoPiece* piece : opened) video.closePiece(piece);
            throw;
        }
        for (auto& slot : slots_) {
            try {
                slot->thread = std::thread([s = slot.get()] { s->run(); });
            } catch (const std::system_error&) {
                // Encoded on the adding thread instead.
            }
        }
        // The pieces encoded at once take their frames in turn.
        const std::size_t together = slots_.size();
        // With pieces of 50, two slots and 120 frames the order is 0, 50, 1, 51 and so on to 49,
        // 99, then 100 to 119. Both encoders stay busy, and each piece still gets its frames in
        // ascending order.
        order_.reserve(frames);
        for (std::size_t group = 0; group < pieces_; group += together)
            for (std::size_t j = 0; j < pieceFrames_; ++j)
                for (std::size_t p = group; p < std::min(group + together, pieces_); ++p)
                    if (const std::size_t k = p * pieceFrames_ + j; k < frames) order_.push_back(k);
        // The sink keeps the address of this object, so the writer must stay where it is while the
        // muxer exists.
        muxer_ = video.openMuxer(settings_, VideoSink{this, writeSink, settings_.streaming ? nullptr : seekSink});
    } catch (const std::exception& e) {
        // No destructor runs for an object whose constructor raises.
        stopSlots(true);
        slots_.clear();
        if (temp_ >= 0) ::close(temp_);
        temp_ = -1;
        raise(e);
    }
}

// Called by slots, often on their own threads, so settings_ and warning_ are touched under
// doneMutex_. The lock is not held while the encoder opens.
VideoPiece* VideoWriter::openPiece(std::size_t index) {
    const VideoFunctions& video = videoLibrary();
    const auto first = static_cast<std::int64_t>(index * pieceFrames_);
    VideoSettings settings;
    {
        std::lock_guard lock(doneMutex_);
        settings = settings_;
    }
    try {
        return video.openPiece(settings, first);
    } catch (const std::runtime_error& e) {
        if (settings.threads == 1) throw;
        // The machine's limits bite later in the run, when the drawing
        // threads hold memory: the rest is encoded on one thread a piece.
        settings.threads = 1;
        VideoPiece* piece = video.openPiece(settings, first);
        std::lock_guard lock(doneMutex_);
        // Several slots may fail at the same time; the first one here sets the warning, and later
        // pieces start with one thread straight away.
        if (settings_.threads != 1) {
            settings_.threads = 1;
            warning_ = fallbackWarning(e.what());
        }
        return piece;
    }
}

// With drop the queued frames are discarded, otherwise they are encoded before the join. A second
// call finds no joinable thread, so the destructor may follow commit.
void VideoWriter::stopSlots(bool drop) noexcept {
    for (auto& slot : slots_) {
        {
            std::lock_guard lock(slot->mutex);
            slot->closing = true;
            if (drop) slot->queue.clear();
        }
        slot->changed.notify_all();
        if (slot->thread.joinable()) slot->thread.join();
    }
}

VideoWriter::~VideoWriter() {
    // The threads use done_ and the writer itself, so they are joined before anything is released.
    stopSlots(true);
    slots_.clear();
    for (auto& [index, piece] : done_) videoLibrary().closePiece(piece);
    if (muxer_ != nullptr) videoLibrary().closeMuxer(muxer_);
    if (temp_ >= 0) ::close(temp_);
}

// Called from within FFmpeg's C code, which an exception must not cross: the first one is kept in
// sinkError_, and false makes the muxer fail with a plain I/O error that raise then replaces with
// the kept one.
bool VideoWriter::writeSink(void* context, const std::uint8_t* data, std::size_t size) {
    auto* self = static_cast<VideoWriter*>(context);
    try {
        if (self->temp_ < 0) {
            self->out_.write(std::string_view(reinterpret_cast<const char*>(data), size));
            return true;
        }
        while (size > 0) {
            // write may take fewer bytes than asked, so the loop goes on from where it stopped; a
            // result of 0 counts as an I/O error rather than being tried forever.
            const ssize_t n = ::write(self->temp_, data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw UsageError("cannot write " + self->out_.name() + ": " + std::strerror(n < 0 ? errno : EIO));
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    } catch (...) {
        if (!self->sinkError_) self->sinkError_ = std::current_exception();
        return false;
    }
}

std::int64_t VideoWriter::seekSink(void* context, std::int64_t offset, int whence) {
    auto* self = static_cast<VideoWriter*>(context);
    return ::lseek(self->temp_, offset, whence);
}

// To be called from inside a catch block, because the bare throw re-raises the exception being
// handled. A sink's error comes first as it names the real cause, logic errors pass unchanged, and
// the rest become a UsageError naming the output.
void VideoWriter::raise(const std::exception& e) {
    if (sinkError_) std::rethrow_exception(sinkError_);
    if (dynamic_cast<const std::logic_error*>(&e) != nullptr) throw;
    throw UsageError("cannot write " + out_.name() + ": " + e.what());
}

VideoWriter::Frame VideoWriter::convert(const Image& image) {
    const VideoFunctions& video = videoLibrary();
    VideoFrame* frame = nullptr;
    {
        std::lock_guard lock(ring_->mutex);
        if (!ring_->free.empty()) {
            frame = ring_->free.back();
            ring_->free.pop_back();
        }
    }
    if (frame == nullptr) frame = video.newFrame(settings_.width, settings_.height);
    // Wrapped before the conversion, so a frame goes back to the ring even when converting raises.
    Frame held(frame, [ring = ring_](VideoFrame* f) {
        std::lock_guard lock(ring->mutex);
        try {
            ring->free.push_back(f);
        } catch (...) {
            videoLibrary().freeFrame(f);
        }
    });
    video.convert(image, frame);
    return held;
}

// Writes finished pieces as long as the next in order is there: with pieces 1 and 2 done but not
// 0, nothing is written, and once 0 arrives all three are. The lock is dropped while writing, so
// slots can hand over pieces meanwhile.
void VideoWriter::writeReady() {
    for (;;) {
        VideoPiece* piece = nullptr;
        {
            std::lock_guard lock(doneMutex_);
            const auto it = done_.find(written_);
            if (it == done_.end()) return;
            piece = it->second;
            done_.erase(it);
        }
        try {
            videoLibrary().writePiece(muxer_, piece);
        } catch (...) {
            videoLibrary().closePiece(piece);
            throw;
        }
        videoLibrary().closePiece(piece);
        ++written_;
    }
}

void VideoWriter::add(std::size_t index, Frame frame) {
    // With pieces of 50 and two slots, frame 120 belongs to piece 2 and goes to slot 0.
    const std::size_t piece = index / pieceFrames_;
    Slot& slot = *slots_[piece % slots_.size()];
    try {
        if (!slot.thread.joinable()) {
            slot.encode(piece, frame);
        } else {
            std::unique_lock lock(slot.mutex);
            // Blocks while the queue is full, which bounds the frames held in memory. A thread
            // that ended on an error is still joinable, so later calls also come here and raise
            // that error.
            slot.changed.wait(lock, [&] { return slot.error || slot.queue.size() < Slot::kQueued; });
            if (slot.error) std::rethrow_exception(slot.error);
            slot.queue.emplace_back(piece, std::move(frame));
            lock.unlock();
            slot.changed.notify_all();
        }
        writeReady();
    } catch (const std::exception& e) {
        raise(e);
    }
}

void VideoWriter::commit() {
    try {
        // After the join no thread touches the slots, so their errors are read without a lock.
        stopSlots(false);
        for (auto& slot : slots_) {
            if (slot->error) std::rethrow_exception(slot->error);
            slot->finishPiece();  // those encoded on this thread
        }
        writeReady();
        // A piece missing from done_ stops writeReady early, so the count shows the gap before the
        // trailer is written.
        if (written_ != pieces_) throw std::logic_error("a video's frames were not all added");
        videoLibrary().finishMuxer(muxer_);
    } catch (const std::exception& e) {
        raise(e);
    }
    // Catches a sink failure that the muxer did not report, before the output is committed.
    if (sinkError_) std::rethrow_exception(sinkError_);
    if (temp_ >= 0) {
        // The muxer leaves the offset wherever it last wrote, so the copy has to start by going
        // back to the beginning.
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
    out_.commit();
}

}  // namespace quor
