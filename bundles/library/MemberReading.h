// How the library's structure patches read the members of an input
// structure, and publish members, as the structure math patches do.
//
// A number member is an NSNumber, or an NSString whose whole text (surrounding
// whitespace aside) is a decimal number, "inf" or "nan". A point member is a
// sequence (NSArray) of at least three such numbers, read as X, Y and Z; its
// elements after the third are ignored. A point published by the noise patch
// arrives as such a sequence, its keys X, Y, Z gone.
//
// A member of another shape raises NSInvalidArgumentException with a reason
// that names the patch, the port, the member index (and element position),
// what was expected and what was found:
//   "Transform: Structure member 4: expected a sequence of at least 3 numbers, got the number 2"
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/NSArray.h"
#include "platform/NSDictionary.h"
#include "platform/NumberRowsView.h"

namespace quor::library {

// One member as read: a number (in x; y and z are 0) or a point.
struct Member {
    double x = 0, y = 0, z = 0;
    bool point = false;
};

// The number a text stands for, or nothing when it is not wholly a number.
std::optional<double> numberFromText(std::string_view text);

// The rows of numbers a structure answers, or null.
inline const NumberRowsView* rowsOf(const NSArray* structure) noexcept {
    return extensionOf<NumberRowsView>(structure);
}
// True when rows hold point members of at least three numbers each, for
// every member of a structure of count members.
bool arePointRows(const NumberRowsView* rows, std::size_t count) noexcept;

class MemberReader {
public:
    // Both names are display names and must outlive the reader.
    constexpr MemberReader(const char* patch, const char* port) noexcept : patch_(patch), port_(port) {}

    // Member index as a number or a point.
    Member member(const NSArray* structure, const NumberRowsView* rows, std::size_t index) const;
    // Member index as a point.
    Member point(const NSArray* structure, const NumberRowsView* rows, std::size_t index) const;

private:
    const char* patch_;
    const char* port_;
};

// A structure of the members given, under the keys "0", "1", ... in order:
// a number member as an NSNumber, a point as {X, Y, Z}.
Ref<NSDictionary> structureOf(const std::vector<Member>& members);

// The point keys "X", "Y", "Z", for rows of points.
Ref<NSArray> pointKeys();

}  // namespace quor::library
