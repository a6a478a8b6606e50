// The platform's concrete immutable array, made by NSArray's named
// constructors. It remembers what has been worked out about its members
// (distinct and immutable, in natural order), so that the many small
// dictionaries made with one key array check it once.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/NSArray.h"

namespace quor::detail {

class StoredArray final : public NSArray {
public:
    StoredArray() noexcept = default;
    explicit StoredArray(std::vector<Ref<NSObject>> objects) : NSArray(std::move(objects)) {}

    enum class Known : std::uint8_t { unknown, yes, no };
    // Facts about the members, unknown until first worked out.
    struct Facts {
        Known distinctImmutable = Known::unknown;
        Known naturalOrder = Known::unknown;
    };

    static constexpr std::string_view kFactsExtension = "quor.platform.array-facts";
    // The facts of an array made by the platform, or null for any other.
    static Facts* factsOf(const NSArray* array) noexcept {
        return static_cast<Facts*>(const_cast<void*>(array->extension(kFactsExtension)));
    }

    const void* extension(std::string_view name) const noexcept override {
        return name == kFactsExtension ? &facts_ : nullptr;
    }

private:
    mutable Facts facts_;
};

}  // namespace quor::detail
