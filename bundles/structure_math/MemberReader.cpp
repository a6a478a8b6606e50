/*
 * Reads plain numbers out of structure members for the structure math patches, taking values
 * straight from row storage where a structure has it and from the member objects otherwise. Rows
 * with member keys hold one member per row; rows without them are a flat list of numbers, and each
 * read checks which layout it has before indexing. numbersOf reports a member it can't read by
 * returning false, while the MemberReader methods raise an exception naming patch, port, index and
 * what was found. Those methods also accept numeric strings, through numberFromText.
 */
#include "bundles/structure_math/MemberReader.h"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <string>
#include <system_error>

#include "platform/NSDictionary.h"
#include "platform/NSException.h"
#include "platform/NSNumber.h"
#include "platform/NSString.h"

namespace quor::math {

// Keeps the low 32 bits of the count and reads them as signed, so a count of 3000000000 comes out
// as -1294967296.
std::int32_t memberCount(const NSArray* structure) noexcept {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(structure->count()));
}

namespace {

constexpr std::string_view kSpace = " \t\n\v\f\r";

// Reads an out-of-range decimal as the C library does: an infinity or a
// (sub)normal near zero. Uses the C locale so the decimal point is '.'.
double saturatedValue(std::string_view text) {
    // Created once, on the first out-of-range number, and kept for the life of the process.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    // strtod_l needs a terminating NUL, which a string_view doesn't promise.
    const std::string copy(text);
    return strtod_l(copy.c_str(), nullptr, c);
}

// Longest piece of a string quoted in an error.
constexpr std::size_t kQuotedLength = 40;

std::string quoted(std::string_view text) {
    if (text.size() <= kQuotedLength) return "\"" + std::string(text) + "\"";
    // Longer text is cut at 40 bytes, moving back while the first byte dropped is a UTF-8
    // continuation byte. A three-byte character at bytes 39 to 41 is thus left out whole, and 39
    // bytes are quoted.
    std::size_t end = kQuotedLength;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;  // keep UTF-8 whole
    return "\"" + std::string(text.substr(0, end)) + "...\"";
}

// What a member turned out to be, for the error text.
std::string found(const NSObject* member) {
    if (member == nullptr) return "nothing";
    if (const auto* number = as<NSNumber>(member)) return "the number " + shortestText(number->doubleValue());
    if (const auto* text = as<NSString>(member)) return "the string " + quoted(text->view());
    if (const auto* sequence = as<NSArray>(member)) return strprintf("a sequence of %zu", sequence->count());
    if (const auto* keyed = as<NSDictionary>(member))
        return strprintf("a keyed structure of %zu member%s", keyed->count(), keyed->count() == 1 ? "" : "s");
    return std::string("an object of class ") + member->className();
}

// The value of a number member, or nothing for any other shape.
std::optional<double> numberOf(const NSObject* member) {
    if (const auto* number = as<NSNumber>(member)) return number->doubleValue();
    if (const auto* text = as<NSString>(member)) return numberFromText(text->view());
    return std::nullopt;
}

}  // namespace

// Accepts one decimal number with optional white space around it. Empty or blank text, or anything
// left over as in "12abc", gives nothing.
std::optional<double> numberFromText(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
    // from_chars takes a minus sign but no plus sign; the plus must be
    // followed by the number itself.
    std::string_view digits = text;
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        // Without this test "+-5" would pass as -5, since from_chars takes the minus itself.
        if (digits.empty() || digits.front() == '-' || digits.front() == '+') return std::nullopt;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Comes before the range test because from_chars also sets its end pointer past an
    // out-of-range number: "1e999" goes on to saturate to infinity, but "1e999x" is refused.
    if (end != digits.data() + digits.size()) return std::nullopt;
    if (error == std::errc::result_out_of_range) return saturatedValue(text);
    if (error != std::errc()) return std::nullopt;
    return value;
}

// Strings are not converted here: a numeric string among the elements makes it return false. By
// then the earlier entries of values may already be overwritten.
bool numbersOf(const NSArray* structure, const NumberRowsView* rows, std::size_t index, double* values,
               std::size_t count) {
    if (rows != nullptr && rows->memberKeys() != nullptr && rows->rowWidth() >= count && index < rows->rowCount()) {
        // Rows lie end to end, so with a row width of 3 member 2 starts at value 6.
        const double* row = rows->rowValues() + index * rows->rowWidth();
        for (std::size_t i = 0; i < count; ++i) values[i] = row[i];
        return true;
    }
    const auto* member = as<NSArray>(structure->objectAtIndex(index));
    if (member == nullptr || member->count() < count) return false;
    // The member may itself be backed by a flat list of numbers, which is copied without asking
    // for an object per element.
    if (const NumberRowsView* numbers = rowsOf(member); numbers != nullptr && numbers->memberKeys() == nullptr) {
        for (std::size_t i = 0; i < count; ++i) values[i] = numbers->rowValues()[i];
        return true;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const auto* n = as<NSNumber>(member->objectAtIndex(i));
        if (n == nullptr) return false;
        values[i] = n->doubleValue();
    }
    return true;
}

double MemberReader::number(const NSArray* structure, const NumberRowsView* rows, std::int32_t index) const {
    // With member keys a member is a whole row, not a number, so only the flat layout may be
    // indexed directly.
    if (rows != nullptr && rows->memberKeys() == nullptr && static_cast<std::size_t>(index) < rows->rowCount())
        return rows->rowValues()[index];
    const NSObject* member = structure->objectAtIndex(static_cast<std::size_t>(index));
    // A number object first: the common case, without the optional's round trip through memory.
    if (const auto* n = as<NSNumber>(member)) return n->doubleValue();
    if (const auto value = numberOf(member)) return *value;
    NSException::raise(NSInvalidArgumentException, strprintf("%s: %s member %d: expected a number, got %s", patch_,
                                                             port_, index, found(member).c_str()));
}

// Checks only the length; the elements are checked one at a time by coordinate. Elements past the
// third are allowed.
const NSArray* MemberReader::point(const NSArray* structure, std::int32_t index) const {
    const NSObject* member = structure->objectAtIndex(static_cast<std::size_t>(index));
    const auto* sequence = as<NSArray>(member);
    if (sequence != nullptr && sequence->count() >= 3) return sequence;
    NSException::raise(NSInvalidArgumentException,
                       strprintf("%s: %s member %d: expected a sequence of at least 3 numbers, got %s", patch_, port_,
                                 index, found(member).c_str()));
}

double MemberReader::coordinate(const NSArray* point, std::int32_t index, std::size_t position) const {
    if (const NumberRowsView* rows = rowsOf(point);
        rows != nullptr && rows->memberKeys() == nullptr && position < rows->rowCount())
        return rows->rowValues()[position];
    const NSObject* element = point->objectAtIndex(position);
    if (const auto* n = as<NSNumber>(element)) return n->doubleValue();
    if (const auto value = numberOf(element)) return *value;
    NSException::raise(NSInvalidArgumentException, strprintf("%s: %s member %d element %zu: expected a number, got %s",
                                                             patch_, port_, index, position, found(element).c_str()));
}

}  // namespace quor::math
