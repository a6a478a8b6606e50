/*
 * Builds, compares and hashes the text of string objects and turns printf-style formats into text.
 * appendFormatted does the formatting: it scans the format from left to right, takes one captured
 * argument per placeholder, checks its kind, has integerText or floatingText write the digits, and
 * lets pad append the result at the requested width. Equality and hashing both go by the stored
 * bytes, so a mutable and an immutable string with the same text match. strprintf stands apart and
 * leaves its formatting to the C library.
 */
#include "platform/NSString.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <functional>

#include "platform/NSException.h"

namespace quor::detail {
namespace {

// A width or precision of -1 means none was given. For precision that differs from 0: "%f" prints
// six decimals, "%.0f" none.
struct Placeholder {
    bool left = false, zero = false, plus = false, space = false;
    int width = -1, precision = -1;
    char conversion = 0;
};

[[noreturn]] void formatError(std::string_view fmt, const std::string& why) {
    NSException::raise(NSInvalidArgumentException, "format \"" + std::string(fmt) + "\": " + why);
}

// Width counts bytes and is a minimum, so a longer body is appended whole. The left flag wins over
// the zero flag, and zeros go after the sign: "-42" under "%06d" has a fill of 3 and becomes
// "-00042".
void pad(std::string& out, std::string_view body, const Placeholder& placeholder, bool numeric) {
    const std::size_t width = placeholder.width < 0 ? 0 : static_cast<std::size_t>(placeholder.width);
    if (body.size() >= width) {
        out.append(body);
        return;
    }
    const std::size_t fill = width - body.size();
    if (placeholder.left) {
        out.append(body);
        out.append(fill, ' ');
    } else if (placeholder.zero && numeric) {
        std::size_t sign = (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) ? 1 : 0;
        out.append(body.substr(0, sign));
        out.append(fill, '0');
        out.append(body.substr(sign));
    } else {
        out.append(fill, ' ');
        out.append(body);
    }
}

// The sign is added after the precision zeros, so it does not count as a digit: -7 under "%.3d"
// becomes "007", then "-007". The plus and space flags act in base 10, and plus wins when both are
// set.
std::string integerText(const FormatArg& arg, const Placeholder& placeholder, int base) {
    char buf[72];
    std::to_chars_result r{};
    bool negative = false;
    if (arg.kind == FormatArg::Kind::Signed) {
        negative = arg.i < 0;
        // The magnitude is taken as unsigned so the most negative value is fine.
        unsigned long long magnitude =
            negative ? 0ULL - static_cast<unsigned long long>(arg.i) : static_cast<unsigned long long>(arg.i);
        r = std::to_chars(buf, buf + sizeof buf, magnitude, base);
    } else {
        r = std::to_chars(buf, buf + sizeof buf, arg.u, base);
    }
    std::string digits(buf, r.ptr);
    if (placeholder.conversion == 'X')
        for (char& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (placeholder.precision >= 0 && digits.size() < static_cast<std::size_t>(placeholder.precision))
        digits.insert(0, static_cast<std::size_t>(placeholder.precision) - digits.size(), '0');
    if (negative) return "-" + digits;
    if (placeholder.plus && base == 10) return "+" + digits;
    if (placeholder.space && base == 10) return " " + digits;
    return digits;
}

std::string floatingText(double value, const Placeholder& placeholder) {
    // Room for the longest fixed text: a sign, 309 integer digits, the point
    // and 300 decimals.
    char buf[640];
    // The cap keeps fixed text inside buf: the longest is 1 + 309 + 1 + 300 = 611 characters.
    const int precision = placeholder.precision < 0 ? 6 : std::min(placeholder.precision, 300);
    std::chars_format format = std::chars_format::fixed;
    if (placeholder.conversion == 'e' || placeholder.conversion == 'E') format = std::chars_format::scientific;
    if (placeholder.conversion == 'g' || placeholder.conversion == 'G') format = std::chars_format::general;
    // to_chars ignores the process locale, so the decimal point is a dot everywhere.
    auto r = std::to_chars(buf, buf + sizeof buf, value, format, precision);
    std::string text = r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("inf");
    if (!text.empty() && text[0] != '-') {
        if (placeholder.plus)
            text.insert(0, "+");
        else if (placeholder.space)
            text.insert(0, " ");
    }
    return text;
}

}  // namespace

// Appends to out as the scan goes, so when a placeholder raises, the text before it is already in
// out.
void appendFormatted(std::string& out, std::string_view fmt, std::span<const FormatArg> args) {
    // Index keys are made with "%i" alone: write the digits directly.
    if ((fmt == "%i" || fmt == "%d") && args.size() == 1 && args[0].kind == FormatArg::Kind::Signed) {
        // A long long needs at most 20 characters, a sign and 19 digits, so the conversion cannot
        // run out of room.
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, args[0].i);
        out.append(buf, r.ptr);
        return;
    }
    std::size_t next = 0;
    // When a placeholder is done, i rests on its conversion character, and the loop's own ++i
    // steps past it.
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        const char c = fmt[i];
        if (c != '%') {
            out.push_back(c);
            continue;
        }
        if (++i >= fmt.size()) formatError(fmt, "ends inside a placeholder");
        if (fmt[i] == '%') {
            out.push_back('%');
            continue;
        }
        Placeholder placeholder;
        // Flags may come in any order and repeat. A leading 0 is taken here as a flag, so "%05d"
        // sets zero and leaves 5 for the width.
        for (; i < fmt.size(); ++i) {
            const char f = fmt[i];
            if (f == '-')
                placeholder.left = true;
            else if (f == '0')
                placeholder.zero = true;
            else if (f == '+')
                placeholder.plus = true;
            else if (f == ' ')
                placeholder.space = true;
            else
                break;
        }
        // Leaves into unchanged when no digit follows. Clamping at each digit keeps the int from
        // overflowing: "99999" goes 9, 99, 999, 4096, 4096.
        auto number = [&](int& into) {
            if (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
                into = 0;
                while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
                    into = std::min(into * 10 + (fmt[i] - '0'), 4096);
                    ++i;
                }
            }
        };
        number(placeholder.width);
        if (i < fmt.size() && fmt[i] == '.') {
            ++i;
            // A point with no digits after it means precision 0, so the -1 must be replaced before
            // digits are looked for.
            placeholder.precision = 0;
            number(placeholder.precision);
        }
        while (i < fmt.size() && (fmt[i] == 'h' || fmt[i] == 'l' || fmt[i] == 'z' || fmt[i] == 'q')) ++i;
        if (i >= fmt.size()) formatError(fmt, "ends inside a placeholder");
        // Length modifiers were skipped without effect, since integers are captured as long long
        // or unsigned long long whatever their original size.
        placeholder.conversion = fmt[i];
        if (next >= args.size()) formatError(fmt, "more placeholders than arguments");
        const FormatArg& arg = args[next++];
        const bool integer = arg.kind == FormatArg::Kind::Signed || arg.kind == FormatArg::Kind::Unsigned;
        switch (placeholder.conversion) {
            case '@': {
                if (arg.kind == FormatArg::Kind::Text) {
                    pad(out, arg.text, placeholder, false);
                } else if (arg.kind == FormatArg::Kind::Object) {
                    // For the last case below, the Ref that description() answers lives until pad
                    // has returned, so the view taken from it stays valid.
                    if (arg.object == nullptr) pad(out, "(null)", placeholder, false);
                    // A string is inserted as its text; it is not asked for a description.
                    else if (const auto* s = as<NSString>(arg.object))
                        pad(out, s->view(), placeholder, false);
                    else
                        pad(out, arg.object->description()->view(), placeholder, false);
                } else {
                    formatError(fmt, "%@ takes an object");
                }
                break;
            }
            case 'd':
            case 'i':
            case 'u':
                if (!integer) formatError(fmt, std::string("%") + placeholder.conversion + " takes an integer");
                pad(out, integerText(arg, placeholder, 10), placeholder, true);
                break;
            case 'x':
            case 'X':
                if (!integer) formatError(fmt, "%x takes an integer");
                pad(out, integerText(arg, placeholder, 16), placeholder, true);
                break;
            case 'c':
                if (!integer) formatError(fmt, "%c takes a character");
                // One byte is written, the low 8 bits of the value: 321 gives 65, the letter A.
                pad(out,
                    std::string(1, static_cast<char>(
                                       arg.kind == FormatArg::Kind::Signed ? arg.i : static_cast<long long>(arg.u))),
                    placeholder, false);
                break;
            case 'f':
            case 'F':
            case 'e':
            case 'E':
            case 'g':
            case 'G':
                // Integers are not converted: passing 1 rather than 1.0 to "%f" raises.
                if (arg.kind != FormatArg::Kind::Double) formatError(fmt, "%f, %e and %g take a floating-point value");
                pad(out, floatingText(arg.d, placeholder), placeholder, true);
                break;
            case 'p': {
                if (arg.kind != FormatArg::Kind::Pointer) formatError(fmt, "%p takes a pointer");
                FormatArg hex(static_cast<unsigned long long>(arg.u));
                // The prefix goes on after the precision zeros, so "%.4p" of address 31 gives
                // "0x001f".
                pad(out, "0x" + integerText(hex, placeholder, 16), placeholder, false);
                break;
            }
            case 's': {
                if (arg.kind != FormatArg::Kind::Text) formatError(fmt, "%s takes text");
                std::string_view text = arg.text;
                // Precision is a maximum here and counts bytes; substr stops at the end of a
                // shorter text.
                if (placeholder.precision >= 0) text = text.substr(0, static_cast<std::size_t>(placeholder.precision));
                pad(out, text, placeholder, false);
                break;
            }
            default:
                formatError(fmt, std::string("unknown placeholder %") + placeholder.conversion);
        }
    }
    // The default argument that ends the arrays in stringWithFormat and appendFormat lies outside
    // the span, so it is not counted as unused.
    if (next != args.size()) formatError(fmt, "more arguments than placeholders");
}

}  // namespace quor::detail

Ref<NSString> NSString::string() { return make<NSString>(std::string()); }

Ref<NSString> NSString::stringWithUTF8String(std::string_view text) { return make<NSString>(std::string(text)); }

bool NSString::isEqualToString(const NSString* other) const noexcept {
    return other != nullptr && (other == this || other->text_ == text_);
}

bool NSString::isEqual(const NSObject* other) const noexcept {
    const NSString* s = as<NSString>(other);
    return s != nullptr && isEqualToString(s);
}

// Strings with equal text must hash alike whether mutable or not, so both kinds run the same
// calculation and differ just in whether the result is kept.
std::size_t NSString::hash() const noexcept {
    std::uint32_t cached = hashCache_[0] | (hashCache_[1] << 8) | (static_cast<std::uint32_t>(hashCache_[2]) << 16);
    if (cached != 0) return cached;
    const std::uint64_t h = std::hash<std::string_view>{}(text_);
    // Folds the upper bits of h into the low 24. For h = 0x0001000002000003 the parts are 3, 2 and
    // 1, whose XOR is 0; the next line turns that into 1, because 0 marks an empty cache.
    cached = static_cast<std::uint32_t>((h ^ (h >> 24) ^ (h >> 48)) & 0xFFFFFFu);
    if (cached == 0) cached = 1;
    // A mutable string changes, so only an immutable one keeps its hash.
    if (!isKindOf<NSMutableString>(this)) {
        hashCache_[0] = static_cast<std::uint8_t>(cached);
        hashCache_[1] = static_cast<std::uint8_t>(cached >> 8);
        hashCache_[2] = static_cast<std::uint8_t>(cached >> 16);
    }
    return cached;
}

// Answers the same object with one more reference, not a copy. The const_cast is needed because
// Ref<NSString> holds a non-const pointer.
Ref<NSString> NSString::description() const { return Ref<NSString>::retain(const_cast<NSString*>(this)); }

Ref<NSMutableString> NSMutableString::string() { return make<NSMutableString>(); }

Ref<NSMutableString> NSMutableString::stringWithCapacity(std::size_t capacity) {
    auto s = make<NSMutableString>();
    s->text_.reserve(capacity);
    return s;
}

void NSMutableString::appendString(const NSString* other) {
    if (other == nullptr) NSException::raise(NSInvalidArgumentException, "appendString: nil argument");
    text_.append(other->view());
}

Ref<NSString> NSMutableString::description() const { return make<NSString>(text_); }

std::string quor::strprintf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list copy;
    // The measuring pass uses up the list it is given, so it works on a copy and leaves args for
    // the writing pass.
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    // An empty result or a formatting error, reported as a negative size, gives an empty string.
    if (size > 0) {
        out.resize(static_cast<std::size_t>(size));
        // The extra byte is for the terminator, which lands on the null that std::string already
        // keeps after its text.
        std::vsnprintf(out.data(), out.size() + 1, fmt, args);
    }
    va_end(args);
    return out;
}
