// quor run --realtime: frames sent over OSC to a liblo receiver on
// 127.0.0.1 (UDP and TCP), checked against quor run --format json bit for
// bit, and JSON Lines paced to standard output. Timing is never checked: a
// frame the loaded machine shows late is skipped, and the summary counts it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <lo/lo.h>

#include <atomic>
#include <bit>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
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
using quor::test::readFile;
using quor::test::TempFolder;
using Json = nlohmann::ordered_json;

extern char** environ;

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
    // A receiver may take `cost` for each message, with a receive buffer of
    // `bufferBytes` (as the kernel counts them), like a slow program.
    explicit Receiver(int protocol, std::chrono::microseconds cost = {}, int bufferBytes = 0) : cost_(cost) {
        server_ = lo_server_new_with_proto(nullptr, protocol, [](int, const char*, const char*) {});
        if (server_ == nullptr) return;
        if (bufferBytes > 0) {
            const int half = bufferBytes / 2;  // the kernel doubles what it is given
            ::setsockopt(lo_server_get_socket_fd(server_), SOL_SOCKET, SO_RCVBUF, &half, sizeof half);
        }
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
    // Waits until the receiver saw `frames` end messages, or for `limit`:
    // a loaded machine may take long to hand over what was sent.
    std::vector<Message> messages(std::size_t frames, std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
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
        if (self->cost_.count() > 0) std::this_thread::sleep_for(self->cost_);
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
    std::chrono::microseconds cost_;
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

// What the summary line ("live: N frames shown, M skipped as late", or
// "sent" for OSC) says.
std::pair<std::size_t, std::size_t> summary(const std::string& err) {
    const std::size_t at = err.find("live: ");
    if (at == std::string::npos) return {0, 0};
    std::istringstream line(err.substr(at + 6));
    std::size_t shown = 0, skipped = 0;
    std::string frames, word;
    line >> shown >> frames >> word >> skipped;
    if (word != "shown," && word != "sent,") return {0, 0};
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

// The frames of which every values message arrived.
std::size_t wholeFrames(const std::vector<Message>& received) {
    std::size_t whole = 0, values = 0;
    long long current = -1;
    for (const Message& m : received) {
        const long long frame = m.args.at(0).h;
        if (m.path == "/quor/frame") current = frame, values = 0;
        if (m.path == "/quor/values" && frame == current) ++values;
        if (m.path == "/quor/end" && frame == current && static_cast<std::size_t>(m.args.at(1).i) == values) ++whole;
    }
    return whole;
}

// A plain UDP socket bound to the loopback address of `family` at a free
// port: the sizes of the datagrams that reach it, as the kernel gives them.
class DatagramSink {
public:
    explicit DatagramSink(int family) {
        fd_ = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return;
        const int buffer = 8 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        sockaddr_storage address{};
        socklen_t length = 0;
        if (family == AF_INET6) {
            auto* six = reinterpret_cast<sockaddr_in6*>(&address);
            six->sin6_family = AF_INET6;
            six->sin6_addr = in6addr_loopback;
            length = sizeof *six;
        } else {
            auto* four = reinterpret_cast<sockaddr_in*>(&address);
            four->sin_family = AF_INET;
            four->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof *four;
        }
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                         : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    }
    ~DatagramSink() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    int port() const { return port_; }
    // The sizes of the datagrams waiting, read without blocking; each begins
    // with "#bundle".
    std::vector<std::size_t> sizes(std::vector<std::string>* heads = nullptr) {
        std::vector<std::size_t> all;
        std::vector<char> buffer(1 << 16);
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer.data(), 64, MSG_DONTWAIT | MSG_TRUNC);
            if (n < 0) break;
            all.push_back(static_cast<std::size_t>(n));
            if (heads) heads->emplace_back(buffer.data(), std::min<std::size_t>(8, static_cast<std::size_t>(n)));
        }
        return all;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(LiveOsc, EveryDatagramFitsTheDocumentedSizeOverIpv4AndIpv6) {
    TempFolder dir;
    // A long output name fills most of a datagram with one message, so the
    // packing must start a new bundle just before the limit.
    const std::string patch(7000, 'p');
    const std::string composition =
        dir.write("c.json", R"({"patches": {")" + patch +
                                R"(": {"class": "_Quor_PerlinNoise", "inputs": {"Iterations": 5000}}}, "outputs": [")" +
                                patch + R"(.Perlin Structure"]})")
            .string();
    for (const int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
        DatagramSink sink(family);
        if (!sink.ok()) {
            ASSERT_EQ(family, AF_INET6) << "no UDP socket on 127.0.0.1";
            GTEST_SKIP() << "no IPv6 loopback address on this machine";
        }
        const std::string host = family == AF_INET ? "127.0.0.1" : "[::1]";
        const auto r = expectQuor({"run", composition, "--realtime", "--fps", "10", "--duration", "0.2", "--osc",
                                   "osc.udp://" + host + ":" + std::to_string(sink.port())},
                                  0, {"live:", "UDP does not tell"});
        std::vector<std::string> heads;
        const std::vector<std::size_t> sizes = sink.sizes(&heads);
        ASSERT_GE(sizes.size(), 4u) << r.err;  // at least one frame, sent in pieces
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            EXPECT_LE(sizes[i], 8192u) << "datagram " << i;
            EXPECT_EQ(heads[i], std::string("#bundle", 8)) << "datagram " << i;
        }
    }
    // A name too long for any datagram is refused, not sent cut.
    const std::string huge(9000, 'q');
    const std::string tooLong =
        dir.write("long.json", R"({"patches": {")" + huge + R"(": {"class": "_Quor_PerlinNoise"}}, "outputs": [")" +
                                   huge + R"(.Perlin Structure"]})")
            .string();
    DatagramSink sink(AF_INET);
    expectQuor({"run", tooLong, "--realtime", "--fps", "10", "--duration", "0.1", "--osc",
                "osc.udp://127.0.0.1:" + std::to_string(sink.port())},
               2, {"more than a datagram of 8192 bytes"});
}

TEST(LiveOsc, UdpFramesArriveWholeAtASlowReceiverWithASmallBuffer) {
    // The receiver spends 0.2 ms on each datagram and its buffer holds about
    // ten: a frame of 40 datagrams sent at once overflows it, the same frame
    // spread over half a frame's time does not.
    TempFolder dir;
    const std::string composition = dir.write("c.json", noise(10000, 2)).string();
    Receiver receiver(LO_UDP, std::chrono::microseconds(200), 128 * 1024);
    ASSERT_TRUE(receiver.ok());
    const auto r = expectQuor(
        {"run", composition, "--realtime", "--fps", "2", "--duration", "1.5", "--osc", receiver.url("osc.udp")}, 0,
        {"live:"});
    const auto [shown, skipped] = summary(r.err);
    ASSERT_GE(shown, 1u) << r.err;
    // Sent at once, no frame arrives whole; a loaded machine may still
    // lose one of the spread frames now and then, so the wait for every
    // frame is shorter.
    EXPECT_GE(wholeFrames(receiver.messages(shown, std::chrono::seconds(10))), 1u) << r.err;
}

TEST(LiveOsc, AddressesAreCheckedBeforeTheFirstFrame) {
    TempFolder dir;
    const std::string composition = dir.write("c.json", noise(10, 1)).string();
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"osc.udp://127.0.0.1:99999", "from 1 to 65535"},
        {"osc.udp://127.0.0.1:0", "from 1 to 65535"},
        {"osc.udp://127.0.0.1:", "from 1 to 65535"},
        {"osc.udp://256.1.1.1:9000", "\"256.1.1.1\" is not an IPv4 address"},
        {"osc.udp://1.2.3:9000", "is not an IPv4 address"},
        // Only dotted decimal: the resolver's shorthand, octal and hexadecimal forms are refused alike.
        {"osc.udp://127.1:9000", "\"127.1\" is not an IPv4 address"},
        {"osc.udp://0177.0.0.1:9000", "is not an IPv4 address"},
        {"osc.udp://0x7f.1:9000", "\"0x7f.1\" is not an IPv4 address"},
        {"osc.udp://0x7f000001:9000", "is not an IPv4 address"},
        {"osc.udp://2130706433:9000", "is not an IPv4 address"},
        {"osc.udp://::1:9000", "an IPv6 address goes in brackets"},
        {"osc.udp://[::1:9000", "in brackets"},
        {"osc.udp://[zz::1]:9000", "\"zz::1\" is not an IPv6 address"},
        {"osc.udp://:9000", "no host"},
        {"osc.udp://nonexistent.invalid:9000", "cannot find the host \"nonexistent.invalid\""},
        {"", "--osc is empty"},
        {"osc.udp://a\x1b[31m:9000", "\\x1b[31m"},
    };
    // A resolver that gives up soon where no name server answers.
    quor::test::QuorOptions options;
    options.environment["RES_OPTIONS"] = "timeout:1 attempts:1";
    for (const auto& [url, words] : refused) {
        SCOPED_TRACE(url);
        const auto r = expectQuor({"run", composition, "--realtime", "--fps", "5", "--duration", "5", "--osc", url}, 2,
                                  {words}, options);
        EXPECT_EQ(r.err.find("live:"), std::string::npos) << "refused before the first frame";
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
    }
}

// quor started in the background, its output in files, so that a test can
// signal it and give it a time limit; killed if the test ends first.
class Background {
public:
    Background(const std::vector<std::string>& args, const std::filesystem::path& folder)
        : out_(folder / "bg.out"), err_(folder / "bg.err") {
        std::vector<std::string> all{QUOR_BINARY};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Background() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    void signal(int number) const { ::kill(pid_, number); }
    // Waits up to `limit` for the end; the wait status, or nullopt.
    std::optional<int> wait(std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }
    std::string err() const { return readFile(err_); }

private:
    std::filesystem::path out_, err_;
    pid_t pid_ = -1;
};

// A TCP receiver that accepts a connection and never reads from it, with a
// small receive buffer that a frame or two fills.
class StuckTcpReceiver {
public:
    StuckTcpReceiver() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int buffer = 4096;
        ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { accepted_ = ::accept(listener_, nullptr, nullptr); });
    }
    ~StuckTcpReceiver() {
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (accepted_ >= 0) ::close(accepted_);
        ::close(listener_);
    }
    std::string url() const { return "osc.tcp://127.0.0.1:" + std::to_string(port_); }
    bool ok() const { return port_ != 0; }

private:
    int listener_ = -1;
    std::atomic<int> accepted_{-1};
    int port_ = 0;
    std::thread thread_;
};

TEST(LiveOsc, AReceiverThatNeverReadsCostsFramesNotTheRun) {
    TempFolder dir;
    // Two outputs of 240 KB a frame: 14 MB in 3 s, more than the kernel
    // buffers of a connection hold.
    const std::string composition =
        dir.write("c.json", R"({"patches": {"a": {"class": "_Quor_PerlinNoise", "inputs": {"Iterations": 10000}},
            "b": {"class": "_Quor_PerlinNoise", "inputs": {"Iterations": 10000, "Seed": 2}}},
            "outputs": ["a.Perlin Structure", "b.Perlin Structure"]})")
            .string();
    {
        SCOPED_TRACE("to its end");
        StuckTcpReceiver receiver;
        ASSERT_TRUE(receiver.ok());
        Background quor({"run", composition, "--realtime", "--fps", "10", "--duration", "3", "--osc", receiver.url()},
                        dir.path());
        ASSERT_TRUE(quor.started());
        const std::optional<int> status = quor.wait(std::chrono::seconds(30));
        ASSERT_TRUE(status) << "still running: " << quor.err();
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << quor.err();
        EXPECT_NE(quor.err().find("skipped as the receiver was not reading"), std::string::npos) << quor.err();
    }
    // Interrupted with or without an end, a run stops soon and prints its
    // summary, then ends by the signal; an output file it was writing does
    // not replace the old one.
    struct Case {
        int signal;
        std::vector<std::string> args;
        bool tcp;
    } cases[] = {
        {SIGINT, {"--osc"}, true},
        {SIGTERM, {"--osc"}, true},
        {SIGTERM, {"--duration", "600", "--osc"}, true},
        {SIGINT, {"--duration", "600", "-o", "old.jsonl"}, false},
    };
    // All at once, to keep the test short.
    std::vector<std::unique_ptr<StuckTcpReceiver>> receivers;
    std::vector<std::unique_ptr<Background>> runs;
    std::vector<std::filesystem::path> olds;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        receivers.push_back(std::make_unique<StuckTcpReceiver>());
        ASSERT_TRUE(receivers.back()->ok());
        const std::filesystem::path folder = dir.path() / std::to_string(i);
        std::filesystem::create_directory(folder);
        olds.push_back(folder / "old.jsonl");
        std::ofstream(olds.back()) << "old\n";
        std::vector<std::string> args = {"run", composition, "--realtime", "--fps", "10"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (c.tcp)
            args.push_back(receivers.back()->url());
        else
            args.back() = olds.back().string();
        runs.push_back(std::make_unique<Background>(args, folder));
        ASSERT_TRUE(runs.back()->started());
    }
    // Some frames in, and for TCP past the point where the receiver's
    // buffer is full.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    for (std::size_t i = 0; i < std::size(cases); ++i) runs[i]->signal(cases[i].signal);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(::testing::Message() << "signal " << c.signal << " " << c.args.front());
        Background& quor = *runs[i];
        const std::optional<int> status = quor.wait(std::chrono::seconds(10));
        ASSERT_TRUE(status) << "still running after the signal: " << quor.err();
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signal) << quor.err();
        EXPECT_NE(quor.err().find("(interrupted)"), std::string::npos) << quor.err();
        EXPECT_EQ(readFile(olds[i]), "old\n");
    }
}

}  // namespace

TEST(LiveOsc, NumberAndIndexOutputsAreOneMessageOfOneValue) {
    TempFolder dir;
    const std::string composition = dir.write("scalars.json", R"({"patches": {
        "ramp": {"class": "Test Ramp", "inputs": {"Rate": 0.1}},
        "big": {"class": "Test Scalars", "inputs": {"Index": 9007199254740993}}},
      "outputs": ["ramp.Value", "big.Count"]})").string();
    const std::vector<std::string> plugins = {"--plugins", QUOR_SCALAR_BUNDLE_DIR};
    auto args = plugins;
    args.insert(args.end(), {"run", composition, "--duration", "0.3", "--fps", "10", "-f", "json"});
    const auto json = jsonLines(expectQuor(args, 0, {}).out);
    Receiver receiver(LO_UDP);
    ASSERT_TRUE(receiver.ok());
    args = plugins;
    args.insert(args.end(), {"run", composition, "--realtime", "--fps", "10", "--duration", "0.3", "--osc",
                             receiver.url("osc.udp")});
    const auto [shown, skipped] = summary(expectQuor(args, 0, {"live:"}).err);
    ASSERT_GE(shown, 1u);
    std::size_t ends = 0;
    std::vector<std::string> paths;
    for (const Message& m : receiver.messages(shown)) {
        const Json& frame = json.at(static_cast<std::size_t>(m.args.at(0).h));
        if (m.path == "/quor/end") {
            EXPECT_EQ(m.args.at(1).i, 2) << "both outputs counted";
            ++ends;
        } else if (m.path == "/quor/number") {
            EXPECT_EQ(m.types, "hisd");
            EXPECT_EQ(m.strings, std::vector<std::string>{"ramp.Value"});
            EXPECT_EQ(std::bit_cast<std::uint64_t>(m.args.at(2).d),
                      std::bit_cast<std::uint64_t>(frame["ramp.Value"].get<double>()));
        } else if (m.path == "/quor/index") {
            EXPECT_EQ(m.types, "hish");
            EXPECT_EQ(m.args.at(2).h, 9007199254740993LL);
            EXPECT_EQ(frame["big.Count"].get<std::uint64_t>(), 9007199254740993u);
        } else {
            EXPECT_EQ(m.path, "/quor/frame");
        }
        if (ends == 0) paths.push_back(m.path);
    }
    EXPECT_EQ(ends, shown);
    EXPECT_EQ(paths, (std::vector<std::string>{"/quor/frame", "/quor/number", "/quor/index"}));
}
