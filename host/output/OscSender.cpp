/*
 * Sends evaluated frames as OSC bundles over UDP or TCP. The constructor parses the URL and
 * connects a non-blocking socket; send then packs a frame into datagram-sized bundles. Over UDP
 * these go out one by one, spread over the time allowed, and a lost one makes the frame fail. Over
 * TCP they pass through a byte queue that outlives the call, so a slow receiver causes whole
 * frames to be skipped and never a torn stream. Call finish before destruction to push out what is
 * still queued.
 */
#include "host/output/OscSender.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <lo/lo.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include "host/core/HostError.h"
#include "host/core/QuotedText.h"

namespace quor {

namespace {

using Steady = std::chrono::steady_clock;

// Highest byte first, whatever the machine's own order: 0x12345678 is appended as 12 34 56 78.
void appendBigEndian(std::vector<unsigned char>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

// OSC counts seconds from 1900 as NTP does, and fractions in 2^-32 s.
void appendTimetag(std::vector<unsigned char>& out, std::chrono::system_clock::time_point when) {
    constexpr std::uint64_t kFrom1900 = 2208988800u;
    const auto since = when.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
    appendBigEndian(out, static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds.count()) + kFrom1900));
    // The nanoseconds are below 2^30, so shifting them by 32 bits fits in 64. Half a second,
    // 500000000, becomes 2^31, or 0x80000000.
    appendBigEndian(out, static_cast<std::uint32_t>((static_cast<std::uint64_t>(nanos) << 32) / 1000000000u));
}

// Frees the liblo message on every way out, including a UsageError thrown while it is being
// packed.
struct MessageDeleter {
    void operator()(lo_message m) const noexcept { lo_message_free(m); }
};
using Message = std::unique_ptr<std::remove_pointer_t<lo_message>, MessageDeleter>;

Message message() {
    Message m(lo_message_new());
    if (!m) throw std::bad_alloc();
    return m;
}

// Messages packed into bundles ("#bundle", the timetag, then each message
// after its size) of at most kDatagramBytes, all with one timetag.
class Packer {
public:
    explicit Packer(std::chrono::system_clock::time_point when) : when_(when) {}

    // Appends to the newest bundle or opens another; earlier bundles are not revisited even if
    // they have room, so messages keep their order. The text in what names the culprit when a
    // message is too big.
    void add(const char* path, const Message& m, const std::string& what) {
        const std::size_t size = lo_message_length(m.get(), path);
        // Tests against an empty bundle: 16 bytes of head, 4 of size, then the message. What
        // passes here is sure to fit the new bundle opened below.
        if (kHead + 4 + size > OscSender::kDatagramBytes)
            throw UsageError("--osc: " + what + " makes an OSC message of " + std::to_string(size) +
                             " bytes, more than a datagram of " + std::to_string(OscSender::kDatagramBytes) +
                             " bytes holds");
        if (!bundles_.empty() && bundles_.back().size() + 4 + size <= OscSender::kDatagramBytes) {
            append(bundles_.back(), path, m, size);
            return;
        }
        std::vector<unsigned char>& b = bundles_.emplace_back();
        // Reserves the most a bundle can hold, so appending messages does not reallocate it.
        b.reserve(OscSender::kDatagramBytes);
        const char head[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', '\0'};
        b.insert(b.end(), head, head + 8);
        appendTimetag(b, when_);
        append(b, path, m, size);
    }

    std::vector<std::vector<unsigned char>>& bundles() noexcept { return bundles_; }

private:
    // Eight bytes of "#bundle" with its closing zero, and eight of timetag.
    static constexpr std::size_t kHead = 16;

    static void append(std::vector<unsigned char>& b, const char* path, const Message& m, std::size_t size) {
        appendBigEndian(b, static_cast<std::uint32_t>(size));
        const std::size_t at = b.size();
        // Makes the room first, since liblo writes straight into the vector; the address is taken
        // after the resize because that may move the bytes. The size has to be the length measured
        // for this same path.
        b.resize(at + size);
        std::size_t written = size;
        lo_message_serialise(m.get(), path, b.data() + at, &written);
    }

    std::chrono::system_clock::time_point when_;
    std::vector<std::vector<unsigned char>> bundles_;
};

// Bundles of one frame, in order.
std::vector<std::vector<unsigned char>> frameBundles(std::uint64_t frame, double time,
                                                     const std::vector<OscOutput>& outputs,
                                                     std::chrono::system_clock::time_point when) {
    // Order within a frame: the head with the number of outputs, one message per output (a scalar
    // carries its value at once), the values of the structures, then the end. A receiver can thus
    // learn names and shapes before numbers arrive.
    Packer packer(when);
    const auto f = static_cast<int64_t>(frame);
    Message head = message();
    lo_message_add_int64(head.get(), f);
    lo_message_add_double(head.get(), time);
    lo_message_add_int32(head.get(), static_cast<int32_t>(outputs.size()));
    packer.add("/quor/frame", head, "the frame");
    // Counts the scalar and values messages; the end message carries the total, by which a
    // receiver can tell whether any were lost.
    std::int32_t valueMessages = 0;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const OscOutput& o = outputs[i];
        Message m = message();
        lo_message_add_int64(m.get(), f);
        lo_message_add_int32(m.get(), static_cast<int32_t>(i));
        lo_message_add_string(m.get(), o.name.c_str());
        if (o.scalar != OscOutput::Scalar::None) {
            // An index above 2^63 - 1 arrives as its two's complement.
            const bool isIndex = o.scalar == OscOutput::Scalar::Index;
            if (isIndex)
                lo_message_add_int64(m.get(), static_cast<int64_t>(o.index));
            else
                lo_message_add_double(m.get(), o.number);
            packer.add(isIndex ? "/quor/index" : "/quor/number", m, "output " + quotedText(o.name));
            ++valueMessages;
            continue;
        }
        lo_message_add_int32(m.get(), static_cast<int32_t>(o.members));
        lo_message_add_int32(m.get(), static_cast<int32_t>(o.columns.size()));
        for (const std::string& c : o.columns) lo_message_add_string(m.get(), c.c_str());
        packer.add("/quor/output", m, "the name of output " + quotedText(o.name));
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const OscOutput& o = outputs[i];
        if (o.scalar != OscOutput::Scalar::None) continue;
        const std::size_t width = std::max<std::size_t>(1, o.columns.size());
        // Members are not split between messages, and one wider than the limit travels alone. If
        // the limit were 100 values, 3 columns would give 33 members a message, and 70 members
        // would go out from 0, 33 and 66 with 33, 33 and 4 members.
        const std::size_t perMessage = std::max<std::size_t>(1, OscSender::kValuesPerMessage / width);
        // A structure without members sends no values message; its output message already says 0.
        for (std::size_t first = 0; first < o.members; first += perMessage) {
            const std::size_t count = std::min(perMessage, o.members - first);
            Message m = message();
            lo_message_add_int64(m.get(), f);
            lo_message_add_int32(m.get(), static_cast<int32_t>(i));
            // The index of the first member lets a receiver place these values even when a
            // datagram before them was lost or came late.
            lo_message_add_int32(m.get(), static_cast<int32_t>(first));
            for (double v : o.values.subspan(first * o.columns.size(), count * o.columns.size()))
                lo_message_add_double(m.get(), v);
            packer.add("/quor/values", m, "a member of output " + quotedText(o.name));
            ++valueMessages;
        }
    }
    Message end = message();
    lo_message_add_int64(end.get(), f);
    lo_message_add_int32(end.get(), valueMessages);
    packer.add("/quor/end", end, "the frame");
    // The accessor returns a reference, so without the move the whole frame would be copied.
    return std::move(packer.bundles());
}

// Waits until the socket takes more bytes, `until` passes or `stop` answers
// true, polling in short slices so that a signal is seen soon.
bool waitWritable(int socket, Steady::time_point until, const std::function<bool()>& stop) {
    for (;;) {
        if (stop && stop()) return false;
        // Rounded down to whole milliseconds, so a remainder under one millisecond already counts
        // as time up.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Steady::now()).count();
        if (left <= 0) return false;
        pollfd p{socket, POLLOUT, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 50)));
        // Also true when the socket has an error or was hung up; the caller learns which from its
        // next send or from SO_ERROR.
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

// Returns early when told to stop and does not say so; the caller has to ask stop again.
void sleepUntil(Steady::time_point until, const std::function<bool()>& stop) {
    while (Steady::now() < until && !(stop && stop()))
        std::this_thread::sleep_for(std::min<Steady::duration>(until - Steady::now(), std::chrono::milliseconds(50)));
}

std::string addressText(const OscAddress& a) {
    return a.host.find(':') != std::string::npos ? "[" + a.host + "]" : a.host;
}

}  // namespace

OscAddress parseOscUrl(const std::string& url) {
    const std::string given = "--osc " + quotedText(url);
    const std::string shape = ": give osc.udp://HOST:PORT or osc.tcp://HOST:PORT";
    if (url.empty()) throw UsageError("--osc is empty" + shape);
    OscAddress a;
    const bool udp = url.starts_with("osc.udp://");
    a.tcp = url.starts_with("osc.tcp://");
    if (!udp && !a.tcp) throw UsageError(given + shape);
    // Both prefixes are 10 characters long. One closing slash is tolerated; any further path is
    // left in place and fails the checks below.
    std::string rest = url.substr(10);
    if (rest.ends_with('/')) rest.pop_back();
    std::string portText;
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        // The bounds test comes before the look at the next character. For "[::1]:9000" the
        // bracket closes at 4, giving the host "::1" and, from 6 on, the port "9000".
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
            throw UsageError(given + ": an IPv6 address goes in brackets, followed by the port: osc.udp://[::1]:PORT");
        a.host = rest.substr(1, close - 1);
        portText = rest.substr(close + 2);
        in6_addr six{};
        if (::inet_pton(AF_INET6, a.host.c_str(), &six) != 1)
            throw UsageError(given + ": " + quotedText(a.host) + " is not an IPv6 address");
    } else {
        // Splits at the last colon, so "::1:9000" leaves the host "::1", whose own colons then
        // lead to the hint about brackets.
        const std::size_t colon = rest.rfind(':');
        if (colon == std::string::npos) throw UsageError(given + ": no port" + shape);
        a.host = rest.substr(0, colon);
        portText = rest.substr(colon + 1);
        if (a.host.find(':') != std::string::npos)
            throw UsageError(given + ": an IPv6 address goes in brackets: osc.udp://[" + a.host + "]:PORT");
        // A host whose last label starts with a digit is an address, as no
        // top-level domain does: only dotted decimal is taken, so "127.1",
        // "0177.0.0.1", "0x7f.1" and "2130706433" are refused alike rather
        // than read by the resolver's older forms.
        const std::size_t lastDot = a.host.find_last_of('.');
        const std::size_t lastLabel = lastDot == std::string::npos ? 0 : lastDot + 1;
        // A host ending in a dot has an empty last label and is left to the resolver, as is a name
        // such as "studio.local".
        if (lastLabel < a.host.size() && a.host[lastLabel] >= '0' && a.host[lastLabel] <= '9') {
            in_addr four{};
            if (::inet_pton(AF_INET, a.host.c_str(), &four) != 1)
                throw UsageError(given + ": " + quotedText(a.host) + " is not an IPv4 address (four numbers of 0 to 255)");
        }
    }
    if (a.host.empty()) throw UsageError(given + ": no host" + shape);
    // The length 6 is needed because the set begins with a zero byte. A zero inside the host would
    // cut it short where it is passed on as a C string.
    if (a.host.find_first_of(std::string_view("\0/?#@ ", 6)) != std::string::npos ||
        a.host.find_first_of("\t\r\n") != std::string::npos)
        throw UsageError(given + ": " + quotedText(a.host) + " is not a host name");
    // At most five digits are let through before stoul runs, so it cannot throw; leading zeros are
    // accepted, "00080" being port 80.
    if (portText.empty() || portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(portText) < 1 || std::stoul(portText) > 65535)
        throw UsageError(given + ": the port " + quotedText(portText) + " is not a number from 1 to 65535");
    a.port = static_cast<std::uint16_t>(std::stoul(portText));
    return a;
}

// Tries the resolved addresses in turn and keeps the first that connects, so a name with both IPv6
// and IPv4 addresses works when only one answers. Raises UsageError with the last failure when
// none does.
OscSender::OscSender(const std::string& url) : url_(url), address_(parseOscUrl(url)) {
    const std::string given = "--osc " + quotedText(url);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = address_.tcp ? SOCK_STREAM : SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(address_.port);
    const int resolved = ::getaddrinfo(address_.host.c_str(), port.c_str(), &hints, &found);
    if (resolved != 0)
        throw UsageError(given + ": cannot find the host " + quotedText(address_.host) + ": " +
                         (resolved == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(resolved)));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
    std::string failure = "no address";
    for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
        // Non-blocking, so that connecting and sending wait only in waitWritable, with its
        // deadline and stop. Close-on-exec keeps the socket out of programs this process starts.
        const int s = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (s < 0) {
            failure = std::strerror(errno);
            continue;
        }
        // A datagram socket is connected too, so that a refusal reported
        // by the receiving machine shows up as a failed send.
        int result = ::connect(s, ai->ai_addr, ai->ai_addrlen);
        if (result != 0 && errno == EINPROGRESS) {
            // The five seconds are for each address, not for the whole list.
            const Steady::time_point until = Steady::now() + std::chrono::seconds(5);
            // Writable means only that the attempt is over; SO_ERROR tells whether it succeeded.
            // Its value is put in errno so that the failure text below is made the same way for
            // every path.
            if (waitWritable(s, until, {})) {
                int error = 0;
                socklen_t length = sizeof error;
                ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length);
                errno = error;
                result = error == 0 ? 0 : -1;
            } else {
                errno = ETIMEDOUT;
            }
        }
        if (result == 0) {
            socket_ = s;
            break;
        }
        // The text is taken before the close, which may change errno.
        failure = std::strerror(errno);
        ::close(s);
    }
    if (socket_ < 0)
        throw UsageError(given + ": cannot " + (address_.tcp ? "connect to " : "send to ") + addressText(address_) +
                         " port " + port + ": " + failure);
    if (address_.tcp) {
        // Without this, small writes could be held back until earlier ones are acknowledged, which
        // would delay frames.
        const int on = 1;
        ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
}

// Only closes: bytes still in the queue are dropped.
OscSender::~OscSender() {
    if (socket_ >= 0) ::close(socket_);
}

// Returns true once the queue is empty, false when time ran out or stop said so. written_ then
// marks how far it got, and the next call goes on from that byte. A broken connection raises
// UsageError.
bool OscSender::writeQueued(Steady::time_point until, const std::function<bool()>& stop) {
    while (written_ < queued_.size()) {
        // Sending is tried before the clock is read, so even a deadline already past moves what
        // the socket will take. MSG_NOSIGNAL turns a closed connection into an error instead of a
        // SIGPIPE that would end the process.
        const ssize_t n = ::send(socket_, queued_.data() + written_, queued_.size() - written_, MSG_NOSIGNAL);
        if (n > 0) {
            written_ += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitWritable(socket_, until, stop)) return false;
            continue;
        }
        throw UsageError("--osc " + quotedText(url_) + ": cannot send: " +
                         (n < 0 ? std::strerror(errno) : "the connection closed"));
    }
    queued_.clear();
    written_ = 0;
    return true;
}

OscSender::Delivery OscSender::send(std::uint64_t frame, double time, const std::vector<OscOutput>& outputs,
                                    std::chrono::system_clock::time_point when, Steady::time_point until,
                                    const std::function<bool()>& stop) {
    if (address_.tcp) {
        // The stream stays whole: a frame is queued only once the one
        // before is gone.
        if (!writeQueued(until, stop)) return Delivery::Skipped;
        // All bundles are built before the first is queued, so an oversized message throws without
        // leaving half a frame in the stream.
        for (const auto& bundle : frameBundles(frame, time, outputs, when)) {
            // A stream has no datagram borders, so each bundle is preceded by its length.
            appendBigEndian(queued_, static_cast<std::uint32_t>(bundle.size()));
            queued_.insert(queued_.end(), bundle.begin(), bundle.end());
        }
        // The result is not needed: a tail that did not go out stays queued for the next send or
        // finish. Sent therefore means accepted, not delivered.
        writeQueued(until, stop);
        return Delivery::Sent;
    }
    const auto bundles = frameBundles(frame, time, outputs, when);
    const Steady::time_point start = Steady::now();
    // A deadline already past gives no spread, and the bundles follow each other at once.
    const auto spread = until > start ? until - start : Steady::duration::zero();
    bool whole = true;
    for (std::size_t i = 0; i < bundles.size(); ++i) {
        // Four bundles with 40 ms to go leave at 0, 10, 20 and 30 ms. A large frame sent in one
        // burst could overflow the receiver's buffer.
        if (i > 0) sleepUntil(start + spread * static_cast<long>(i) / static_cast<long>(bundles.size()), stop);
        if (stop && stop()) return Delivery::Failed;
        for (;;) {
            const ssize_t n = ::send(socket_, bundles[i].data(), bundles[i].size(), MSG_NOSIGNAL);
            // A datagram goes whole or not at all, so there is no remainder to track.
            if (n >= 0) break;
            if (errno == EINTR) continue;
            // With the deadline past, a full socket still gets up to 10 ms to drain before the
            // bundle is given up.
            if ((errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) &&
                waitWritable(socket_, std::max(until, Steady::now() + std::chrono::milliseconds(10)), stop))
                continue;
            whole = false;  // refused by the receiving machine, or no room: the frame is not whole
            // Leaves only the retry loop; the bundles after this one are still sent.
            break;
        }
    }
    // A refusal reaches a connected UDP socket after the datagram that caused it, so Failed may
    // stem from an earlier frame.
    return whole ? Delivery::Sent : Delivery::Failed;
}

// UDP keeps no queue, so there is nothing to wait for. Over TCP the remainder is discarded if it
// cannot go out in time; after false the stream may end inside a bundle, so no further frame
// should follow on it.
bool OscSender::finish(Steady::time_point until, const std::function<bool()>& stop) {
    if (!address_.tcp) return true;
    const bool done = writeQueued(until, stop);
    queued_.clear();
    written_ = 0;
    return done;
}

}  // namespace quor
