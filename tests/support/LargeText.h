// Large texts for hostile inputs: deep nesting, long values, many members.
#pragma once

#include <cstddef>
#include <string>

namespace quor::test {

// s, n times over.
inline std::string repeated(const std::string& s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// A JSON array of n copies of member.
inline std::string members(std::size_t n, const std::string& member) {
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + member;
    return out + "]";
}

}  // namespace quor::test
