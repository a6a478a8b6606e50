// Reads the members of one input structure of a structure math patch, and
// raises a clear error for a member of the wrong shape.
//
// A member read as a number may be an NSNumber, or an NSString whose whole
// text (surrounding whitespace aside) is a decimal number, "inf" or "nan".
// A member read as a point must be a sequence (NSArray) of at least three
// such numbers; elements after the third are ignored.
//
// Errors are NSInvalidArgumentException with a reason that names the patch,
// the port, the member index (and element position), what was expected and
// what was found:
//   "_Quor_MATH_3DStructure: Structure_B member 4: expected a sequence of at
//    least 3 numbers, got a sequence of 2"
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/NSArray.h"
#include "platform/NSObject.h"
#include "platform/NumberRowsView.h"

namespace quor::math {

// The member count of a structure as a 32-bit signed integer: the low 32 bits
// of count, so a count of 2^31 or more wraps as the patches require.
std::int32_t memberCount(const NSArray* structure) noexcept;

// The number a text stands for, or nothing when it is not wholly a number.
std::optional<double> numberFromText(std::string_view text);

// The rows of numbers a structure answers, or null.
inline const NumberRowsView* rowsOf(const NSArray* structure) noexcept {
    return extensionOf<NumberRowsView>(structure);
}

// Stores the first count numbers of member index of structure, whose rows
// (rowsOf) are rows, and answers true, when that member is a sequence of at
// least count numbers (NSNumber objects or rows); false otherwise.
bool numbersOf(const NSArray* structure, const NumberRowsView* rows, std::size_t index, double* values,
               std::size_t count);

class MemberReader {
public:
    // Both names are display names and must outlive the reader.
    constexpr MemberReader(const char* patch, const char* port) noexcept : patch_(patch), port_(port) {}

    // Member index of structure, whose rows (rowsOf) are rows, as a number.
    double number(const NSArray* structure, const NumberRowsView* rows, std::int32_t index) const;
    // Member index of structure as a sequence of at least three numbers.
    const NSArray* point(const NSArray* structure, std::int32_t index) const;
    // Element position (0, 1 or 2) of a member answered by point().
    double coordinate(const NSArray* point, std::int32_t index, std::size_t position) const;

private:
    const char* patch_;
    const char* port_;
};

}  // namespace quor::math
