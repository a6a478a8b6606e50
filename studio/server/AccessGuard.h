// Who may talk to the studio: requests that name the studio itself as their
// Host (and Origin, when they send one) and, for the interface under /api/,
// carry the session's token.
//
// The token is 256 random bits from the kernel, written as hex. A request
// shows it as a "token" query parameter or an "Authorization: Bearer"
// header; never as a cookie, since a browser sends a host's cookies to every
// port of it. The page's own files hold no secret and need no token. Host
// must be the listening address, with the port (not localhost, which a
// browser may resolve to [::1], another server's address): a browser led to
// the studio through another name (DNS rebinding) sends that name and is
// refused. An Origin, when sent, must be http:// and such a host. A request
// that changes state (POST, PUT, DELETE, PATCH) must declare a JSON body,
// which a foreign page cannot send without the browser asking first.
// Comparisons of the token take the same time whatever the candidate holds.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

namespace quor {

struct RequestFacts {
    std::string_view method;         // "GET", "PUT", ...
    std::string_view path;           // the URL path, decoded
    std::string_view host;           // the Host header
    std::string_view origin;         // the Origin header, empty when absent
    std::string_view authorization;  // the Authorization header
    std::string_view contentType;    // the Content-Type header
    std::string_view query;          // the query string, without '?'
};

// Why a request is refused: the HTTP status (403, 415) and a message.
struct Refusal {
    int status;
    std::string message;
};

class AccessGuard {
public:
    // listenAddress is the IPv4 address the server binds ("0.0.0.0": any).
    AccessGuard(std::string listenAddress, std::string token);

    // 64 hex digits from getrandom; raises std::runtime_error when the
    // kernel gives no randomness.
    static std::string randomToken();

    // Known once the server listens; until then every request is refused.
    void setPort(int port) noexcept { port_.store(port); }
    int port() const noexcept { return port_.load(); }
    const std::string& token() const noexcept { return token_; }
    bool tokenMatches(std::string_view candidate) const noexcept;
    bool hostAllowed(std::string_view host) const;
    bool originAllowed(std::string_view origin) const;

    // Why the request is refused, or nullopt when it may proceed.
    std::optional<Refusal> refusal(const RequestFacts& request) const;

private:
    std::string listenAddress_;
    std::string token_;
    std::atomic<int> port_{0};
};

// True for "/api" and every path under "/api/": the interface, which needs the token.
bool isInterfacePath(std::string_view decodedPath);
// True for "application/json", with any parameters ("; charset=utf-8").
bool isJsonContentType(std::string_view contentType);
// True for the methods that change state: POST, PUT, DELETE and PATCH.
bool changesState(std::string_view method);

// The value of a query parameter (not URL-decoded), or nullopt.
std::optional<std::string_view> queryParameter(std::string_view query, std::string_view name);
// "%41b+c" -> "Ab c" when form is true (query strings), "Ab+c" otherwise.
// Answers nullopt for a malformed escape or a NUL byte.
std::optional<std::string> urlDecode(std::string_view text, bool form);

}  // namespace quor
