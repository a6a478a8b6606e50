// The keys of a dictionary whose member i stands under the decimal text of
// firstIndexKey() + i, for readers that want key texts without making key
// objects: extensionOf<quor::IndexKeysView>(dictionary).
//
// Answered by an OrderedDictionary made by initWithRows, until its content
// changes. Valid while the answering object lives and does not change. This
// interface is fixed; a change to it comes under a new name.
#pragma once

#include <cstdint>
#include <string_view>

namespace quor {

class IndexKeysView {
public:
    static constexpr std::string_view kExtensionName = "quor.index-keys.1";

    virtual std::uint64_t firstIndexKey() const noexcept = 0;

protected:
    IndexKeysView() = default;
    IndexKeysView(const IndexKeysView&) = default;
    IndexKeysView& operator=(const IndexKeysView&) = default;
    ~IndexKeysView() = default;
};

}  // namespace quor
