#include "studio/server/Studio.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <dirent.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "host/core/HostError.h"
#include "host/core/QuotedText.h"
#include "host/core/WorkerProcess.h"
#include "studio/server/AccessGuard.h"
#include "studio/server/ConnectionShare.h"
#include "studio/server/EvaluationWorker.h"
#include "studio/server/FileWatcher.h"
#include "studio/server/FreeMemory.h"
#include "studio/server/SiblingStudios.h"
#include "studio/server/StaticFiles.h"
#include "studio/server/StreamClient.h"

namespace quor {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The server's threads: each open connection holds one.
constexpr int kThreads = 768;
// What a thread takes of the address space in all: its stack, its buffers and
// its share of malloc's heaps, as measured under ulimit -v, with a margin.
constexpr long kThreadAddressSpace = 512 << 10;

namespace {

// Opens and closes a connection to the server.
void knock(const std::string& host, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1)
        (void)::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(fd);
}

// The socket of the connection a request came on, or -1.
int socketOf(const mg_request_info* ri) {
    in_addr address{};
    if (::inet_pton(AF_INET, ri->remote_addr, &address) != 1) return -1;
    int found = -1;
    forEachConnection(ri->server_port, [&](int fd, const sockaddr_in&, const sockaddr_in& peer) {
        if (peer.sin_addr.s_addr != address.s_addr || ntohs(peer.sin_port) != ri->remote_port) return true;
        found = fd;
        return false;
    });
    return found;
}

// The threads that the user's processes run now: what the limit on
// processes (RLIMIT_NPROC) counts.
long threadsOfUser(uid_t uid) {
    long threads = 0;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return 0;
    while (const dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::FILE* status = std::fopen(("/proc/" + std::string(entry->d_name) + "/status").c_str(), "re");
        if (status == nullptr) continue;
        char line[256];
        long real = -1, count = 0;
        while (std::fgets(line, sizeof line, status)) {
            if (std::sscanf(line, "Uid: %ld", &real) == 1) continue;
            if (std::sscanf(line, "Threads: %ld", &count) == 1) break;
        }
        std::fclose(status);
        if (real == static_cast<long>(uid)) threads += count;
    }
    ::closedir(proc);
    return threads;
}

long addressSpaceInUse() {
    std::FILE* status = std::fopen("/proc/self/status", "re");
    if (status == nullptr) return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmSize: %ld", &kib) == 1) break;
    std::fclose(status);
    return kib * 1024;
}

// How many server threads the limits on processes (ulimit -u) and on
// address space (ulimit -v) leave room for, keeping some for the evaluation
// worker and what the studio starts besides; and which limit cut it.
std::pair<int, std::string> serverThreadBudget() {
    int threads = kThreads;
    std::string cut;
    rlimit limit{};
    // Root is not held to the limit on processes.
    if (::geteuid() != 0 && ::getrlimit(RLIMIT_NPROC, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const long room = static_cast<long>(limit.rlim_cur) - threadsOfUser(::getuid()) - 24;
        if (room < threads) {
            threads = static_cast<int>(std::max(room, 0L));
            cut = "the limit on processes (ulimit -u " + std::to_string(limit.rlim_cur) + ")";
        }
    }
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        constexpr long kHeadroom = 64l << 20;  // for requests, frames and the evaluation thread's work
        const long room = (static_cast<long>(limit.rlim_cur) - addressSpaceInUse() - kHeadroom) / kThreadAddressSpace;
        if (room < threads) {
            threads = static_cast<int>(std::max(room, 0L));
            cut = "the limit on memory (ulimit -v " + std::to_string(limit.rlim_cur / 1024) + ")";
        }
    }
    return {threads, cut};
}

std::size_t descriptorsOpen() {
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) return 0;
    std::size_t n = 0;
    while (::readdir(folder) != nullptr) ++n;
    ::closedir(folder);
    return n;
}

// Every connection and stream holds a file descriptor: the soft limit is
// raised as far as the hard one allows.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
    const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? rlim_t{65536} : std::min<rlim_t>(limit.rlim_max, 65536);
    if (wanted > limit.rlim_cur) {
        limit.rlim_cur = wanted;
        (void)::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

struct Studio::Impl {
    // The session lives in a worker process that a crashing bundle takes
    // down, not the server: in here, jobs reach it through the worker,
    // which answers every call a session answers.
    using StudioSession = EvaluationWorker;

    Impl(const PatchRegistry& registry, StudioOptions options)
        : registry(registry), options(std::move(options)), guard(this->options.host, AccessGuard::randomToken()) {}

    const PatchRegistry& registry;
    StudioOptions options;
    AccessGuard guard;
    // Studios started for the macro files the composition uses; they stop with this one.
    std::unique_ptr<SiblingStudios> siblings;
    mg_context* server = nullptr;

    // The evaluation thread and its queue of jobs. Only this thread touches
    // the session (and through it, every platform object).
    std::thread evaluation;
    std::mutex jobsMutex;
    std::condition_variable jobsReady;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    std::unique_ptr<StudioSession> session;
    std::uint64_t revisionSent = 0;
    std::uint64_t statesSent = 0;  // the session's statesTaken() when the state was last offered

    // Stream clients by connection (null while the handshake is made), with
    // what a newcomer is sent first.
    std::mutex streamsMutex;
    std::map<const mg_connection*, std::shared_ptr<StreamClient>> streams;
    std::shared_ptr<const std::string> lastFrame, lastState;
    // Each open stream's number, which its state messages tell its page, and
    // what that page previews: its frames alone show it.
    struct StreamPage {
        std::uint64_t id = 0;
        std::optional<PreviewPort> preview;
    };
    std::map<const mg_connection*, StreamPage> pages;
    std::uint64_t nextStreamId = 1;
    bool streamsClosed = false;

    // Transport changes from the streams: only the newest waits to be applied.
    std::mutex transportMutex;
    std::optional<std::string> pendingTransport;

    std::unique_ptr<FileWatcher> watcher;
    std::vector<std::string> warnings;

    // Stopping the server needs a second thread (see ~Studio); it is made
    // at the start, since a process at its limits cannot make one at the end.
    std::thread stopper;
    std::mutex stopMutex;
    std::condition_variable stopAsked;
    bool stopNow = false;
    std::atomic<bool> serverStopped{false};

    void unblockStop() {
        {
            std::unique_lock lock(stopMutex);
            stopAsked.wait(lock, [this] { return stopNow; });
        }
        // mg_stop waits for the listener's poll, which wakes every two
        // seconds, and for every connection's thread: a connection of our
        // own wakes the listener at once, and shutting the connections'
        // sockets down ends reads and writes to clients that do not read.
        const int port = guard.port();
        while (server && !serverStopped) {
            forEachConnection(port, [](int fd, const sockaddr_in&, const sockaddr_in&) {
                ::shutdown(fd, SHUT_RDWR);
                return true;
            });
            knock(options.host == "0.0.0.0" ? "127.0.0.1" : options.host, port);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Each client holds at most half the server's threads: a check every
    // 20 ms closes the newest connections of one beyond its share (see
    // ConnectionShare.h). Cheap while the connections are few.
    std::thread shareKeeper;
    std::size_t connectionsPerClient = kThreads / 2;
    std::mutex keeperMutex;
    std::condition_variable keeperWake;
    bool keeperStops = false;

    std::size_t closeBeyondShares() {
        const std::vector<int> beyond = beyondShare(connectionsOn(guard.port()), connectionsPerClient);
        for (int fd : beyond) ::shutdown(fd, SHUT_RDWR);  // its thread's read ends, and civetweb closes it
        return beyond.size();
    }

    void keepShares() {
        std::unique_lock lock(keeperMutex);
        bool flood = false;
        // In a flood the next round comes at once, so that its new connections
        // go before they fill the queue in front of everyone else's.
        while (!keeperWake.wait_for(lock, std::chrono::milliseconds(flood ? 1 : 20), [this] { return keeperStops; })) {
            lock.unlock();
            flood = descriptorsOpen() > connectionsPerClient && closeBeyondShares() > 0;
            lock.lock();
        }
    }

    void endShareKeeper() {
        {
            std::lock_guard lock(keeperMutex);
            keeperStops = true;
        }
        keeperWake.notify_all();
        if (shareKeeper.joinable()) shareKeeper.join();
    }

    void endStopper() {
        {
            std::lock_guard lock(stopMutex);
            stopNow = true;
        }
        stopAsked.notify_all();
        if (stopper.joinable()) stopper.join();
    }

    // The bytes of request bodies held at once, by their announced length.
    // Past the budget a request waits a moment for room, then is asked to
    // come again later; once the last large body is gone, the memory goes
    // back to the system.
    struct BodyBudget {
        std::mutex mutex;
        std::condition_variable freed;
        std::size_t held = 0, limit = 0;

        bool take(std::size_t bytes) {
            std::unique_lock lock(mutex);
            const bool room = freed.wait_for(lock, std::chrono::seconds(2),
                                             [&] { return held == 0 || held + bytes <= limit; });
            if (!room) return false;
            held += bytes;
            return true;
        }
        void give(std::size_t bytes) {
            bool trim;
            {
                std::lock_guard lock(mutex);
                held -= bytes;
                trim = held == 0 && bytes >= (1u << 20);
            }
            freed.notify_all();
            if (trim) ::malloc_trim(0);
        }
    } bodies;

    class BodyHold {
    public:
        BodyHold(BodyBudget& budget, std::size_t bytes) : budget_(budget), bytes_(budget.take(bytes) ? bytes : 0) {
            taken_ = bytes_ > 0 || bytes == 0;
        }
        ~BodyHold() {
            if (bytes_ > 0) budget_.give(bytes_);
        }
        BodyHold(const BodyHold&) = delete;
        BodyHold& operator=(const BodyHold&) = delete;
        explicit operator bool() const noexcept { return taken_; }

    private:
        BodyBudget& budget_;
        std::size_t bytes_;
        bool taken_ = false;
    };

    // --- evaluation thread ---------------------------------------------------

    void run(StudioSource source, std::promise<void> loaded) {
        try {
            session = std::make_unique<StudioSession>(registry, std::move(source), options.hangSeconds);
        } catch (...) {
            loaded.set_exception(std::current_exception());
            return;
        }
        loaded.set_value();
        if (watcher) watcher->watch(session->watchedFiles());
        publish(true);

        Clock::time_point next = Clock::now(), last = next;
        bool wasPlaying = false;
        for (;;) {
            std::deque<std::function<void()>> batch;
            {
                std::unique_lock lock(jobsMutex);
                auto ready = [this] { return stopping || !jobs.empty(); };
                if (session->transport().playing)
                    jobsReady.wait_until(lock, next, ready);
                else
                    jobsReady.wait(lock, ready);
                if (stopping) break;
                batch.swap(jobs);
            }
            for (auto& job : batch) job();
            returnFreeMemory();  // a large document, body or frame is gone
            Transport& t = session->transport();
            if (!t.playing) {
                wasPlaying = false;
                continue;
            }
            const Clock::time_point now = Clock::now();
            if (!wasPlaying) {
                wasPlaying = true;
                last = next = now;
            }
            if (now < next) continue;
            t.time += std::chrono::duration<double>(now - last).count();
            last = now;
            if (t.time >= t.loopEnd || t.time < t.loopStart)
                t.time = t.loopStart + std::fmod(std::max(0.0, t.time - t.loopStart), t.loopEnd - t.loopStart);
            publish(false);
            const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / t.fps));
            next += period;
            if (next < now) next = now + period;  // behind: skip rather than catch up
        }
        session.reset();
    }

    // Evaluates at the transport's time and offers the frame, and the state
    // when asked or when it changed, to every stream client; a client whose
    // page previews a port gets the frame with its preview. With only, the
    // frame goes to that stream alone (the state, when due, to all).
    void publish(bool withState, std::uint64_t only = 0) {
        std::vector<std::shared_ptr<const std::string>> frames;
        for (std::string& f : session->frames(session->transport().time))
            frames.push_back(std::make_shared<const std::string>(std::move(f)));
        std::shared_ptr<const std::string> state;
        if (withState || session->revision() != revisionSent || session->statesTaken() != statesSent) {
            state = std::make_shared<const std::string>(session->stateMessage());
            revisionSent = session->revision();
            statesSent = session->statesTaken();
        }
        const std::vector<PreviewPort>& previews = session->previews();
        std::lock_guard lock(streamsMutex);
        if (state) lastState = state;
        if (!frames.empty()) lastFrame = frames.front();
        for (auto& [conn, client] : streams) {
            if (!client) continue;
            const StreamPage& page = pages[conn];
            if (state) client->offerState(stateFor(*state, page.id));
            if (frames.empty() || (only != 0 && page.id != only)) continue;
            std::size_t k = 0;
            if (page.preview)
                k = 1 + static_cast<std::size_t>(std::find(previews.begin(), previews.end(), *page.preview) -
                                                 previews.begin());
            client->offerFrame(k < frames.size() ? frames[k] : frames.front());
        }
    }

    // The state as one stream's page gets it: with the stream's number.
    static std::shared_ptr<const std::string> stateFor(const std::string& state, std::uint64_t stream) {
        if (state.size() < 2 || state.front() != '{') return std::make_shared<const std::string>(state);
        return std::make_shared<const std::string>("{\"stream\": " + std::to_string(stream) + ", " +
                                                   state.substr(1));
    }

    // The previews the worker makes frames for: each page's, once. On the
    // evaluation thread.
    void syncPreviews() {
        std::vector<PreviewPort> previews;
        {
            std::lock_guard lock(streamsMutex);
            for (const auto& [conn, page] : pages)
                if (page.preview && std::find(previews.begin(), previews.end(), *page.preview) == previews.end())
                    previews.push_back(*page.preview);
        }
        session->previews() = std::move(previews);
    }

    void post(std::function<void()> job) {
        {
            std::lock_guard lock(jobsMutex);
            if (stopping) return;
            jobs.push_back(std::move(job));
        }
        jobsReady.notify_one();
    }

    // Runs f on the evaluation thread and waits for its reply; with publish,
    // the new frame and state go out before the reply does.
    StudioReply call(std::function<StudioReply(StudioSession&)> f, bool publishAfter) {
        auto task = std::make_shared<std::packaged_task<StudioReply()>>([this, f = std::move(f), publishAfter] {
            StudioReply r = f(*session);
            // A call that crashed the worker changes the state: it goes out too.
            if ((publishAfter && r.status < 400) || session->revision() != revisionSent) publish(true);
            return r;
        });
        std::future<StudioReply> reply = task->get_future();
        post([task] { (*task)(); });
        try {
            return reply.get();
        } catch (const std::future_error&) {
            return StudioReply::error(503, "the studio is stopping");
        } catch (const std::exception& e) {
            return StudioReply::error(500, e.what());
        }
    }

    // --- I/O threads -----------------------------------------------------------

    static Impl& of(const mg_connection* conn) { return *static_cast<Impl*>(mg_get_user_data(mg_get_context(conn))); }

    static std::string_view header(const mg_connection* conn, const char* name) {
        const char* v = mg_get_header(conn, name);
        return v ? std::string_view(v) : std::string_view();
    }

    void send(mg_connection* conn, const StudioReply& r) {
        mg_response_header_start(conn, r.status);
        mg_response_header_add(conn, "Content-Type", r.contentType.c_str(), -1);
        mg_response_header_add(conn, "Content-Length", std::to_string(r.body.size()).c_str(), -1);
        mg_response_header_add(conn, "Cache-Control", "no-store", -1);
        mg_response_header_add(conn, "X-Content-Type-Options", "nosniff", -1);
        mg_response_header_add(conn, "Referrer-Policy", "no-referrer", -1);
        mg_response_header_add(conn, "X-Frame-Options", "DENY", -1);
        if (r.contentType.starts_with("text/html")) {
            const std::string csp = "default-src 'self'; connect-src 'self' ws://" + std::string(header(conn, "Host")) +
                                    "; img-src 'self' data: blob:; object-src 'none'; frame-ancestors 'none'";
            mg_response_header_add(conn, "Content-Security-Policy", csp.c_str(), -1);
        }
        if (!r.disposition.empty()) mg_response_header_add(conn, "Content-Disposition", r.disposition.c_str(), -1);
        if (r.status == 503) mg_response_header_add(conn, "Retry-After", "1", -1);
        mg_response_header_send(conn);
        if (std::string_view(mg_get_request_info(conn)->request_method) != "HEAD")
            mg_write(conn, r.body.data(), r.body.size());
    }

    static StudioReply plain(int status, std::string_view text) {
        StudioReply r;
        r.status = status;
        r.contentType = "text/plain; charset=utf-8";
        r.body = std::string(text) + "\n";
        return r;
    }

    // decodedPath holds the path decoded once, or the raw path when it does not decode.
    RequestFacts facts(const mg_connection* conn, std::string& decodedPath) const {
        const mg_request_info* ri = mg_get_request_info(conn);
        const char* raw = ri->local_uri_raw ? ri->local_uri_raw : "";
        decodedPath = urlDecode(raw, false).value_or(raw);
        return RequestFacts{ri->request_method ? ri->request_method : "",
                            decodedPath,
                            header(conn, "Host"),
                            header(conn, "Origin"),
                            header(conn, "Authorization"),
                            header(conn, "Content-Type"),
                            ri->query_string ? ri->query_string : ""};
    }

    // A refusal written whole by hand: civetweb's response helpers do not
    // answer a WebSocket upgrade this early.
    static int refuse(mg_connection* conn, int status, const std::string& why) {
        const std::string body = StudioReply::error(status, why).body;
        const std::string head = "HTTP/1.1 " + std::to_string(status) + " " + mg_get_response_code_text(conn, status) +
                                 "\r\nContent-Type: application/json\r\nContent-Length: " +
                                 std::to_string(body.size()) +
                                 "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
        mg_write(conn, head.data(), head.size());
        mg_write(conn, body.data(), body.size());
        return status;
    }

    // Every request passes here first, WebSocket upgrades included.
    static int beginRequest(mg_connection* conn) {
        Impl& self = of(conn);
        {
            // A connection making a request streams no longer: a reservation
            // left by an upgrade whose handshake failed goes.
            std::lock_guard lock(self.streamsMutex);
            auto it = self.streams.find(conn);
            if (it != self.streams.end() && !it->second) self.streams.erase(it);
        }
        std::string path;
        if (auto no = self.guard.refusal(self.facts(conn, path))) return refuse(conn, no->status, no->message);
        const mg_request_info* ri = mg_get_request_info(conn);
        if (ri->content_length > static_cast<long long>(self.options.maxBodyBytes))
            return refuse(conn, 413,
                          "the request body is larger than " + std::to_string(self.options.maxBodyBytes) + " bytes");
        return 0;
    }

    // civetweb's messages are not shown; a worker thread it could not start
    // or equip is counted, so that the start is made again with fewer.
    static int logMessage(const mg_connection* conn, const char* text) {
        if (std::string_view(text).find("worker") != std::string_view::npos && conn != nullptr)
            if (const mg_context* ctx = mg_get_context(conn))
                if (void* self = mg_get_user_data(ctx)) static_cast<Impl*>(self)->workerFailures++;
        return 1;
    }
    std::atomic<int> workerFailures{0};

    std::optional<std::string> readBody(mg_connection* conn) {
        // civetweb's threads have small stacks: buffers live on the heap.
        std::string body;
        std::vector<char> buffer(16384);
        for (;;) {
            const int n = mg_read(conn, buffer.data(), buffer.size());
            if (n <= 0) break;
            if (body.size() + static_cast<std::size_t>(n) > options.maxBodyBytes) return std::nullopt;
            body.append(buffer.data(), static_cast<std::size_t>(n));
        }
        return body;
    }

    // A query parameter, decoded (empty when absent); nullopt for a bad
    // escape or a NUL.
    static std::optional<std::string> queryValue(const mg_request_info* ri, std::string_view name) {
        if (ri->query_string == nullptr) return std::string();
        auto raw = queryParameter(ri->query_string, name);
        if (!raw) return std::string();
        return urlDecode(*raw, true);
    }

    static StudioReply badQuery(std::string_view name) {
        return StudioReply::error(400, std::string(name) + ": not a valid URL-encoded value (a bad escape or a NUL)");
    }

    static int handleRequest(mg_connection* conn, void*) {
        Impl& self = of(conn);
        const mg_request_info* ri = mg_get_request_info(conn);
        const std::string_view method = ri->request_method;
        // civetweb leaves the path as sent (decode_url is off): it is decoded
        // here once, and the interface decodes each name of it once, so a
        // name holding "%", "/" or "+" means what the client encoded.
        const std::string_view raw = ri->local_uri_raw ? ri->local_uri_raw : "/";
        const std::optional<std::string> path = urlDecode(raw, false);
        StudioReply reply;
        if (path && climbsOut(*path))
            reply = plain(403, "quor studio: the path leads outside the studio's files");
        else if (isInterfacePath(path ? *path : raw))
            reply = self.api(conn, method, raw);  // a name that does not decode is the route's 404
        else if (!path)
            reply = plain(400, "quor studio: the path is not validly URL-encoded");
        else
            reply = self.file(method, *path);
        self.send(conn, reply);
        const int status = reply.status;
        if (reply.body.size() >= (1u << 20)) {
            reply = StudioReply();
            returnFreeMemory();  // a large frame or export, sent
        }
        return status;
    }

    StudioReply file(std::string_view method, const std::string& path) {
        if (method != "GET" && method != "HEAD") return plain(405, "quor studio: the page's files are only read");
        std::optional<fs::path> f;
        constexpr std::string_view kThree = "/vendor/three/";
        if (path.starts_with(kThree)) {
            f = staticFile(options.threeFolder, path.substr(kThree.size() - 1));
            if (f && f->extension() != ".js") f.reset();
        } else {
            f = staticFile(options.webFolder, path);
        }
        if (!f) return plain(404, "quor studio: no such file");
        StudioReply r;
        r.contentType = contentTypeOf(*f);
        std::FILE* in = std::fopen(f->c_str(), "rb");
        if (in == nullptr) return plain(404, "quor studio: no such file");
        std::vector<char> buffer(65536);
        std::size_t n;
        while ((n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) r.body.append(buffer.data(), n);
        std::fclose(in);
        return r;
    }

    // --- the interface ----------------------------------------------------------

    // One call: the request, the {NAME} segments of its path (each decoded
    // once, from the raw path) and its body.
    struct Call {
        const mg_request_info* ri;
        std::vector<std::string> names;
        std::string body;
        std::string macro;  // ?macro=NAME: the inline macro whose inside the call edits
    };
    using Handler = StudioReply (Impl::*)(Call&);
    struct Route {
        std::string_view method;
        std::string_view path;  // a {NAME} segment matches one URL-encoded segment
        bool changes;           // takes a JSON body; the new state and frame go out before the answer
        bool inMacro;           // takes ?macro=NAME, to edit that inline macro's inside
        Handler handler;
    };
    static const Route kRoutes[];
    static std::span<const Route> routeTable();

    // The route for a raw path, with its names decoded; "no such path" and
    // "not this method" are told apart for the answer.
    static const Route* match(std::string_view method, std::string_view raw, std::vector<std::string>& names,
                              bool& pathKnown, bool& badName) {
        const bool get = method == "GET" || method == "HEAD";
        pathKnown = badName = false;
        for (const Route& route : routeTable()) {
            std::vector<std::string> found;
            bool bad = false;
            std::string_view pattern = route.path, path = raw;
            bool fits = true;
            while (fits && !pattern.empty() && !path.empty()) {
                const std::size_t p = pattern.find('/', 1), q = path.find('/', 1);
                const std::string_view want = pattern.substr(0, p), got = path.substr(0, q);
                pattern = p == std::string_view::npos ? std::string_view{} : pattern.substr(p);
                path = q == std::string_view::npos ? std::string_view{} : path.substr(q);
                if (want.starts_with("/{")) {
                    auto name = urlDecode(got.substr(1), false);
                    if (!name || name->empty()) bad = true;
                    found.push_back(name ? std::move(*name) : std::string());
                } else {
                    fits = want == got;
                }
            }
            if (!fits || !pattern.empty() || !path.empty()) continue;
            pathKnown = true;
            if (route.method == method || (get && route.method == "GET")) {
                names = std::move(found);
                badName = bad;
                return &route;
            }
        }
        return nullptr;
    }

    // The rules every row shares: a call that changes something reads its
    // JSON body within the body limits; its new state and frame go out to
    // every stream before the answer, and the files it reads are watched.
    StudioReply api(mg_connection* conn, std::string_view method, std::string_view raw) {
        const mg_request_info* ri = mg_get_request_info(conn);
        Call c{ri, {}, {}, {}};
        bool pathKnown = false, badName = false;
        const Route* route = match(method, raw, c.names, pathKnown, badName);
        if (route == nullptr && pathKnown) return StudioReply::error(405, "this method is not allowed here");
        if (route == nullptr)
            return StudioReply::error(404, "no such interface: " + std::string(raw.substr(0, 100)));
        if (badName) return StudioReply::error(404, "a name in the path is empty or not validly URL-encoded");
        auto macro = queryValue(ri, "macro");
        if (!macro) return badQuery("macro");
        if (!macro->empty() && !route->inMacro)
            return StudioReply::error(400, "this call takes no macro: it works on the composition itself");
        c.macro = std::move(*macro);
        const std::size_t announced =
            ri->content_length >= 0 ? static_cast<std::size_t>(ri->content_length) : options.maxBodyBytes;
        BodyHold hold(bodies, route->changes ? announced : 0);
        if (!hold) return StudioReply::error(503, "the studio is busy reading other large requests; try again");
        if (route->changes) {
            auto b = readBody(conn);
            if (!b)
                return StudioReply::error(
                    413, "the request body is larger than " + std::to_string(options.maxBodyBytes) + " bytes");
            c.body = std::move(*b);
        }
        return (this->*route->handler)(c);
    }

    StudioReply read(std::function<StudioReply(StudioSession&)> f) { return call(std::move(f), false); }
    StudioReply change(std::function<StudioReply(StudioSession&)> f) {
        return call(
            [f = std::move(f), this](StudioSession& s) {
                StudioReply r = f(s);
                if (r.status == 200 && watcher) watcher->watch(s.watchedFiles());  // a new @file, a new file name
                return r;
            },
            true);
    }

    StudioReply getComposition(Call&) { return read([](StudioSession& s) { return s.composition(); }); }
    StudioReply getMacro(Call& c) {
        const auto name = queryValue(c.ri, "name");
        const auto file = queryValue(c.ri, "file");
        if (!name && !file) return badQuery("name");
        return read([name = name.value_or(""), file = file.value_or("")](StudioSession& s) { return s.macroInside(name, file); });
    }
    // POST /api/open {"file": F}: a studio of its own for a macro file a use names.
    StudioReply openFile(Call& c) {
        std::string file;
        try {
            const Json request = parseJson(c.body, "the request");
            if (!request.is_object() || !request.contains("file") || !request["file"].is_string() || request.size() != 1)
                return StudioReply::error(400, "expected {\"file\": F}");
            file = request["file"].get<std::string>();
        } catch (const HostError& e) {
            return StudioReply::error(400, e.what());
        }
        const StudioReply where = read([file](StudioSession& s) { return s.macroFilePath(file); });
        if (where.status != 200) return where;
        try {
            const std::string url = siblings->open(parseJson(where.body, "the path")["path"].get<std::string>());
            StudioReply r;
            r.body = Json{{"url", url}}.dump() + "\n";
            return r;
        } catch (const std::exception& e) {
            return StudioReply::error(500, "no studio started for " + quotedText(file) + ": " + e.what());
        }
    }
    StudioReply getClasses(Call&) { return read([](StudioSession& s) { return s.classes(); }); }
    StudioReply getDocument(Call&) { return read([](StudioSession& s) { return s.document(); }); }
    StudioReply getState(Call&) {
        return read([](StudioSession& s) {
            StudioReply r;
            r.body = s.stateMessage() + "\n";
            return r;
        });
    }
    StudioReply getTransport(Call&) { return read([](StudioSession& s) { return s.transportReply(); }); }
    StudioReply getFrame(Call& c) {
        const auto time = queryValue(c.ri, "time");
        if (!time) return badQuery("time");
        return read([time = *time](StudioSession& s) { return s.frameJson(time); });
    }
    StudioReply getExport(Call& c) {
        std::string given[4];
        const char* names[4] = {"format", "output", "view", "time"};
        for (int i = 0; i < 4; ++i) {
            auto value = queryValue(c.ri, names[i]);
            if (!value) return badQuery(names[i]);
            given[i] = std::move(*value);
        }
        return read([format = given[0], output = given[1], view = given[2], time = given[3]](StudioSession& s) {
            return s.exportFrame(format, output, view, time);
        });
    }
    StudioReply getStream(Call&) {
        return StudioReply::error(400, "the stream is a WebSocket: send an upgrade request");
    }
    // PUT /api/preview {"stream": N, "patch": NAME or null, "port"?: KEY}:
    // what stream N's page previews, checked by the session; the new frame
    // goes to that stream before the answer.
    StudioReply putPreview(Call& c) {
        const char* form = "a preview is {\"stream\": N, \"patch\": NAME or null, \"port\"?: KEY}, where N is the "
                           "number the stream's state messages give";
        std::uint64_t stream = 0;
        std::optional<PreviewPort> asked;
        try {
            const Json j = parseJson(c.body, "the preview request");
            if (!j.is_object() || !j.contains("stream") || !j["stream"].is_number_unsigned())
                return StudioReply::error(400, form);
            for (const auto& [k, v] : j.items())
                if (k != "stream" && k != "patch" && k != "port")
                    return StudioReply::error(400, "unknown preview setting \"" + k + "\"; " + form);
            stream = j["stream"].get<std::uint64_t>();
            const Json patch = j.value("patch", Json(nullptr)), port = j.value("port", Json(""));
            if (!patch.is_null() && !patch.is_string()) return StudioReply::error(400, form);
            if (!port.is_string()) return StudioReply::error(400, form);
            if (patch.is_string()) asked = PreviewPort{patch.get<std::string>(), port.get<std::string>()};
        } catch (const HostError& e) {
            return StudioReply::error(400, e.what());
        }
        return call(
            [this, stream, asked](StudioSession& s) {
                const auto pageOf = [this](std::uint64_t id) -> StreamPage* {
                    for (auto& [conn, page] : pages)
                        if (page.id == id) return &page;
                    return nullptr;
                };
                const StudioReply gone = StudioReply::error(
                    404, "no stream " + std::to_string(stream) + " is open: a page previews on its own stream");
                {
                    std::lock_guard lock(streamsMutex);
                    if (pageOf(stream) == nullptr) return gone;
                }
                StudioReply r;
                std::optional<PreviewPort> now;
                if (asked) {
                    r = s.checkPreview(asked->patch, asked->port);
                    if (r.status != 200) return r;
                    const Json preview = Json::parse(r.body).at("preview");
                    now = PreviewPort{preview.at("patch").get<std::string>(), preview.at("port").get<std::string>()};
                } else {
                    r.body = "{\"preview\": null}\n";
                }
                {
                    std::lock_guard lock(streamsMutex);
                    StreamPage* page = pageOf(stream);
                    if (page == nullptr) return gone;
                    page->preview = now;
                }
                syncPreviews();
                publish(false, stream);
                return r;
            },
            false);
    }
    StudioReply putTransport(Call& c) {
        return call([body = std::move(c.body)](StudioSession& s) { return s.setTransport(body); }, true);
    }
    StudioReply putInput(Call& c) {
        return change([patch = c.names[0], port = c.names[1], body = std::move(c.body), macro = c.macro](StudioSession& s) {
            return s.setInput(patch, port, body, macro);
        });
    }
    StudioReply putMacroInput(Call& c) {
        return change([macro = c.names[0], patch = c.names[1], port = c.names[2], body = std::move(c.body)](StudioSession& s) {
            return s.setMacroInput(macro, patch, port, body);
        });
    }
    StudioReply putMacroPort(Call& c) {
        return change([macro = c.names[0], port = c.names[1], body = std::move(c.body)](StudioSession& s) {
            return s.renameMacroPort(macro, port, body);
        });
    }
    StudioReply save(Call& c) {
        return change([body = std::move(c.body)](StudioSession& s) { return s.save(body); });
    }
    StudioReply diskChange(Call& c) {
        return change([body = std::move(c.body)](StudioSession& s) { return s.resolveDiskChange(body); });
    }
    StudioReply putDocument(Call& c) {
        return change([body = std::move(c.body)](StudioSession& s) { return s.setDocument(body); });
    }
    StudioReply patchDocument(Call& c) {
        return change([body = std::move(c.body)](StudioSession& s) { return s.changeDocument(body); });
    }
    StudioReply draft(Call& c) {
        return change([body = std::move(c.body)](StudioSession& s) { return s.resolveDraft(body); });
    }
    StudioReply addPatch(Call& c) {
        return change([body = std::move(c.body), macro = c.macro](StudioSession& s) { return s.addPatch(body, macro); });
    }
    StudioReply changePatch(Call& c) {
        return change([name = c.names[0], body = std::move(c.body), macro = c.macro](StudioSession& s) {
            return s.changePatch(name, body, macro);
        });
    }
    StudioReply group(Call& c) {
        return change([body = std::move(c.body), macro = c.macro](StudioSession& s) { return s.group(body, macro); });
    }
    StudioReply expand(Call& c) {
        return change([body = std::move(c.body), macro = c.macro](StudioSession& s) { return s.expand(body, macro); });
    }
    StudioReply removePatch(Call& c) {
        return change([name = c.names[0], macro = c.macro](StudioSession& s) { return s.removePatch(name, macro); });
    }
    StudioReply addWire(Call& c) {
        return change([body = std::move(c.body), macro = c.macro](StudioSession& s) { return s.addWire(body, macro); });
    }
    StudioReply removeWire(Call& c) {
        return change([body = std::move(c.body), macro = c.macro](StudioSession& s) { return s.removeWire(body, macro); });
    }
    StudioReply putOutputs(Call& c) {
        return change([body = std::move(c.body), macro = c.macro](StudioSession& s) { return s.setOutputs(body, macro); });
    }
    StudioReply putPublishedInputs(Call& c) {
        return change([body = std::move(c.body), macro = c.macro](StudioSession& s) {
            return s.setPublishedInputs(body, macro);
        });
    }
    StudioReply putPlaces(Call& c) {
        return change([body = std::move(c.body), macro = c.macro](StudioSession& s) { return s.setPlaces(body, macro); });
    }
    StudioReply addComment(Call& c) {
        return change([body = std::move(c.body)](StudioSession& s) { return s.addComment(body); });
    }
    StudioReply changeComment(Call& c) {
        return change([name = c.names[0], body = std::move(c.body)](StudioSession& s) {
            return s.changeComment(name, body);
        });
    }
    StudioReply removeComment(Call& c) {
        return change([name = c.names[0]](StudioSession& s) { return s.removeComment(name); });
    }

    // --- the stream --------------------------------------------------------------

    // A slot is taken before the handshake, so simultaneous upgrades cannot
    // pass the limit together; a refused upgrade is answered with 503.
    static int streamConnect(const mg_connection* conn, void*) {
        Impl& self = of(conn);
        {
            std::lock_guard lock(self.streamsMutex);
            if (!self.streamsClosed && static_cast<int>(self.streams.size()) < self.options.maxStreams) {
                self.streams.emplace(conn, nullptr);
                return 0;
            }
        }
        refuse(const_cast<mg_connection*>(conn), 503,
               "the studio has " + std::to_string(self.options.maxStreams) +
                   " streams open already; close another tab of it and reload");
        return 1;
    }

    // The stream runs on this connection's thread until it ends.
    static void streamReady(mg_connection* conn, void*) {
        Impl& self = of(conn);
        const int fd = socketOf(mg_get_request_info(conn));
        if (fd < 0) return;  // the data handler closes it
        StreamClient::Limits limits;
        limits.maxMessageBytes = self.options.maxMessageBytes;
        auto client = std::make_shared<StreamClient>(fd, limits, [&self](std::string message) {
            self.transportFromStream(std::move(message));
        });
        {
            std::lock_guard lock(self.streamsMutex);
            if (self.streamsClosed) return;
            const std::uint64_t id = self.nextStreamId++;
            self.pages[conn] = {id, std::nullopt};
            if (self.lastState) client->offerState(stateFor(*self.lastState, id));
            if (self.lastFrame) client->offerFrame(self.lastFrame);
            self.streams[conn] = client;
        }
        client->serve();
        std::lock_guard lock(self.streamsMutex);
        self.streams.erase(conn);
        const auto page = self.pages.find(conn);
        if (page != self.pages.end()) {
            // The page's preview goes with its stream.
            if (page->second.preview) self.post([&self] { self.syncPreviews(); });
            self.pages.erase(page);
        }
    }

    // Only the newest transport change matters: one job applies whichever is
    // newest when it runs.
    void transportFromStream(std::string message) {
        {
            std::lock_guard lock(transportMutex);
            const bool queued = pendingTransport.has_value();
            pendingTransport = std::move(message);
            if (queued) return;
        }
        post([this] {
            std::string newest;
            {
                std::lock_guard lock(transportMutex);
                newest = std::move(*pendingTransport);
                pendingTransport.reset();
            }
            if (session->setTransport(newest).status == 200) publish(true);
        });
    }

    // The stream's frames are read by streamReady; anything civetweb reads
    // after it ends closes the connection.
    static int streamData(mg_connection*, int, char*, std::size_t, void*) { return 0; }

    static void streamClose(const mg_connection* conn, void*) {
        Impl& self = of(conn);
        std::lock_guard lock(self.streamsMutex);
        auto it = self.streams.find(conn);
        if (it != self.streams.end() && !it->second) self.streams.erase(it);
    }
};

// Every call of the interface. Each row is served by Impl::api, which
// applies the rules to it; AccessGuard has already checked the token, Host,
// Origin and, for methods that change something, the JSON content type.
// HEAD is answered wherever GET is. docs/studio.md documents every row.
// clang-format off
const Studio::Impl::Route Studio::Impl::kRoutes[] = {
    // method   path                            changes  inMacro  handler
    {"GET",     "/api/composition",             false,   false,   &Impl::getComposition},
    {"GET",     "/api/classes",                 false,   false,   &Impl::getClasses},
    {"GET",     "/api/macro",                   false,   false,   &Impl::getMacro},
    {"POST",    "/api/open",                    true,    false,   &Impl::openFile},
    {"GET",     "/api/document",                false,   false,   &Impl::getDocument},
    {"PUT",     "/api/document",                true,    false,   &Impl::putDocument},
    {"PATCH",   "/api/document",                true,    false,   &Impl::patchDocument},
    {"POST",    "/api/patches",                 true,    true,    &Impl::addPatch},
    {"PUT",     "/api/patches/{NAME}",          true,    true,    &Impl::changePatch},
    {"DELETE",  "/api/patches/{NAME}",          true,    true,    &Impl::removePatch},
    {"POST",    "/api/group",                   true,    true,    &Impl::group},
    {"POST",    "/api/expand",                  true,    true,    &Impl::expand},
    {"POST",    "/api/wires",                   true,    true,    &Impl::addWire},
    {"DELETE",  "/api/wires",                   true,    true,    &Impl::removeWire},
    {"PUT",     "/api/outputs",                 true,    true,    &Impl::putOutputs},
    {"PUT",     "/api/places",                  true,    true,    &Impl::putPlaces},
    {"POST",    "/api/comments",                true,    false,   &Impl::addComment},
    {"PUT",     "/api/comments/{NAME}",         true,    false,   &Impl::changeComment},
    {"DELETE",  "/api/comments/{NAME}",         true,    false,   &Impl::removeComment},
    {"PUT",     "/api/published-inputs",        true,    true,    &Impl::putPublishedInputs},
    {"PUT",     "/api/inputs/{PATCH}/{PORT}",   true,    true,    &Impl::putInput},
    {"PUT",     "/api/macros/{MACRO}/inputs/{PATCH}/{PORT}", true, false, &Impl::putMacroInput},
    {"PUT",     "/api/macros/{MACRO}/ports/{PORT}", true,  false,   &Impl::putMacroPort},
    {"GET",     "/api/frame",                   false,   false,   &Impl::getFrame},
    {"GET",     "/api/export",                  false,   false,   &Impl::getExport},
    {"GET",     "/api/transport",               false,   false,   &Impl::getTransport},
    {"PUT",     "/api/transport",               true,    false,   &Impl::putTransport},
    {"PUT",     "/api/preview",                 true,    false,   &Impl::putPreview},
    {"POST",    "/api/save",                    true,    false,   &Impl::save},
    {"POST",    "/api/disk-change",             true,    false,   &Impl::diskChange},
    {"POST",    "/api/draft",                   true,    false,   &Impl::draft},
    {"GET",     "/api/state",                   false,   false,   &Impl::getState},
    {"GET",     "/api/stream",                  false,   false,   &Impl::getStream},  // a WebSocket upgrade goes to streamConnect
};
// clang-format on

std::span<const Studio::Impl::Route> Studio::Impl::routeTable() { return kRoutes; }

std::vector<StudioRoute> Studio::routes() {
    std::vector<StudioRoute> all;
    for (const Impl::Route& r : Impl::kRoutes) all.push_back({std::string(r.method), std::string(r.path), r.changes});
    return all;
}

Studio::Studio(const PatchRegistry& registry, StudioSource source, StudioOptions options)
    : impl_(std::make_unique<Impl>(registry, std::move(options))) {
    Impl& self = *impl_;
    self.siblings = std::make_unique<SiblingStudios>(ownProgram(), self.options.host);
    self.watcher = std::make_unique<FileWatcher>([&self] {
        self.post([&self] {
            self.session->reload();
            self.watcher->watch(self.session->watchedFiles());
            self.publish(true);
        });
    });
    std::promise<void> loaded;
    std::future<void> done = loaded.get_future();
    self.evaluation = std::thread([&self, source = std::move(source), loaded = std::move(loaded)]() mutable {
        self.run(std::move(source), std::move(loaded));
    });
    try {
        done.get();
    } catch (...) {
        self.evaluation.join();
        throw;
    }

    raiseDescriptorLimit();
    // Large blocks (request bodies, documents) are mapped on their own and
    // given back when freed, and the hundreds of server threads share a
    // few heaps instead of keeping one each.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    ::mallopt(M_ARENA_MAX, 4);
    self.bodies.limit = 4 * self.options.maxBodyBytes;
    auto stopEvaluation = [&self] {
        {
            std::lock_guard lock(self.jobsMutex);
            self.stopping = true;
        }
        self.jobsReady.notify_all();
        self.evaluation.join();
    };
    // Fewer threads under a limit, with a warning; too few to serve the
    // streams and a page's calls, a clear refusal.
    auto [threads, cut] = serverThreadBudget();
    const int fewest = self.options.maxStreams + 16;
    try {
        self.stopper = std::thread([&self] { self.unblockStop(); });
    } catch (const std::system_error& e) {
        stopEvaluation();
        throw UsageError(std::string("the studio cannot start a thread: ") + e.what());
    }
    mg_init_library(0);
    const std::string ports = self.options.host + ":" + std::to_string(self.options.port);
    mg_callbacks callbacks{};
    callbacks.begin_request = &Impl::beginRequest;
    callbacks.log_message = &Impl::logMessage;
    for (;;) {
        if (threads < fewest) {
            mg_exit_library();
            self.endStopper();
            stopEvaluation();
            throw UsageError("the studio needs " + std::to_string(fewest) + " threads for its connections, and " +
                             cut + " leaves room for " + std::to_string(threads) + "; raise the limit");
        }
        const std::string threadCount = std::to_string(threads);
        self.connectionsPerClient = threads / 2;
        // Each connection holds one of the server's threads while it is open, so
        // there are enough for hundreds of slow or idle connections besides the
        // streams; a request's head must come within the request timeout, and an
        // idle connection is closed after the keep-alive timeout.
        // clang-format off
        const char* config[] = {
            "listening_ports", ports.c_str(),
            "decode_url", "no",
            "num_threads", threadCount.c_str(),
            "listen_backlog", "4096",  // room for a flood's connections, so that others still get in
            "request_timeout_ms", "5000",
            "enable_keep_alive", "yes",
            "keep_alive_timeout_ms", "2000",
            "tcp_nodelay", "1",  // answers go out whole at once, not held back for an acknowledgement
            nullptr};
        // clang-format on
        mg_init_data init{&callbacks, &self, config};
        char message[256] = "";
        unsigned code = 0;
        mg_error_data error{&code, message, sizeof message};
        self.workerFailures = 0;
        self.server = mg_start2(&init, &error);
        if (self.server == nullptr) {
            mg_exit_library();
            self.endStopper();
            stopEvaluation();
            throw UsageError("cannot listen on " + ports + ": " + (message[0] ? message : "the server did not start"));
        }
        if (self.workerFailures == 0) break;
        // Some threads could not start: the limits left less room than
        // they seemed to. Start again with half as many.
        mg_stop(self.server);
        self.server = nullptr;
        threads /= 2;
        if (cut.empty()) cut = "the system";
    }
    try {
        self.shareKeeper = std::thread([&self] { self.keepShares(); });
    } catch (const std::system_error&) {
        self.warnings.push_back("the studio cannot start the thread that keeps one client from taking every "
                                "connection; it serves without it");
    }
    if (threads < kThreads)
        self.warnings.push_back("the studio serves with " + std::to_string(threads) + " threads instead of " +
                                std::to_string(kThreads) + ", as " + cut +
                                " allows: fewer slow or idle connections can be open at once");
    mg_set_websocket_handler(self.server, "/api/stream", &Impl::streamConnect, &Impl::streamReady, &Impl::streamData,
                             &Impl::streamClose, nullptr);
    mg_set_request_handler(self.server, "/", &Impl::handleRequest, nullptr);
    mg_server_port bound[4]{};
    const int n = mg_get_server_ports(self.server, 4, bound);
    self.guard.setPort(n > 0 ? bound[0].port : self.options.port);
}

Studio::~Studio() {
    Impl& self = *impl_;
    self.endShareKeeper();
    if (self.server) {
        {
            // Streams say goodbye and end at once, whatever their clients do.
            std::lock_guard lock(self.streamsMutex);
            self.streamsClosed = true;
            for (auto& [conn, client] : self.streams)
                if (client) client->stop();
        }
        {
            std::lock_guard lock(self.stopMutex);
            self.stopNow = true;
        }
        self.stopAsked.notify_all();  // the stopper unblocks mg_stop
        mg_stop(self.server);         // no request waits for the evaluation thread after this
        self.serverStopped = true;
        self.endStopper();
        mg_exit_library();
    }
    self.siblings.reset();  // no request can start one now
    {
        std::lock_guard lock(self.jobsMutex);
        self.stopping = true;
    }
    self.jobsReady.notify_all();
    if (self.evaluation.joinable()) self.evaluation.join();
    self.watcher.reset();
}

int Studio::port() const noexcept { return impl_->guard.port(); }

std::optional<std::string> Studio::unsavedEdits() const {
    std::shared_ptr<const std::string> state;
    {
        std::lock_guard lock(impl_->streamsMutex);
        state = impl_->lastState;
    }
    if (!state) return std::nullopt;
    try {
        const Json s = Json::parse(*state);
        if (!s.value("edited", false) || !s.contains("draft") || !s["draft"].is_object()) return std::nullopt;
        const Json& draft = s["draft"];
        if (draft.contains("error") && draft["error"].is_string())
            return "the edits not saved could not be kept: " + draft["error"].get<std::string>();
        if (!draft["offer"].is_null())
            return "the edits not saved are lost; an older draft stays in " + draft["path"].get<std::string>();
        return "the edits not saved are kept in " + draft["path"].get<std::string>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

const std::vector<std::string>& Studio::warnings() const noexcept { return impl_->warnings; }

std::string Studio::url() const {
    return "http://" + impl_->options.host + ":" + std::to_string(port()) + "/?token=" + impl_->guard.token();
}

}  // namespace quor
