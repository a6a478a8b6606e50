// Which connections go when a client holds more than its share: the newest
// beyond the share, of that client only.
#include "studio/server/ConnectionShare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace quor {
namespace {

TEST(ConnectionShare, OnlyTheNewestBeyondAClientsShareGo) {
    const std::string flood = "0100007F user 65534", page = "0100007F user 0", far = "0A090807";
    struct Case {
        std::vector<HeldConnection> held;
        std::size_t share;
        std::vector<int> closed;
    } cases[] = {
        {{}, 2, {}},
        {{{5, page}, {6, page}}, 2, {}},  // at its share: nothing goes
        {{{9, flood}, {5, flood}, {7, flood}, {6, page}}, 2, {9}},
        {{{5, flood}, {6, flood}, {7, flood}, {8, flood}, {10, page}, {11, page}, {12, page}}, 2, {7, 8, 12}},
        {{{5, flood}, {6, far}, {7, flood}, {8, far}, {9, far}}, 1, {7, 8, 9}},
        {{{5, flood}, {6, flood}}, 0, {5, 6}},
    };
    for (const Case& c : cases) {
        std::vector<int> closed = beyondShare(c.held, c.share);
        std::sort(closed.begin(), closed.end());
        EXPECT_EQ(closed, c.closed) << c.held.size() << " held, share " << c.share;
    }
}

}  // namespace
}  // namespace quor
