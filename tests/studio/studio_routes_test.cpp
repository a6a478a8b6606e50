// The studio's route table against its rules and its documentation: a call
// that changes something is never a GET (the guard asks such methods for a
// JSON body, which a foreign page cannot send unasked), and docs/studio.md
// lists exactly the table's calls.
#include "studio/server/Studio.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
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
    std::vector<std::string> rows, expected;
    const std::regex row(R"(\n\| `([A-Z]+ /api/[^`]*)` \| (yes|no) \|)");
    for (auto it = std::sregex_iterator(doc.begin(), doc.end(), row); it != std::sregex_iterator(); ++it)
        rows.push_back((*it)[1].str() + " " + (*it)[2].str());
    for (const StudioRoute& r : Studio::routes()) expected.push_back(documented(r) + (r.changesState ? " yes" : " no"));
    EXPECT_EQ(rows, expected);
    // Every call named anywhere in the text is one of the table's.
    std::set<std::string> known;
    for (const StudioRoute& r : Studio::routes()) known.insert(documented(r));
    const std::regex named(R"(`((GET|HEAD|PUT|POST|DELETE|PATCH) /api[^ `?]*))");
    for (auto it = std::sregex_iterator(doc.begin(), doc.end(), named); it != std::sregex_iterator(); ++it)
        EXPECT_TRUE(known.contains((*it)[1].str())) << (*it)[1].str() << " is documented but not served";
}

}  // namespace
}  // namespace quor
