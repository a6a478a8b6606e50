/*
 * Decides whether a request to the studio may proceed, and with what status and message it is
 * turned away. refusal runs the checks in a fixed order (Host, Origin, token, content type) and
 * the first one that fails gives the answer. The Host and Origin checks share hostAllowed, which
 * compares with the listening address and with the port that setPort stores once the server
 * listens. The free functions at the end are stateless string parsing, and the views they return
 * point into their argument.
 */
#include "studio/server/AccessGuard.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <stdexcept>

namespace quor {

namespace {

// Folds the ASCII letters alone and ignores the locale; other bytes must be equal.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool isIpv4(std::string_view text) {
    if (text.empty() || text.size() > 15) return false;
    in_addr address{};
    return ::inet_pton(AF_INET, std::string(text).c_str(), &address) == 1;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The header is trimmed first, so "Bearer " with nothing behind it shrinks to six characters and
// fails the length test. A token that is returned is therefore not empty.
std::optional<std::string_view> bearerToken(std::string_view header) {
    header = trim(header);
    constexpr std::string_view kScheme = "Bearer ";
    if (header.size() <= kScheme.size() || !equalsIgnoringCase(header.substr(0, kScheme.size()), kScheme))
        return std::nullopt;
    return trim(header.substr(kScheme.size()));
}

}  // namespace

AccessGuard::AccessGuard(std::string listenAddress, std::string token)
    : listenAddress_(std::move(listenAddress)), token_(std::move(token)) {}

std::string AccessGuard::randomToken() {
    unsigned char bytes[32];
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked for, so the loop continues behind those already
    // filled.
    while (filled < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n < 0) {
            // A signal interrupted the call before any byte was delivered; asking again is enough.
            if (errno == EINTR) continue;
            throw std::runtime_error("the kernel gives no random bytes for the studio's token");
        }
        filled += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        // The high half comes first: the byte 0xa7 becomes "a7".
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    return token;
}

bool AccessGuard::tokenMatches(std::string_view candidate) const noexcept {
    // Every byte is looked at whatever differs, so the time tells nothing.
    std::uint8_t difference = candidate.size() == token_.size() ? 0 : 1;
    // The loop runs over the session's token, not the candidate. A longer candidate that begins
    // with the token still fails, because the unequal length has already set difference.
    for (std::size_t i = 0; i < token_.size(); ++i) {
        const char c = i < candidate.size() ? candidate[i] : '\0';
        difference |= static_cast<std::uint8_t>(c ^ token_[i]);
    }
    return difference == 0;
}

bool AccessGuard::hostAllowed(std::string_view host) const {
    // Read once, so that the test for a known port and the comparison below use the same value.
    const int port = port_.load();
    if (port <= 0) return false;
    const std::size_t colon = host.rfind(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view name = host.substr(0, colon), portText = host.substr(colon + 1);
    int given = 0;
    auto r = std::from_chars(portText.data(), portText.data() + portText.size(), given);
    // The whole text behind the last colon must be the number: "8080x" and an empty port are
    // refused.
    if (r.ec != std::errc() || r.ptr != portText.data() + portText.size() || given != port) return false;
    // "localhost" is not this studio's name: a browser may resolve it to ::1,
    // where another user's server can listen on the same port.
    if (name == listenAddress_) return true;
    // Listening on every address: any address literal names this machine, and
    // a literal cannot be rebound to it by a foreign name server.
    return listenAddress_ == "0.0.0.0" && isIpv4(name);
}

bool AccessGuard::originAllowed(std::string_view origin) const {
    constexpr std::string_view kScheme = "http://";
    if (!origin.starts_with(kScheme)) return false;
    return hostAllowed(origin.substr(kScheme.size()));
}

std::optional<Refusal> AccessGuard::refusal(const RequestFacts& request) const {
    if (!hostAllowed(request.host)) {
        // Without a colon rfind answers npos and the name is the whole header, so a bare
        // "localhost" gets this more helpful message too.
        const std::string_view name = request.host.substr(0, request.host.rfind(':'));
        if (equalsIgnoringCase(name, "localhost"))
            return Refusal{403, "the studio is not served as localhost, which may lead to another server on [::1]; "
                                "open the address the studio printed, http://" + (listenAddress_ == "0.0.0.0" ? std::string("127.0.0.1") : listenAddress_) +
                                    ":" + std::to_string(port_.load()) + "/"};
        // At most 100 characters of the header are repeated in the message.
        return Refusal{403, "the Host header \"" + std::string(request.host.substr(0, 100)) +
                                "\" does not name this studio"};
    }
    if (!request.origin.empty() && !originAllowed(request.origin))
        return Refusal{403, "requests from \"" + std::string(request.origin.substr(0, 100)) + "\" are not accepted"};
    // The page's own files are public; the interface is not.
    if (isInterfacePath(request.path)) {
        // One matching token is enough: a wrong query parameter does not spoil a correct header.
        // The parameter is compared undecoded, which suits randomToken's hex digits, as they need
        // no escapes.
        const auto q = queryParameter(request.query, "token");
        const auto b = bearerToken(request.authorization);
        if (!(q && tokenMatches(*q)) && !(b && tokenMatches(*b)))
            return Refusal{403, "the studio's token is missing or wrong: open the URL the studio printed"};
    }
    // This holds for every path, not just the interface.
    if (changesState(request.method) && !isJsonContentType(request.contentType))
        return Refusal{415, "a request that changes something sends JSON, with Content-Type: application/json"};
    return std::nullopt;
}

bool isInterfacePath(std::string_view path) { return path == "/api" || path.starts_with("/api/"); }

bool isJsonContentType(std::string_view contentType) {
    return equalsIgnoringCase(trim(contentType.substr(0, contentType.find(';'))), "application/json");
}

bool changesState(std::string_view method) {
    return method == "POST" || method == "PUT" || method == "DELETE" || method == "PATCH";
}

// The first parameter of that name wins. "token=x=y" gives "x=y", since the first '=' splits, and
// a bare "token" gives an empty value rather than nullopt.
std::optional<std::string_view> queryParameter(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const std::size_t end = query.find('&');
        const std::string_view item = query.substr(0, end);
        query = end == std::string_view::npos ? std::string_view{} : query.substr(end + 1);
        const std::size_t eq = item.find('=');
        if (item.substr(0, eq) == name) return eq == std::string_view::npos ? std::string_view{} : item.substr(eq + 1);
    }
    return std::nullopt;
}

std::optional<std::string> urlDecode(std::string_view text, bool form) {
    std::string out;
    out.reserve(text.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Two digits must follow: "%41" passes and gives 4 * 16 + 1 = 65, 'A'; "%4" at the end
            // is malformed.
            if (i + 2 >= text.size()) return std::nullopt;
            const int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        } else if (c == '+' && form) {
            c = ' ';
        }
        // Tested after decoding, so it catches "%00" as well as a raw NUL.
        if (c == '\0') return std::nullopt;
        out += c;
    }
    return out;
}

}  // namespace quor
