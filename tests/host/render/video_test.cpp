// Videos through quor render: what ffprobe reads back, decoded frames against
// the pictures of the same frames, the refusals, and the old file kept when
// writing fails.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/render/PngImage.h"
#include "tests/host/render/RenderRun.h"
#include "tests/support/QuorRun.h"

namespace fs = std::filesystem;
using quor::test::readFile;

namespace {

const auto quor = [](const std::vector<std::string>& args, const fs::path& folder,
                     quor::test::QuorOptions options = {}) { return quor::test::renderQuor(args, folder, options); };
using quor::test::with;

// A second of a drifting cloud, small enough for a loaded 2-core machine.
std::vector<std::string> noise(const char* width = "96", const char* height = "80", const char* fps = "8") {
    return {"render", "_Quor_PerlinNoise", "Iterations=300", "Frequency=0.01", "--width", width,
            "--height", height, "--duration", "1", "--fps", fps};
}
const std::vector<std::string> kNoise = noise();

std::string ffprobe() {
    for (const char* folder : {"/usr/bin", "/usr/local/bin"})
        if (fs::exists(fs::path(folder) / "ffprobe")) return std::string(folder) + "/ffprobe";
    return {};
}

// ffprobe's view of the first video stream, counting the frames by decoding.
std::map<std::string, std::string> probe(const fs::path& file) {
    auto r = quor::test::runProgram(
        ffprobe(), {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                    "stream=codec_name,width,height,r_frame_rate,nb_read_frames,pix_fmt", "-of",
                    "default=noprint_wrappers=1", file.string()});
    std::map<std::string, std::string> fields;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        if (const auto eq = line.find('='); eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    return fields;
}

// Every frame of a video, decoded with FFmpeg's libraries and converted to
// 0xAARRGGBB with the coefficients the stream is tagged with.
std::vector<quor::Image> decodeVideo(const fs::path& file) {
    std::vector<quor::Image> frames;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) return frames;
    avformat_find_stream_info(format, nullptr);
    const AVCodec* decoder = nullptr;
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    AVCodecContext* codec = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(codec, format->streams[index]->codecpar);
    codec->thread_count = 1;
    avcodec_open2(codec, decoder, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto take = [&] {
        while (avcodec_receive_frame(codec, frame) == 0) {
            quor::Image image;
            image.width = frame->width;
            image.height = frame->height;
            image.pixels.resize(static_cast<std::size_t>(frame->width) * static_cast<std::size_t>(frame->height));
            SwsContext* sws = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                             frame->width, frame->height, AV_PIX_FMT_RGB32,
                                             SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr,
                                             nullptr);
            const int* coefficients =
                sws_getCoefficients(frame->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT);
            sws_setColorspaceDetails(sws, coefficients, frame->color_range == AVCOL_RANGE_JPEG, coefficients, 1, 0,
                                     1 << 16, 1 << 16);
            std::uint8_t* out[1] = {reinterpret_cast<std::uint8_t*>(image.pixels.data())};
            const int stride[1] = {4 * frame->width};
            sws_scale(sws, frame->data, frame->linesize, 0, frame->height, out, stride);
            sws_freeContext(sws);
            frames.push_back(std::move(image));
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index) avcodec_send_packet(codec, packet);
        av_packet_unref(packet);
        take();
    }
    avcodec_send_packet(codec, nullptr);
    take();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return frames;
}

// How far a decoded frame is from the picture, over blocks of 2 x 2 pixels
// (yuv420p gives each block one colour and four lightnesses, so a block's
// mean colour is what it keeps): the mean difference of every channel over
// the blocks that show something besides the white background, and the
// largest difference of any block's channel.
struct Difference {
    double mean = 1e9;
    int largest = 255;
};

Difference compare(const quor::Image& a, const quor::Image& b) {
    Difference d;
    if (a.width != b.width || a.height != b.height || a.pixels.empty()) return d;
    double sum = 0;
    std::size_t count = 0;
    d.largest = 0;
    for (int y = 0; y + 1 < a.height; y += 2)
        for (int x = 0; x + 1 < a.width; x += 2) {
            bool ink = false;
            int diff[3] = {};
            for (int k = 0; k < 3; ++k) {
                const int shift = 8 * k;
                int sa = 0, sb = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        sa += static_cast<int>((a.at(x + dx, y + dy) >> shift) & 0xff);
                        const int vb = static_cast<int>((b.at(x + dx, y + dy) >> shift) & 0xff);
                        sb += vb;
                        ink = ink || vb != 0xff;
                    }
                diff[k] = std::abs(sa - sb) / 4;
            }
            for (int k = 0; k < 3; ++k) d.largest = std::max(d.largest, diff[k]);
            if (!ink) continue;
            sum += diff[0] + diff[1] + diff[2];
            count += 3;
        }
    d.mean = count ? sum / static_cast<double>(count) : 0;
    return d;
}

class VideoTest : public testing::Test {
protected:
    void SetUp() override {
        if (ffprobe().empty()) GTEST_SKIP() << "ffprobe (Debian's ffmpeg) is not installed";
    }
    quor::test::TempFolder dir;
};

TEST_F(VideoTest, FfprobeReadsBackFramesSizeRateAndCodec) {
    struct Case {
        std::vector<std::string> args;
        const char* file;
        const char* codec;
    };
    const Case table[] = {
        {{"-o", "a.mp4"}, "a.mp4", "h264"},
        {{"-o", "a.webm"}, "a.webm", "vp9"},
        {{"--codec", "hevc", "-o", "hevc.mp4"}, "hevc.mp4", "hevc"},
        {{"--codec", "av1", "--quality", "30", "-o", "av1.webm"}, "av1.webm", "av1"},
        // Streamed to standard output: fragmented MP4, and WebM.
        {{"--container", "mp4", "-o", "-"}, "stream.mp4", "h264"},
        {{"--container", "webm", "-o", "-"}, "stream.webm", "vp9"},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.file);
        auto r = quor(with(kNoise, c.args), dir.path());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        if (c.args.back() == "-") {
            std::ofstream(dir.path() / c.file, std::ios::binary) << r.out;
        } else {
            EXPECT_TRUE(r.out.empty());
        }
        const auto fields = probe(dir.path() / c.file);
        EXPECT_EQ(fields.count("codec_name") ? fields.at("codec_name") : "", c.codec);
        EXPECT_EQ(fields.count("width") ? fields.at("width") : "", "96");
        EXPECT_EQ(fields.count("height") ? fields.at("height") : "", "80");
        EXPECT_EQ(fields.count("r_frame_rate") ? fields.at("r_frame_rate") : "", "8/1");
        EXPECT_EQ(fields.count("nb_read_frames") ? fields.at("nb_read_frames") : "", "8");
        EXPECT_EQ(fields.count("pix_fmt") ? fields.at("pix_fmt") : "", "yuv420p");
    }
    // A rate that is not whole, and a part of the run.
    auto part = quor(with(noise("96", "80", "29.97"), {"--frames", "3..12", "-o", "part.mp4"}), dir.path());
    ASSERT_EQ(part.exitCode, 0) << part.err;
    const auto fields = probe(dir.path() / "part.mp4");
    EXPECT_EQ(fields.count("r_frame_rate") ? fields.at("r_frame_rate") : "", "2997/100");
    EXPECT_EQ(fields.count("nb_read_frames") ? fields.at("nb_read_frames") : "", "10");
}

// Decoded at the best quality (--quality 0), a frame differs from the PNG
// of the same frame by the conversion to yuv420p alone: over 2 x 2 blocks,
// a mean of at most 2 of 255 in every channel where something is drawn, and
// no block's channel off by more than 32. A BT.601 conversion where BT.709
// is tagged is off by 3.4 on average; the frames of other times by more.
TEST_F(VideoTest, DecodedFramesMatchThePicturesOfTheirTimes) {
    const std::vector<std::string> run = with(noise("160", "120"), {"--point-size", "6"});
    std::vector<quor::Image> pictures;
    for (int k : {0, 7}) {
        const std::string png = "f" + std::to_string(k) + ".png";
        auto p = quor(with(run, {"--frames", std::to_string(k) + ".." + std::to_string(k), "-o", png}), dir.path());
        ASSERT_EQ(p.exitCode, 0) << p.err;
        pictures.push_back(quor::test::decodePng(readFile(dir.path() / png)));
    }
    for (const char* file : {"v.mp4", "v.webm"}) {
        SCOPED_TRACE(file);
        auto r = quor(with(run, {"--quality", "0", "-o", file}), dir.path());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::vector<quor::Image> frames = decodeVideo(dir.path() / file);
        ASSERT_EQ(frames.size(), 8u);
        for (std::size_t i = 0; i < 2; ++i) {
            const Difference same = compare(frames[i ? 7 : 0], pictures[i]);
            EXPECT_LE(same.mean, 2.0) << "frame " << (i ? 7 : 0);
            EXPECT_LE(same.largest, 32) << "frame " << (i ? 7 : 0);
            EXPECT_GT(compare(frames[i ? 0 : 7], pictures[i]).mean, 2.0) << "frame " << (i ? 7 : 0);
        }
    }
}

// Five seconds at 8 frames a second are three pieces of two seconds (16,
// 16 and 8 frames), encoded one, two or three at a time by --jobs: the same
// bytes each time, one stream that ffprobe reads whole, key frames exactly
// where pieces start, and the frames on either side of a join as drawn.
TEST_F(VideoTest, PiecesEncodedAtOnceJoinIntoOneStream) {
    const std::vector<std::string> run = noise("96", "80", "8");
    std::vector<std::string> five = run;
    five[std::find(five.begin(), five.end(), "--duration") - five.begin() + 1] = "5";
    std::vector<quor::Image> pictures;
    for (int k : {15, 16}) {
        const std::string png = "f" + std::to_string(k) + ".png";
        auto p = quor(with(five, {"--point-size", "6", "--frames", std::to_string(k) + ".." + std::to_string(k), "-o", png}),
                      dir.path());
        ASSERT_EQ(p.exitCode, 0) << p.err;
        pictures.push_back(quor::test::decodePng(readFile(dir.path() / png)));
    }
    for (const char* ext : {"mp4", "webm"}) {
        SCOPED_TRACE(ext);
        std::string first;
        for (const char* jobs : {"1", "4", "9"}) {
            const std::string file = std::string("j") + jobs + "." + ext;
            auto r = quor(with(five, {"--point-size", "6", "--quality", "0", "--jobs", jobs, "-o", file}), dir.path());
            ASSERT_EQ(r.exitCode, 0) << r.err;
            const std::string bytes = readFile(dir.path() / file);
            if (first.empty()) first = bytes;
            EXPECT_TRUE(bytes == first) << "--jobs " << jobs << " made other bytes";
        }
        const fs::path file = dir.path() / (std::string("j1.") + ext);
        EXPECT_EQ(probe(file)["nb_read_frames"], "40");
        auto keys = quor::test::runProgram(ffprobe(), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                       "packet=flags", "-of", "csv=p=0", file.string()});
        std::vector<int> keyAt;
        std::istringstream in(keys.out);
        int at = 0;
        for (std::string line; std::getline(in, line); ++at)
            if (!line.empty() && line[0] == 'K') keyAt.push_back(at);
        EXPECT_EQ(keyAt, (std::vector<int>{0, 16, 32}));
        const std::vector<quor::Image> frames = decodeVideo(file);
        ASSERT_EQ(frames.size(), 40u);
        for (std::size_t i = 0; i < 2; ++i) {
            const Difference same = compare(frames[15 + i], pictures[i]);
            EXPECT_LE(same.mean, 2.0) << "frame " << 15 + i;
            EXPECT_LE(same.largest, 32) << "frame " << 15 + i;
        }
    }
}

TEST_F(VideoTest, RefusalsComeBeforeAnyFrameAndTheOldFileStays) {
    dir.write("old.mp4", "old");
    struct Refused {
        std::vector<std::string> run, args;
        const char* words;
    };
    const Refused refused[] = {
        // yuv420p halves both sides: an odd width or height, before any frame is drawn.
        {noise("97"), {"-o", "odd.mp4"}, "a video needs an even width and height (yuv420p), not 97x80"},
        {noise("96", "81"), {"-o", "odd.mp4"}, "a video needs an even width and height (yuv420p), not 96x81"},
        {{"render", "_Quor_PerlinNoise", "Iterations=300"}, {"--height", "801", "-o", "x.mp4"},
         "a video needs an even width and height (yuv420p), not 800x801"},
        {kNoise, {"--codec", "h264", "-o", "x.webm"}, "WebM"},
        {kNoise, {"--quality", "52", "-o", "old.mp4"}, "--quality"},
        {kNoise, {"--quality", "20", "-o", "x.png"}, "--quality"},
        {kNoise, {"--codec", "vp9", "-o", "x.gif"}, "--codec"},
        {kNoise, {"--container", "webm", "-o", "old.mp4"}, "does not match"},
        {kNoise, {"--container", "mp4", "-o", "x.png"}, "picture"},
        {kNoise, {"-o", "v/f_%03d.mp4"}, "drop the frame number"},
        {kNoise, {"-o", "-"}, "cannot tell"},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.args.back());
        quor::test::expectQuor(with(c.run, c.args), 2, {c.words});
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"old.mp4"});
    // A file size limit: the write fails, the old file stands, and no
    // temporary file is left beside it.
    const quor::test::QuorOptions limited = quor::test::withRenderSuppressions();
    auto r = quor::test::runProgram("/bin/sh",
                                    {"-c", "ulimit -f 4; exec \"$0\" \"$@\"", QUOR_BINARY, "render",
                                     "_Quor_PerlinNoise", "Iterations=3000", "--width", "400", "--height", "400",
                                     "--duration", "2", "--fps", "10", "-o", (dir.path() / "old.mp4").string()},
                                    limited);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("old.mp4"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(dir.path() / "old.mp4"), "old");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"old.mp4"});
}

}  // namespace
