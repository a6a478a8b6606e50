/*
 * Stores up to eight values inline beside a key array it shares rather than copies. A value's
 * index is its key's index in that array, so a lookup finds the key's position and reads the same
 * slot. The factory picks the slot count from the number of keys.
 */
#include "platform/detail/SmallDictionary.h"

#include "platform/detail/SharedKeys.h"

namespace quor::detail {

namespace {

// N is the capacity, not the count: 5 keys use the 8-slot form and leave three slots null.
template <std::size_t N>
class SmallDictionary final : public NSDictionary {
public:
    // count_ reads keys_, not the parameter, which has been moved from by then; this relies on
    // keys_ being declared first.
    SmallDictionary(const NSArray* objects, Ref<NSArray> keys) : keys_(std::move(keys)), count_(keys_->count()) {
        for (std::size_t i = 0; i < count_; ++i) values_[i] = Ref<NSObject>::retain(objects->objectAtIndex(i));
    }
    std::size_t count() const noexcept override { return count_; }
    NSObject* objectForKey(const NSObject* key) const override {
        if (key == nullptr) return nullptr;
        const std::size_t i = positionOf(keys_.get(), count_, key);
        // The returned pointer is borrowed from this dictionary.
        return i < count_ ? values_[i].get() : nullptr;
    }
    Ref<NSEnumerator> keyEnumerator() const override { return keys_->objectEnumerator(); }
    bool isHashOrdered() const noexcept override { return true; }
    const void* extension(std::string_view name) const noexcept override {
        return name == kSharedKeysExtension ? keys_.get() : nullptr;
    }

private:
    Ref<NSArray> keys_;
    std::size_t count_;
    Ref<NSObject> values_[N];
};

}  // namespace

Ref<NSDictionary> makeSmallDictionary(const NSArray* objects, Ref<NSArray> keys) {
    switch (keys->count()) {
        case 1:
            return make<SmallDictionary<1>>(objects, std::move(keys));
        case 2:
            return make<SmallDictionary<2>>(objects, std::move(keys));
        case 3:
            return make<SmallDictionary<3>>(objects, std::move(keys));
        case 4:
            return make<SmallDictionary<4>>(objects, std::move(keys));
        default:
            return make<SmallDictionary<8>>(objects, std::move(keys));
    }
}

}  // namespace quor::detail
