/*
 * Converts between structures and a flat list of members, each a number or a point. Reading takes
 * a short path when the structure exposes rows of doubles and otherwise goes through its objects,
 * accepting numbers and numeric strings and raising an exception for other shapes. Publishing goes
 * the other way: members of one kind become rows, and a mixture becomes a dictionary of objects.
 * The rows given to a reader must belong to the structure given with them, since one index is used
 * for both.
 */
#include "MemberReading.h"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <string>
#include <system_error>

#include "platform/NSException.h"
#include "platform/NSNumber.h"
#include "platform/NSString.h"
#include "platform/NumberRows.h"
#include "platform/ShortestText.h"
#include "structure/OrderedDictionary.h"

namespace quor::library {

namespace {

constexpr std::string_view kSpace = " \t\n\v\f\r";

// An out-of-range decimal as the C library reads it: an infinity or a
// (sub)normal near zero, read in the C locale so that the point is '.'.
double saturatedValue(std::string_view text) {
    // A locale of its own leaves the process-wide locale untouched. If it cannot be created, the
    // result is 0.
    const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (c == static_cast<locale_t>(nullptr)) return 0.0;
    // strtod_l needs a terminating zero, which a string_view does not promise.
    const std::string copy(text);
    const double value = strtod_l(copy.c_str(), nullptr, c);
    freelocale(c);
    return value;
}

// Longest piece of a string quoted in an error.
constexpr std::size_t kQuotedLength = 40;

std::string quoted(std::string_view text) {
    if (text.size() <= kQuotedLength) return "\"" + std::string(text) + "\"";
    // The cut starts at offset 40 and moves back while the byte there continues a character: a
    // two-byte character at offsets 39 and 40 moves it to 39, so that character is left out
    // entirely.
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

std::optional<double> numberOf(const NSObject* member) {
    if (const auto* number = as<NSNumber>(member)) return number->doubleValue();
    if (const auto* text = as<NSString>(member)) return numberFromText(text->view());
    return std::nullopt;
}

}  // namespace

// Trims whitespace, parses the rest and accepts it only if all of it was consumed: " 12 " gives
// 12, while "12px" and "1 2" give nothing.
std::optional<double> numberFromText(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
    // from_chars takes a minus sign but no plus sign; a plus must be followed
    // by the number itself.
    std::string_view digits = text;
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        // "+-5" is refused here, since dropping the plus would leave "-5", which from_chars
        // accepts.
        if (digits.empty() || digits.front() == '-' || digits.front() == '+') return std::nullopt;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (end != digits.data() + digits.size()) return std::nullopt;
    // from_chars leaves value unchanged when the number is out of range, so the text is read again
    // and "1e999" becomes infinity. The consumed-length test comes first, so "1e999x" is still
    // refused. text keeps its plus sign, which strtod_l accepts.
    if (error == std::errc::result_out_of_range) return saturatedValue(text);
    if (error != std::errc()) return std::nullopt;
    return value;
}

// Member keys tell rows of points from rows of plain numbers. More rows than count are fine, which
// lets point pass index + 1 to ask about rows up to its own.
bool arePointRows(const NumberRowsView* rows, std::size_t count) noexcept {
    return rows != nullptr && rows->memberKeys() != nullptr && rows->rowWidth() >= 3 && rows->rowCount() >= count;
}

// Tries the rows first, then the object at index. Rows without keys give a number from their first
// column; keyed rows narrower than three columns are not points and fall through to the object.
Member MemberReader::member(const NSArray* structure, const NumberRowsView* rows, std::size_t index) const {
    if (rows != nullptr && index < rows->rowCount()) {
        const double* row = rows->rowValues() + index * rows->rowWidth();
        if (rows->memberKeys() == nullptr) return Member{row[0], 0, 0, false};
        if (rows->rowWidth() >= 3) return Member{row[0], row[1], row[2], true};
    }
    const NSObject* object = structure->objectAtIndex(index);
    if (const auto value = numberOf(object)) return Member{*value, 0, 0, false};
    // Only the length is checked here; point converts the elements and reports a bad one by its
    // position.
    if (const auto* sequence = as<NSArray>(object); sequence != nullptr && sequence->count() >= 3)
        return point(structure, rows, index);
    NSException::raise(NSInvalidArgumentException,
                       strprintf("%s: %s member %zu: expected a number or a sequence of at least 3 numbers, got %s",
                                 patch_, port_, index, found(object).c_str()));
}

// Stricter than member: a lone number is refused here instead of being returned with y and z at 0.
Member MemberReader::point(const NSArray* structure, const NumberRowsView* rows, std::size_t index) const {
    if (arePointRows(rows, index + 1)) {
        const double* row = rows->rowValues() + index * rows->rowWidth();
        return Member{row[0], row[1], row[2], true};
    }
    const NSObject* object = structure->objectAtIndex(index);
    const auto* sequence = as<NSArray>(object);
    if (sequence == nullptr || sequence->count() < 3)
        NSException::raise(NSInvalidArgumentException,
                           strprintf("%s: %s member %zu: expected a sequence of at least 3 numbers, got %s", patch_,
                                     port_, index, found(object).c_str()));
    double xyz[3];
    const NumberRowsView* numbers = rowsOf(sequence);
    for (std::size_t j = 0; j < 3; ++j) {
        // An element comes from the sequence's own number rows where they reach it, and otherwise
        // from its object, so a sequence of 1, "2" and 3 reads as the point (1, 2, 3).
        if (numbers != nullptr && numbers->memberKeys() == nullptr && j < numbers->rowCount()) {
            xyz[j] = numbers->rowValues()[j];
            continue;
        }
        const NSObject* element = sequence->objectAtIndex(j);
        const auto value = numberOf(element);
        if (!value)
            NSException::raise(NSInvalidArgumentException,
                               strprintf("%s: %s member %zu element %zu: expected a number, got %s", patch_, port_,
                                         index, j, found(element).c_str()));
        xyz[j] = *value;
    }
    return Member{xyz[0], xyz[1], xyz[2], true};
}

Ref<NSArray> pointKeys() {
    return NSArray::arrayWithObjects(NSString::stringWithUTF8String("X"), NSString::stringWithUTF8String("Y"),
                                     NSString::stringWithUTF8String("Z"));
}

// Counts the points to choose a layout. All numbers or all points can share one row shape; a
// mixture needs an object for each member. An empty list has 0 points and becomes number rows of
// length 0.
Ref<NSDictionary> structureOf(const std::vector<Member>& members) {
    std::size_t points = 0;
    for (const Member& m : members) points += m.point ? 1 : 0;
    const auto keys = pointKeys();
    if (points == 0 || points == members.size()) {
        // One kind of member: rows of numbers, their objects made when read.
        auto rows = NumberRows::make(members.size(), points == 0 ? nullptr : keys.get());
        for (std::size_t i = 0; i < members.size(); ++i) {
            double* row = rows->row(i);
            row[0] = members[i].x;
            if (points != 0) {
                row[1] = members[i].y;
                row[2] = members[i].z;
            }
        }
        return OrderedDictionary::initWithRows(std::move(rows), 0);
    }
    // Mixed kinds: the number 5 followed by the point (1, 2, 3) gives "0" = 5 and "1" = {X: 1, Y:
    // 2, Z: 3}.
    auto structure = OrderedDictionary::initWithCapacity(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        const Member& m = members[i];
        const double xyz[3] = {m.x, m.y, m.z};
        Ref<NSObject> object;
        if (m.point)
            object = NSDictionary::dictionaryWithDoublesForKeys(xyz, keys.get());
        else
            object = NSNumber::numberWithDouble(m.x);
        structure->setObjectForKey(std::move(object), NSString::stringWithUTF8String(std::to_string(i)));
    }
    return structure;
}

}  // namespace quor::library
