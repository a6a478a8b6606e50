// The studio's access guard on its own: the token, the Host and Origin
// rules, and JSON for every change.
#include "studio/server/AccessGuard.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace quor {
namespace {

// It has the 64 characters of a real token, and its lowercase letters let a case-changed copy
// serve as a wrong token.
const std::string kToken(64, 'a');
const std::string kBearer = "Bearer " + kToken;

// A guard for a studio listening on address, port 5000.
std::unique_ptr<AccessGuard> guardOn(const std::string& address) {
    // The port is set apart from the address, and until setPort runs the guard refuses every
    // request tried here, as the unbound guard in the Host test shows.
    auto guard = std::make_unique<AccessGuard>(address, kToken);
    guard->setPort(5000);
    return guard;
}

RequestFacts get(std::string_view path, std::string_view authorization = {}, std::string_view query = {}) {
    RequestFacts r;
    r.method = "GET";
    r.path = path;
    r.host = "127.0.0.1:5000";
    r.authorization = authorization;
    r.query = query;
    return r;
}

// The guard answers only with a refusal or nothing; 200 stands here for "let through", as no
// handler runs.
int statusOf(const AccessGuard& guard, const RequestFacts& r) {
    const auto refusal = guard.refusal(r);
    return refusal ? refusal->status : 200;
}

TEST(AccessGuard, OnlyTheWholeTokenOpensTheInterface) {
    const auto owned = guardOn("127.0.0.1");
    const AccessGuard& guard = *owned;
    const std::string bearer = "Bearer " + kToken, query = "token=" + kToken;
    // One character short (63) and one too many (65): a comparison that stopped at the shorter of
    // the two strings would let one of them in.
    const std::string prefix = kToken.substr(0, 63), longer = kToken + "a";
    struct Case {
        std::string authorization, query;
        int status;
    } cases[] = {
        {bearer, "", 200},
        {"bearer " + kToken, "", 200},  // the scheme's case does not matter
        {"", query, 200},
        {"", "x=1&" + query, 200},
        {"Bearer " + prefix, "", 403},
        {"", "token=" + prefix, 403},
        {"Bearer " + longer, "", 403},
        {"", "token=" + longer, 403},
        {"Bearer " + std::string(64, 'A'), "", 403},
        {"Bearer ", "", 403},
        {"Bearer", "", 403},
        {"", "token=", 403},
        {"", "token", 403},
        {kToken, "", 403},  // no scheme
        {"Basic " + kToken, "", 403},
        {"", "", 403},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(statusOf(guard, get("/api/composition", c.authorization, c.query)), c.status)
            << "Authorization: " << c.authorization << ", query: " << c.query;
    }
    // The page's own files hold no secret; everything under /api/ needs the token.
    for (std::string_view path : {"/", "/index.html", "/api.js", "/apidoc", "/vendor/three/three.module.js"})
        EXPECT_EQ(statusOf(guard, get(path)), 200) << path;
    // "/api" is protected with and without its slash, while "/apidoc" above passes: the rule looks
    // at the whole first segment, not at the first four letters.
    for (std::string_view path : {"/api", "/api/", "/api/stream", "/api/state"})
        EXPECT_EQ(statusOf(guard, get(path)), 403) << path;
}

TEST(AccessGuard, HostAndOriginNameTheStudio) {
    struct Case {
        const char* listen;
        const char* host;
        bool allowed;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1:5000", true},
        {"127.0.0.1", "localhost:5000", false},  // may resolve to [::1], where another user may listen
        {"127.0.0.1", "LocalHost:5000", false},
        {"0.0.0.0", "localhost:5000", false},
        {"127.0.0.1", "10.9.8.7:5000", false},
        {"127.0.0.1", "127.0.0.2:5000", false},
        {"127.0.0.1", "0.0.0.0:5000", false},
        {"127.0.0.1", "127.0.0.1:5001", false},
        {"127.0.0.1", "127.0.0.1:05000x", false},
        {"127.0.0.1", "127.0.0.1", false},
        {"127.0.0.1", "evil.example:5000", false},
        {"127.0.0.1", "127.0.0.1.evil.example:5000", false},
        {"127.0.0.1", "[::1]:5000", false},
        {"127.0.0.1", "", false},
        {"0.0.0.0", "10.9.8.7:5000", true},
        {"0.0.0.0", "192.168.1.20:5000", true},
        {"0.0.0.0", "127.0.0.1:5000", true},
        {"0.0.0.0", "10.9.8.7:5001", false},
        {"0.0.0.0", "10.9.8:5000", false},
        {"0.0.0.0", "evil.example:5000", false},
        {"10.9.8.7", "10.9.8.7:5000", true},
        {"10.9.8.7", "10.9.8.6:5000", false},
    };
    // Each row is checked three ways: the Host rule, the Origin rule for the same authority, and
    // the whole refusal. The last shows that refusal really consults the Host rule, even for "/",
    // which needs no token.
    for (const Case& c : cases) {
        const auto owned = guardOn(c.listen);
        const AccessGuard& guard = *owned;
        EXPECT_EQ(guard.hostAllowed(c.host), c.allowed) << c.listen << " asked as " << c.host;
        EXPECT_EQ(guard.originAllowed(std::string("http://") + c.host), c.allowed) << c.listen << ", " << c.host;
        // The token is right, so a 403 here can only come from the Host.
        RequestFacts r = get("/", kBearer);
        r.host = c.host;
        EXPECT_EQ(statusOf(guard, r), c.allowed ? 200 : 403) << c.listen << ", " << c.host;
    }
    const auto owned = guardOn("127.0.0.1");
    const AccessGuard& guard = *owned;
    // Host and token are right, so the Origin alone decides. It must match as a whole: another
    // scheme, the opaque "null", a trailing slash and a missing scheme are all refused.
    for (std::string_view origin : {"https://127.0.0.1:5000", "null", "http://127.0.0.1:5000/", "127.0.0.1:5000"}) {
        RequestFacts r = get("/api/state", kBearer);
        r.origin = origin;
        EXPECT_EQ(statusOf(guard, r), 403) << origin;
    }
    AccessGuard unbound("127.0.0.1", kToken);  // not yet listening: nothing passes
    EXPECT_EQ(statusOf(unbound, get("/", kBearer)), 403);
}

// The media type is compared without regard to case or surrounding blanks, and parameters after
// ';' are ignored. It must still match whole: "application/jsonx" only begins like JSON and gets
// 415. GET and HEAD are not asked for a type.
TEST(AccessGuard, ChangesMustSendJson) {
    const auto owned = guardOn("127.0.0.1");
    const AccessGuard& guard = *owned;
    struct Case {
        const char* method;
        const char* contentType;
        int status;
    } cases[] = {
        {"PUT", "application/json", 200},
        {"POST", "application/json; charset=utf-8", 200},
        {"DELETE", " Application/JSON ", 200},
        {"PATCH", "application/json", 200},
        {"PUT", "", 415},
        {"POST", "text/plain", 415},
        {"POST", "application/x-www-form-urlencoded", 415},
        {"POST", "multipart/form-data; boundary=x", 415},
        {"DELETE", "application/jsonx", 415},
        {"PUT", "application/json-patch+json", 415},
        {"GET", "", 200},
        {"HEAD", "text/plain", 200},
    };
    for (const Case& c : cases) {
        RequestFacts r = get("/api/inputs/noise/Seed", kBearer);
        r.method = c.method;
        r.contentType = c.contentType;
        EXPECT_EQ(statusOf(guard, r), c.status) << c.method << " " << c.contentType;
    }
    // Without the token the answer is 403, whatever the body.
    RequestFacts r = get("/api/save");
    // The content type is empty too, which would give 415 with a token. Getting 403 shows that the
    // token is checked first.
    r.method = "POST";
    EXPECT_EQ(statusOf(guard, r), 403);
}

// 64 hex digits can hold 32 bytes, so two equal tokens in a row would mean a broken generator, not
// chance. The digits must be lowercase, since tokens are compared with regard to case.
TEST(AccessGuard, TokensAreRandomHex) {
    const std::string a = AccessGuard::randomToken(), b = AccessGuard::randomToken();
    EXPECT_EQ(a.size(), 64u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace quor
