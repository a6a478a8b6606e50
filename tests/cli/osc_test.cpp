// quor run --realtime: frames sent over OSC to a liblo receiver on
// 127.0.0.1 (UDP and TCP), checked against quor run --format json bit for
// bit, and JSON Lines paced to standard output. Timing is never checked: a
// frame the loaded machine shows late is skipped, and the summary counts it.
#include <gtest/gtest.h>
#include <lo/lo.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/QuorRun.h"

using quor::test::expectQuor;
using quor::test::TempFolder;
using Json = nlohmann::ordered_json;

namespace {

// A number argument, copied by its type (liblo keeps each at its own size).
struct Arg {
    long long h = 0;
    int i = 0;
    double d = 0;
};

struct Message {
    std::string path;
    lo_timetag tag{};
    std::vector<Arg> args;  // numbers only; strings kept below
    std::string types;
    std::vector<std::string> strings;
};

// A liblo server on 127.0.0.1 at a free port, receiving on a thread of its own.
class Receiver {
public:
    explicit Receiver(int protocol) {
        server_ = lo_server_new_with_proto(nullptr, protocol, [](int, const char*, const char*) {});
        if (server_ == nullptr) return;
        lo_server_add_bundle_handlers(
            server_,
            [](lo_timetag tag, void* self) {
                static_cast<Receiver*>(self)->tag_ = tag;
                return 0;
            },
            [](void*) { return 0; }, this);
        lo_server_add_method(server_, nullptr, nullptr, handle, this);
        thread_ = std::thread([this] {
            while (!stop_) lo_server_recv_noblock(server_, 20);
        });
    }
    ~Receiver() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (server_) lo_server_free(server_);
    }
    bool ok() const { return server_ != nullptr; }
    std::string url(const char* scheme) const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(lo_server_get_port(server_));
    }
    // Waits until the receiver saw `frames` end messages or a few seconds passed.
    std::vector<Message> messages(std::size_t frames) {
        for (int i = 0; i < 250; ++i) {
            {
                std::lock_guard lock(mutex_);
                if (ends_ >= frames) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    static int handle(const char* path, const char* types, lo_arg** argv, int argc, lo_message, void* data) {
        auto* self = static_cast<Receiver*>(data);
        Message m;
        m.path = path;
        m.tag = self->tag_;
        m.types = types;
        for (int i = 0; i < argc; ++i) {
            // liblo points into the message itself, not always aligned: copy bytes.
            const auto* bytes = reinterpret_cast<const char*>(argv[i]);
            Arg a;
            switch (types[i]) {
                case 's':
                    m.strings.emplace_back(bytes);
                    continue;
                case 'h':
                    std::memcpy(&a.h, bytes, sizeof a.h);
                    break;
                case 'i':
                    std::memcpy(&a.i, bytes, sizeof a.i);
                    break;
                case 'd':
                    std::memcpy(&a.d, bytes, sizeof a.d);
                    break;
                default:
                    break;
            }
            m.args.push_back(a);
        }
        std::lock_guard lock(self->mutex_);
        self->ends_ += m.path == "/quor/end";
        self->messages_.push_back(std::move(m));
        return 0;
    }

    lo_server server_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    lo_timetag tag_{};  // of the bundle being dispatched, on the receiving thread
    std::mutex mutex_;
    std::vector<Message> messages_;
    std::size_t ends_ = 0;
};

std::string noise(int members, int seed) {
    return R"({"patches": {"n": {"class": "_Quor_PerlinNoise", "inputs": {"Seed": )" + std::to_string(seed) +
           R"(, "Iterations": )" + std::to_string(members) + R"(}}}, "outputs": ["n.Perlin Structure"]})";
}

// What the summary line ("live: N frames shown, M skipped as late") says.
std::pair<std::size_t, std::size_t> summary(const std::string& err) {
    const std::size_t at = err.find("live: ");
    if (at == std::string::npos) return {0, 0};
    std::istringstream line(err.substr(at + 6));
    std::size_t shown = 0, skipped = 0;
    std::string frames, word;
    line >> shown >> frames >> word >> skipped;
    if (word != "shown,") return {0, 0};
    return {shown, skipped};
}

// Checks the received frames: in increasing order, each whole, one timetag
// per frame, every value the bits of the JSON record of the same frame.
void expectFramesMatch(const std::vector<Message>& received, const std::vector<Json>& json, std::size_t shown) {
    std::size_t frames = 0;
    long long current = -1;
    std::vector<double> values;
    std::size_t members = 0, width = 0, valueMessages = 0, next = 0;
    lo_timetag tag{};
    for (const Message& m : received) {
        const long long frame = m.args.at(0).h;
        if (m.path == "/quor/frame") {
            EXPECT_GT(frame, current) << "frames in order";
            current = frame;
            tag = m.tag;
            values.clear();
            valueMessages = next = 0;
            EXPECT_EQ(m.args.at(1).d, json.at(static_cast<std::size_t>(frame))["time"].get<double>());
            EXPECT_EQ(m.args.at(2).i, 1);
            continue;
        }
        ASSERT_EQ(frame, current) << m.path;
        EXPECT_EQ(m.tag.sec, tag.sec) << "one timetag per frame";
        EXPECT_EQ(m.tag.frac, tag.frac);
        if (m.path == "/quor/output") {
            EXPECT_EQ(m.strings, (std::vector<std::string>{"n.Perlin Structure", "X", "Y", "Z"}));
            members = static_cast<std::size_t>(m.args.at(2).i);
            width = static_cast<std::size_t>(m.args.at(3).i);
        } else if (m.path == "/quor/values") {
            EXPECT_EQ(static_cast<std::size_t>(m.args.at(2).i), next) << "members in order, none missing";
            EXPECT_EQ(m.types.find_first_not_of('d', 3), std::string::npos) << "values are OSC doubles";
            for (std::size_t i = 3; i < m.args.size(); ++i) values.push_back(m.args[i].d);
            next = values.size() / 3;
            ++valueMessages;
        } else {
            ASSERT_EQ(m.path, "/quor/end");
            EXPECT_EQ(static_cast<std::size_t>(m.args.at(1).i), valueMessages);
            const Json& expected = json.at(static_cast<std::size_t>(frame))["n.Perlin Structure"];
            ASSERT_EQ(members, expected.size());
            ASSERT_EQ(width, 3u);
            ASSERT_EQ(values.size(), 3 * members);
            std::size_t i = 0;
            for (const auto& [key, member] : expected.items())
                for (const char* c : {"X", "Y", "Z"})
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(values[i++]),
                              std::bit_cast<std::uint64_t>(member[c].get<double>()))
                        << "frame " << frame << " member " << key << " " << c;
            ++frames;
        }
    }
    EXPECT_EQ(frames, shown) << "every frame shown arrived whole";
}

std::vector<Json> jsonLines(const std::string& text) {
    std::vector<Json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    return lines;
}

TEST(LiveOsc, FramesArriveInOrderWholeAndBitForBitOverUdpAndTcp) {
    TempFolder dir;
    struct Case {
        int protocol;
        const char* scheme;
        int members;
        const char* fps;
        const char* duration;
    } cases[] = {
        {LO_UDP, "osc.udp", 1000, "20", "0.2"},  // 4 frames of 4 value messages
        {LO_TCP, "osc.tcp", 10000, "5", "0.4"},  // the noise patch's maximum: 240 KB a frame
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scheme);
        const std::string composition = dir.write("c.json", noise(c.members, 9)).string();
        const auto json = jsonLines(
            expectQuor({"run", composition, "--duration", c.duration, "--fps", c.fps, "-f", "json"}, 0, {}).out);
        Receiver receiver(c.protocol);
        ASSERT_TRUE(receiver.ok());
        const auto r = expectQuor({"run", composition, "--realtime", "--fps", c.fps, "--duration", c.duration, "--osc",
                                   receiver.url(c.scheme)},
                                  0, {"live:"});
        const auto [shown, skipped] = summary(r.err);
        EXPECT_EQ(shown + skipped, json.size()) << r.err;
        EXPECT_GE(shown, 1u) << r.err;
        const std::vector<Message> received = receiver.messages(shown);
        expectFramesMatch(received, json, shown);
        if (c.protocol == LO_UDP) {
            // No message over about 8 KB: at most 768 values each.
            for (const Message& m : received) EXPECT_LE(m.args.size(), 3u + 768u);
        }
    }
}

TEST(LiveOsc, PacedJsonLinesAndRefusals) {
    TempFolder dir;
    const std::string composition = dir.write("c.json", noise(30, 4)).string();
    const auto whole =
        jsonLines(expectQuor({"run", composition, "--duration", "0.3", "--fps", "10", "-f", "json"}, 0, {}).out);
    const auto r = expectQuor({"run", composition, "--realtime", "--fps", "10", "--duration", "0.3"}, 0, {"live:"});
    const auto paced = jsonLines(r.out);
    EXPECT_EQ(paced.size(), summary(r.err).first);
    // Every frame written is the run's frame at that time; late ones are left out.
    std::size_t k = 0;
    for (const Json& record : paced) {
        while (k < whole.size() && whole[k]["time"] != record["time"]) ++k;
        ASSERT_LT(k, whole.size()) << record["time"];
        EXPECT_EQ(record, whole[k]);
    }

    const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
        {{"--osc", "osc.udp://127.0.0.1:9"}, "--realtime"},
        {{"--realtime", "--duration", "1"}, "--fps"},
        {{"--realtime", "--fps", "5", "--osc", "http://127.0.0.1:9"}, "osc.udp://HOST:PORT"},
        {{"--realtime", "--fps", "5", "--osc", "osc.udp://127.0.0.1"}, "osc.udp://HOST:PORT"},
        {{"--realtime", "--fps", "5", "--osc", "osc.udp://127.0.0.1:9", "-f", "csv"}, "--format"},
        {{"--realtime", "--fps", "5", "--duration", "1", "-f", "csv"}, "JSON Lines"},
        {{"--realtime", "--fps", "5", "--time", "1"}, "--time"},
    };
    for (const auto& [args, word] : refused) {
        std::vector<std::string> all = {"run", composition};
        all.insert(all.end(), args.begin(), args.end());
        expectQuor(all, 2, {word});
    }
}

}  // namespace
