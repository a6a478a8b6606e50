// Removal from a large plain dictionary, against a std::map holding what it
// should contain: after every round of removals and stores, each remaining
// key is found with its value, each removed one is not, and a walk over the
// keys visits exactly the remaining ones.
#include "platform/NSDictionary.h"
#include "platform/NSNumber.h"
#include "platform/NSString.h"

#include <gtest/gtest.h>

#include "tests/support/ObjectCountTest.h"

#include <functional>
#include <map>
#include <set>
#include <string>

namespace {

class DictionaryRemoval : public quor::test::ObjectCountTest {};

struct KeyKind {
    const char* name;
    std::function<Ref<NSObject>(int)> key;
    std::function<std::string(int)> text;
};

void expectSameContent(const NSDictionary& d, const std::map<std::string, int>& oracle, int round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(d.count(), oracle.size());
    std::set<std::string> walked;
    for (NSObject* key : d) EXPECT_TRUE(walked.insert(quor::keyText(key)).second) << "visited twice";
    std::set<std::string> expected;
    for (const auto& entry : oracle) expected.insert(entry.first);
    EXPECT_EQ(walked, expected);
}

TEST_F(DictionaryRemoval, EveryRemainingKeyIsFoundAndNoRemovedOne) {
    const KeyKind kinds[] = {
        {"text keys", [](int i) -> Ref<NSObject> { return NSString::stringWithFormat("key-%i", i); },
         [](int i) { return "key-" + std::to_string(i); }},
        // Index keys "0", "1", ... stored in order, then removed out of order.
        {"index keys", [](int i) -> Ref<NSObject> { return NSString::stringWithFormat("%i", i); },
         [](int i) { return std::to_string(i); }},
        {"number keys", [](int i) -> Ref<NSObject> { return NSNumber::numberWithDouble(i); },
         [](int i) { return std::to_string(i); }},
    };
    // Which keys each round removes, then which it stores again.
    const std::function<bool(int)> removals[] = {
        [](int i) { return i % 3 == 1; },
        [](int i) { return i % 1000 >= 300 && i % 1000 < 600; },
        [](int i) { return i % 7 != 0; },
        [](int) { return true; },
    };
    const std::function<bool(int)> restores[] = {
        [](int i) { return i % 9 == 1; },
        [](int i) { return i % 2 == 0; },
        [](int i) { return i % 5 == 0; },
        [](int i) { return i % 11 == 3; },
    };
    // Table sizes from a few slots to thousands, so that runs of entries
    // also wrap around the table's end.
    for (const int size : {45, 700, 4000})
        for (const KeyKind& kind : kinds) {
            SCOPED_TRACE(std::string(kind.name) + ", " + std::to_string(size) + " keys");
            Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
            std::map<std::string, int> oracle;
            for (int i = 0; i < size; ++i) {
                d->setObjectForKey(NSNumber::numberWithDouble(i), kind.key(i));
                oracle[kind.text(i)] = i;
            }
            for (int round = 0; round < 4; ++round) {
                for (int i = 0; i < size; ++i) {
                    if (!removals[round](i)) continue;
                    d->removeObjectForKey(kind.key(i).get());
                    oracle.erase(kind.text(i));
                }
                for (int i = 0; i < size; ++i) {
                    if (!restores[round](i)) continue;
                    const int value = (round + 1) * size + i;
                    d->setObjectForKey(NSNumber::numberWithDouble(value), kind.key(i));
                    oracle[kind.text(i)] = value;
                }
                for (int i = 0; i < size; ++i) {
                    const auto* value = as<NSNumber>(d->objectForKey(kind.key(i).get()));
                    const auto it = oracle.find(kind.text(i));
                    if (it == oracle.end()) {
                        EXPECT_EQ(value, nullptr) << "removed key " << i << " is still found";
                    } else if (value == nullptr) {
                        ADD_FAILURE() << "round " << round << ": key " << i << " is lost";
                    } else {
                        EXPECT_EQ(value->doubleValue(), it->second) << "key " << i;
                    }
                }
                expectSameContent(*d, oracle, round);
                if (HasFailure()) return;
            }
        }
}

}  // namespace
