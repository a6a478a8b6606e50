// The platform's concrete dictionary, made by the NSDictionary and
// NSMutableDictionary named constructors: its keys come out in hash order.
// While its keys are the index keys of a structure stored in order ("0",
// "1", ... or "1", "2", ...) it keeps them in a plain vector and finds them by
// their number; any other key, or a removal other than of the last index,
// moves everything into the hash table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/NSMutableDictionary.h"
#include "platform/detail/HashTable.h"

namespace quor::detail {

class HashDictionary final : public NSMutableDictionary {
public:
    explicit HashDictionary(std::size_t capacity);

    std::size_t count() const noexcept override { return isDense_ ? dense_.size() : table_.count(); }
    NSObject* objectForKey(const NSObject* key) const override;
    Ref<NSEnumerator> keyEnumerator() const override;
    void setObjectForKey(Ref<NSObject> object, Ref<NSObject> key) override;
    void removeObjectForKey(const NSObject* key) override;

    const unsigned long* mutationsPointer() const noexcept override { return &mutations_; }
    bool isHashOrdered() const noexcept override { return true; }

private:
    struct Entry {
        Ref<NSObject> key;
        Ref<NSObject> value;
    };

    const Entry* denseEntry(const NSObject* key) const noexcept;
    void becomeHashed();

    std::size_t capacity_;
    bool isDense_ = true;
    std::uint32_t base_ = 0;
    std::vector<Entry> dense_;
    HashTable table_{0};
    unsigned long mutations_ = 0;
};

}  // namespace quor::detail
