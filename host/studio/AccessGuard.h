// Who may talk to the studio: requests that carry the session's token and
// name the studio itself as their Host (and Origin, when they send one).
//
// The token is 256 random bits from the kernel, written as hex. A request
// shows it as a "token" query parameter, an "Authorization: Bearer" header or
// the session cookie. Host must be the listening address or localhost, with
// the port: a browser led to the studio through another name (DNS
// rebinding) sends that name and is refused. An Origin, when sent, must be
// http:// and such a host. Comparisons of the token take the same time
// whatever the candidate holds.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

namespace quor {

struct RequestFacts {
    std::string_view host;           // the Host header
    std::string_view origin;         // the Origin header, empty when absent
    std::string_view authorization;  // the Authorization header
    std::string_view cookie;         // the Cookie header
    std::string_view query;          // the query string, without '?'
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
    // The cookie's name; it carries the port, since cookies are shared by
    // every port of a host.
    std::string cookieName() const;
    // The Set-Cookie header value that lets the page's later requests in.
    std::string sessionCookie() const;

    bool tokenMatches(std::string_view candidate) const noexcept;
    bool hostAllowed(std::string_view host) const;
    bool originAllowed(std::string_view origin) const;

    // Why the request is refused, or nullopt when it may proceed.
    std::optional<std::string> refusal(const RequestFacts& request) const;
    // Whether the request showed the token in its query or header (and so
    // should be given the cookie).
    bool tokenInQueryOrHeader(const RequestFacts& request) const;

private:
    std::string listenAddress_;
    std::string token_;
    std::atomic<int> port_{0};
};

// The value of a query parameter (not URL-decoded), or nullopt.
std::optional<std::string_view> queryParameter(std::string_view query, std::string_view name);
// "%41b+c" -> "Ab c" when form is true (query strings), "Ab+c" otherwise.
// Answers nullopt for a malformed escape or a NUL byte.
std::optional<std::string> urlDecode(std::string_view text, bool form);

}  // namespace quor
