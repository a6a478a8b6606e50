// The members of a JSON object by key, found in constant time. Json keeps
// its members in order and finds a key by walking them, so looking up each
// patch of a composition in its "patches" (or its place in the editor's
// "places") walks them all once a patch: seconds for a graph of thousands.
// An index made once makes that walk linear.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "host/core/JsonInput.h"

namespace quor {

class JsonMembers {
public:
    JsonMembers() = default;
    // Members of object (none unless it is an object), which must outlive this.
    explicit JsonMembers(const Json& object) {
        if (!object.is_object()) return;
        index_.reserve(object.size());
        for (const auto& item : object.items()) index_.emplace(item.key(), &item.value());
    }
    // The member under key, or null.
    const Json* find(std::string_view key) const {
        const auto found = index_.find(key);
        return found == index_.end() ? nullptr : found->second;
    }
    bool contains(std::string_view key) const { return index_.contains(key); }
    std::size_t size() const { return index_.size(); }

private:
    std::unordered_map<std::string_view, const Json*> index_;
};

// Appends key: value to object, a key that object does not hold yet (the
// caller knows), without the walk that Json's own insertion makes to look.
inline void appendMember(Json& object, std::string key, Json value) {
    auto& members = object.get_ref<Json::object_t&>();
    members.Container::emplace_back(std::move(key), std::move(value));
}

}  // namespace quor
