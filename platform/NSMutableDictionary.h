// The mutable dictionary of the dictionary class cluster: it adds the
// primitives setObjectForKey and removeObjectForKey to NSDictionary's. The
// named constructors make the platform's hash-ordered dictionary.
#pragma once

#include <cstddef>

#include "platform/NSDictionary.h"

class QUOR_PLATFORM_API NSMutableDictionary : public NSDictionary {
public:
    static constexpr std::uint8_t kClassBit = kMutableDictionaryBit;
    using ClassBitOwner = NSMutableDictionary;

    NSMutableDictionary() noexcept { addClassBit(kMutableDictionaryBit); }
    // Out of line, so that the class's vtable lives in the platform library.
    ~NSMutableDictionary() override;

    static Ref<NSMutableDictionary> dictionary();
    static Ref<NSMutableDictionary> dictionaryWithCapacity(std::size_t capacity);
    static Ref<NSMutableDictionary> initWithCapacity(std::size_t capacity) { return dictionaryWithCapacity(capacity); }

    // Primitives. setObjectForKey replaces any value under an equal key and
    // raises NSInvalidArgumentException for a null value or key.
    virtual void setObjectForKey(Ref<NSObject> object, Ref<NSObject> key) = 0;
    virtual void removeObjectForKey(const NSObject* key) = 0;

    void addEntriesFromDictionary(const NSDictionary* other);
    void removeAllObjects();
};
