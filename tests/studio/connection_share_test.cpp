// Which connections go when a client holds more than its share: the oldest
// beyond the share, of that client only.
#include "studio/server/ConnectionShare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace quor {
namespace {

TEST(ConnectionShare, OnlyTheOldestBeyondAClientsShareGo) {
    const std::string flood = "127.0.0.1 user 65534", page = "127.0.0.1 user 0", far = "10.9.8.7";
    struct Case {
        std::vector<HeldConnection> held;  // descriptor, client, round first seen
        std::size_t share;
        std::vector<int> closed;
    } cases[] = {
        {{}, 2, {}},
        {{{5, page, 1}, {6, page, 1}}, 2, {}},  // at its share: nothing goes
        {{{9, flood, 1}, {5, flood, 3}, {7, flood, 2}, {6, page, 1}}, 2, {9}},
        // A new call of a client that holds many: the oldest go, whatever their descriptors.
        {{{5, page, 4}, {6, page, 1}, {7, page, 2}, {8, page, 3}}, 2, {6, 7}},
        {{{5, flood, 1}, {6, flood, 1}, {7, flood, 2}, {8, flood, 2}, {10, page, 1}, {11, page, 1}, {12, page, 2}},
         3,
         {5}},
        {{{5, flood, 2}, {6, far, 1}, {7, flood, 1}, {8, far, 2}, {9, far, 3}}, 1, {6, 7, 8}},
        {{{5, flood, 1}, {6, flood, 1}}, 0, {5, 6}},
    };
    for (const Case& c : cases) {
        std::vector<int> closed = beyondShare(c.held, c.share);
        std::sort(closed.begin(), closed.end());
        EXPECT_EQ(closed, c.closed) << c.held.size() << " held, share " << c.share;
    }
}

}  // namespace
}  // namespace quor
