// The studio's route table against its rules and its documentation: a call
// that changes something is never a GET (the guard asks such methods for a
// JSON body, which a foreign page cannot send unasked), and docs/studio.md
// lists exactly the table's calls.
#include "studio/server/Studio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "studio/server/AccessGuard.h"

namespace quor {
namespace {

// "PUT /api/patches/{NAME}" as the documentation writes it: "PUT /api/patches/NAME".
std::string documented(const StudioRoute& r) {
    std::string path = r.path;
    std::erase(path, '{');
    std::erase(path, '}');
    return r.method + " " + path;
}

std::string studioDoc() {
    std::ifstream in(QUOR_EXAMPLES_DIR "/../docs/studio.md");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The overview table's rows, "| `METHOD /api/...` | yes |", as "METHOD /api/... yes".
std::vector<std::string> tableRows(const std::string& doc) {
    std::vector<std::string> rows;
    std::istringstream lines(doc);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("| `")) continue;
        const auto end = line.find("` | ", 3);
        if (end == std::string::npos) continue;
        const std::string call = line.substr(3, end - 3);
        const auto space = call.find(' ');
        if (space == std::string::npos || call.compare(space + 1, 5, "/api/") != 0) continue;
        if (!std::all_of(call.begin(), call.begin() + static_cast<std::ptrdiff_t>(space), [](char c) { return c >= 'A' && c <= 'Z'; }))
            continue;
        const std::string rest = line.substr(end + 4);
        for (const char* answer : {"yes |", "no |"})
            if (rest.starts_with(answer)) rows.push_back(call + " " + std::string(answer).substr(0, std::string(answer).find(' ')));
    }
    return rows;
}

// Every "`METHOD /api...`" named in the text, up to a space, backtick or '?'.
std::vector<std::string> namedCalls(const std::string& doc) {
    std::vector<std::string> calls;
    for (auto at = doc.find('`'); at != std::string::npos; at = doc.find('`', at + 1)) {
        for (const char* method : {"GET", "HEAD", "PUT", "POST", "DELETE", "PATCH"}) {
            const std::string head = std::string(method) + " /api";
            if (doc.compare(at + 1, head.size(), head) != 0) continue;
            const auto end = doc.find_first_of(" `?", at + 1 + head.size());
            calls.push_back(doc.substr(at + 1, end - at - 1));
        }
    }
    return calls;
}

TEST(StudioRoutes, OnlyMethodsThatNeedJsonChangeState) {
    for (const StudioRoute& r : Studio::routes()) {
        EXPECT_EQ(r.changesState, changesState(r.method)) << documented(r);
        EXPECT_TRUE(isInterfacePath(r.path)) << documented(r);
    }
}

TEST(StudioRoutes, TheDocumentationListsEveryCallAndNoOther) {
    const std::string doc = studioDoc();
    ASSERT_FALSE(doc.empty());
    // The overview table: one row per call, in the table's order, with whether it changes state.
    const std::vector<std::string> rows = tableRows(doc);
    std::vector<std::string> expected;
    for (const StudioRoute& r : Studio::routes()) expected.push_back(documented(r) + (r.changesState ? " yes" : " no"));
    EXPECT_EQ(rows, expected);
    // Every call named anywhere in the text is one of the table's.
    std::set<std::string> known;
    for (const StudioRoute& r : Studio::routes()) known.insert(documented(r));
    for (const std::string& call : namedCalls(doc))
        EXPECT_TRUE(known.contains(call)) << call << " is documented but not served";
}

}  // namespace
}  // namespace quor
