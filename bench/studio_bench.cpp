// quor studio over loopback: the time from a PUT of an input, and from an
// edit of the composition (a rename, a patch added and removed, a move), to
// the frame it causes arriving on the WebSocket, with the noise patches at
// their maximum settings; and the frames a client receives per second while the studio
// plays a 10000-member output as fast as it will (240 fps), with the lag
// of each frame behind its making, for a client that keeps up and one that
// is slow (it must get the newest frame, never a growing backlog).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>
#include <thread>

#include "host/core/WorkerProcess.h"
#include "studio/server/Studio.h"

namespace {

using quor::Json;

const quor::PatchRegistry& registry() {
    static const quor::PatchRegistry r = [] {
        quor::setOwnProgram(QUOR_BINARY);  // the studio's workers
        return quor::PatchRegistry::load({QUOR_BUILD_PLUGIN_DIR});
    }();
    return r;
}

// A studio for one noise patch with the given inputs.
std::unique_ptr<quor::Studio> startStudio(const Json& inputs) {
    quor::StudioSource source;
    source.document = {{"patches", {{"noise", {{"class", "_Quor_PerlinNoise"}, {"inputs", inputs}}}}},
                       {"outputs", {"noise.outputStructure"}}};
    source.folder = std::filesystem::temp_directory_path();
    return std::make_unique<quor::Studio>(registry(), std::move(source), quor::StudioOptions{});
}

constexpr const char* kMaximum = R"({"Iterations": 10000, "Octaves": 10, "Frequency": 200})";

// Two noise patches at their maximum settings blended by a third patch.
std::unique_ptr<quor::Studio> startBlend() {
    auto noise = [](int seed) {
        Json inputs = Json::parse(kMaximum);
        inputs["Seed"] = seed;
        return Json{{"class", "_Quor_PerlinNoise"}, {"inputs", std::move(inputs)}};
    };
    quor::StudioSource source;
    source.document = {
        {"patches",
         {{"noise", noise(1)},
          {"drift", noise(2)},
          {"mix", {{"class", "_Quor_MATH_3DStructure"}, {"inputs", {{"Operand", "lerp"}, {"Lerp position", 0.25}}}}}}},
        {"wires",
         {{{"from", "noise.outputStructure"}, {"to", "mix.inputStructureA"}},
          {{"from", "drift.outputStructure"}, {"to", "mix.inputStructureB"}}}},
        {"outputs", {"mix.Result"}}};
    source.folder = std::filesystem::temp_directory_path();
    return std::make_unique<quor::Studio>(registry(), std::move(source), quor::StudioOptions{});
}

class Connection {
public:
    explicit Connection(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Connection() { ::close(fd_); }
    void send(const std::string& s) {
        for (std::size_t at = 0; at < s.size();) {
            const ssize_t n = ::write(fd_, s.data() + at, s.size() - at);
            if (n <= 0) throw std::runtime_error("write");
            at += static_cast<std::size_t>(n);
        }
    }
    std::string read(std::size_t n) {
        while (buffer_.size() < n) fill();
        std::string out = buffer_.substr(0, n);
        buffer_.erase(0, n);
        return out;
    }
    std::string readUntil(const std::string& marker) {
        std::size_t at;
        while ((at = buffer_.find(marker)) == std::string::npos) fill();
        std::string out = buffer_.substr(0, at + marker.size());
        buffer_.erase(0, at + marker.size());
        return out;
    }

private:
    void fill() {
        char chunk[1 << 16];
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n <= 0) throw std::runtime_error("closed");
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    int fd_;
    std::string buffer_;
};

struct Client {
    int port;
    std::string token;

    explicit Client(const quor::Studio& studio) : port(studio.port()) {
        const std::string url = studio.url();
        token = url.substr(url.find("token=") + 6);
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(port); }

    // Sends a request on a kept-alive connection and reads its answer.
    std::string request(Connection& c, const std::string& method, const std::string& path,
                        const std::string& body) const {
        c.send(method + " " + path + " HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: Bearer " + token +
               "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
               body);
        const std::string head = c.readUntil("\r\n\r\n");
        const auto at = head.find("Content-Length: ");
        const std::size_t length = std::stoul(head.substr(at + 16));
        return c.read(length);
    }
};

class Stream {
public:
    explicit Stream(const Client& client) : c_(client.port) {
        c_.send("GET /api/stream?token=" + client.token + " HTTP/1.1\r\nHost: " + client.host() +
                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                "Sec-WebSocket-Version: 13\r\n\r\n");
        const std::string head = c_.readUntil("\r\n\r\n");
        if (head.find(" 101 ") == std::string::npos) throw std::runtime_error("no upgrade: " + head);
    }
    // The next frame's header (skipping state messages).
    Json nextFrame() {
        for (;;) {
            const std::string h = c_.read(2);
            std::uint64_t length = static_cast<unsigned char>(h[1]) & 0x7f;
            if (length == 126) {
                const std::string l = c_.read(2);
                length = (static_cast<unsigned char>(l[0]) << 8) | static_cast<unsigned char>(l[1]);
            } else if (length == 127) {
                const std::string l = c_.read(8);
                length = 0;
                for (char ch : l) length = (length << 8) | static_cast<unsigned char>(ch);
            }
            const std::string payload = c_.read(length);
            const int opcode = h[0] & 0x0f;
            if (opcode == 9) c_.send(std::string("\x8a\x80\x01\x02\x03\x04", 6));  // an empty pong, masked
            if (opcode == 8) throw std::runtime_error("the studio closed the stream");
            if (opcode != 2) continue;
            std::uint32_t headerLength = 0;
            std::memcpy(&headerLength, payload.data(), 4);
            return Json::parse(payload.substr(4, headerLength));
        }
    }

    // Tells the studio the frame is drawn, which paces the stream.
    void acknowledge(std::uint64_t frame) {
        const std::string text = "{\"ack\": " + std::to_string(frame) + "}";
        std::string message = {'\x81', static_cast<char>(0x80 | text.size()), 1, 2, 3, 4};
        for (std::size_t i = 0; i < text.size(); ++i) message += static_cast<char>(text[i] ^ (i % 4 + 1));
        c_.send(message);
    }

private:
    Connection c_;
};

double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void BM_PutToFrame(benchmark::State& state) {
    const auto studio = startStudio({{"Iterations", 10000}, {"Octaves", 10}, {"Frequency", 200}, {"Seed", 1}});
    const Client client(*studio);
    Stream stream(client);
    Connection http(client.port);
    stream.nextFrame();
    std::uint64_t seed = 1;
    for (auto _ : state) {
        seed = seed % 100000 + 1;
        const auto start = std::chrono::steady_clock::now();
        client.request(http, "PUT", "/api/inputs/noise/Seed", std::to_string(seed));
        const Json frame = stream.nextFrame();
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(frame);
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.counters["members"] = 10000;
}
BENCHMARK(BM_PutToFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

// The edit of iteration i: the request's method, path and body.
struct Edit {
    std::string method, path, body;
};
using EditMaker = Edit (*)(std::uint64_t i);

// Renames rebuild every patch of the composition, as every edit but a move does.
Edit rename(std::uint64_t i) {
    return {"PUT", "/api/patches/drift" + std::string(i % 2 ? "2" : ""),
            std::string(R"({"name": "drift)") + (i % 2 ? "" : "2") + "\"}"};
}
// A fourth noise patch at its maximum settings, added and removed in turn.
Edit addRemove(std::uint64_t i) {
    if (i % 2) return {"DELETE", "/api/patches/extra", "{}"};
    return {"POST", "/api/patches",
            std::string(R"({"class": "_Quor_PerlinNoise", "name": "extra", "inputs": )") + kMaximum + "}"};
}
// A move changes no patch: the frame is made without a rebuild.
Edit move(std::uint64_t i) { return {"PUT", "/api/places", R"({"mix": [)" + std::to_string(i % 500) + ", 40]}"}; }

// Times each edit from its request to the frame it brings.
void timeEditsToFrame(benchmark::State& state, const quor::Studio& studio, EditMaker edit) {
    const Client client(studio);
    Stream stream(client);
    Connection http(client.port);
    stream.nextFrame();
    std::uint64_t i = 0;
    for (auto _ : state) {
        const Edit e = edit(i++);
        const auto start = std::chrono::steady_clock::now();
        const std::string answer = client.request(http, e.method, e.path, e.body);
        const Json frame = stream.nextFrame();
        const auto end = std::chrono::steady_clock::now();
        if (answer.find("\"error\"") != std::string::npos) {
            state.SkipWithError(answer.c_str());
            break;
        }
        benchmark::DoNotOptimize(frame);
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}

void BM_EditToFrame(benchmark::State& state, EditMaker edit) {
    const auto studio = startBlend();
    timeEditsToFrame(state, *studio, edit);
    state.counters["members"] = 10000;
}
BENCHMARK_CAPTURE(BM_EditToFrame, rename, rename)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(BM_EditToFrame, addRemovePatch, addRemove)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);
BENCHMARK_CAPTURE(BM_EditToFrame, move, move)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

// A graph of size patches and 1.5 wires a patch, placed, as the page's
// bench draws it: a quarter noise patches, each math patch fed by two before it.
std::unique_ptr<quor::Studio> startGraph(int size) {
    Json patches = Json::object(), wires = Json::array(), places = Json::object();
    std::vector<std::string> names;
    const int noises = size / 4;
    for (int i = 0; i < size; ++i) {
        const std::string name = (i < noises ? "n" : "m") + std::to_string(i < noises ? i : i - noises);
        if (i < noises) {
            patches[name] = {{"class", "_Quor_PerlinNoise"}, {"inputs", {{"Iterations", 10}}}};
        } else {
            const int k = i - noises;
            const std::string& a = names[(k * 7) % names.size()];
            std::string b = names[(k * 13 + 5) % names.size()];
            if (a == b) b = names[((k * 7) % names.size() + 1) % names.size()];
            patches[name] = {{"class", "_Quor_MATH_3DStructure"}};
            wires.push_back({{"from", a + ".outputStructure"}, {"to", name + ".inputStructureA"}});
            wires.push_back({{"from", b + ".outputStructure"}, {"to", name + ".inputStructureB"}});
        }
        places[name] = {20 + (i % 30) * 200, 20 + (i / 30) * 210};
        names.push_back(name);
    }
    quor::StudioSource source;
    source.document = {{"patches", std::move(patches)}, {"wires", std::move(wires)},
                       {"outputs", {names.back() + ".Result"}}, {"editor", {{"places", std::move(places)}}}};
    source.folder = std::filesystem::temp_directory_path();
    return std::make_unique<quor::Studio>(registry(), std::move(source), quor::StudioOptions{});
}

// A constant typed into one patch of a large graph, until its frame: the
// studio's work for an edit grows with the graph, and must grow no faster.
Edit seedOfN0(std::uint64_t i) { return {"PUT", "/api/inputs/n0/Seed", std::to_string(i % 100000 + 1)}; }

void BM_InputOfALargeGraph(benchmark::State& state) {
    const auto studio = startGraph(static_cast<int>(state.range(0)));
    timeEditsToFrame(state, *studio, seedOfN0);
    state.counters["patches"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_InputOfALargeGraph)->Arg(200)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

// Plays at 240 fps for the benchmark's time; slowMs is the time the client
// spends on each frame it receives.
void playing(benchmark::State& state, int slowMs) {
    const auto studio = startStudio({{"Iterations", 10000}, {"Octaves", 4}, {"Frequency", 1}});
    const Client client(*studio);
    Stream stream(client);
    stream.acknowledge(0);  // paced from the start, as the page is
    Connection http(client.port);
    stream.nextFrame();
    client.request(http, "PUT", "/api/transport", R"({"playing": true, "fps": 240, "loop": [0, 1000]})");
    std::uint64_t frames = 0, first = 0, last = 0;
    double worstLag = 0, lagSum = 0;
    const double start = monotonicSeconds();
    for (auto _ : state) {
        const Json frame = stream.nextFrame();
        const double lag = monotonicSeconds() - frame["clock"].get<double>();
        const std::uint64_t n = frame["frame"].get<std::uint64_t>();
        if (frames++ == 0) first = n;
        last = n;
        worstLag = std::max(worstLag, lag);
        lagSum += lag;
        if (slowMs) std::this_thread::sleep_for(std::chrono::milliseconds(slowMs));
        stream.acknowledge(n);
    }
    const double seconds = monotonicSeconds() - start;
    state.counters["fps_received"] = static_cast<double>(frames) / seconds;
    state.counters["fps_made"] = static_cast<double>(last - first + 1) / seconds;
    state.counters["lag_mean_ms"] = 1000 * lagSum / static_cast<double>(frames);
    state.counters["lag_worst_ms"] = 1000 * worstLag;
    Connection again(client.port);  // the first one may have idled out
    client.request(again, "PUT", "/api/transport", R"({"playing": false})");
}

void BM_Play10000(benchmark::State& state) { playing(state, 0); }
void BM_Play10000SlowClient(benchmark::State& state) { playing(state, 50); }
BENCHMARK(BM_Play10000)->Iterations(1200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Play10000SlowClient)->Iterations(60)->Unit(benchmark::kMillisecond);

}  // namespace
