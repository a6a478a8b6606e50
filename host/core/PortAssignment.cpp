/*
 * Turns user text or parsed JSON into typed port values and stores them through PatchInstance's
 * setters. assignAll splits each argument, finds its port and hands the value to assignFromText,
 * while assignFromJson takes values already parsed; both dispatch on the port's kind and share the
 * helpers for indexes, numbers and structures. Index and number helpers check a value first and
 * clamp it second, so an unreadable value is an error and one merely out of limits adds to the
 * caller's warnings. Ports set before an error keep their new values.
 */
#include "host/core/PortAssignment.h"

#include <charconv>
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <new>

#include "host/core/HostError.h"
#include "host/core/QuotedText.h"
#include "platform/NSNumber.h"

namespace quor {

namespace {

std::string portName(const PatchInstance& instance, const PortInfo& port) {
    return instance.name() + "." + port.displayName;
}

// Text of nothing but blanks gives an empty string. Once a first character is found a last one
// must exist, so last needs no check.
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

std::string limitText(double v) { return shortestText(v); }

// A value as messages quote it.
std::string excerpt(std::string_view text) { return quotedText(text); }

// The value held within the port's published minimum and maximum, with a
// warning naming the port and the limit when it had to move.
double clampToLimits(const PortInfo& port, double value, std::string_view original, const std::string& name,
                     std::vector<std::string>& warnings) {
    // With limits 0 and 10, the value 12 comes back as 10 with a warning. NaN fails both
    // comparisons and would pass through unchanged, so callers must deal with it beforehand.
    if (port.minimum && value < *port.minimum) {
        warnings.push_back(name + ": " + excerpt(original) + " is below the minimum " + limitText(*port.minimum) +
                           "; using " + limitText(*port.minimum));
        return *port.minimum;
    }
    if (port.maximum && value > *port.maximum) {
        warnings.push_back(name + ": " + excerpt(original) + " is above the maximum " + limitText(*port.maximum) +
                           "; using " + limitText(*port.maximum));
        return *port.maximum;
    }
    return value;
}

void setIndexValue(PatchInstance& instance, const PortInfo& port, double value, std::string_view original,
                   std::vector<std::string>& warnings) {
    const std::string name = portName(instance, port);
    // Checked before clamping, so -1 is refused even when the minimum is 0, and an infinity is
    // refused instead of becoming the maximum. 2.5 fails the floor test.
    if (!std::isfinite(value) || value < 0 || std::floor(value) != value)
        throw UsageError(name + ": " + excerpt(original) + " is not a whole number of 0 or more" +
                         (port.isMenu() ? " nor a menu item" : ""));
    const double clamped = clampToLimits(port, value, original, name, warnings);
    instance.setIndex(port, indexFromNumber(clamped));
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

void setIndexFromText(PatchInstance& instance, const PortInfo& port, const std::string& text,
                      std::vector<std::string>& warnings) {
    // Labels are tried before numbers and must match exactly, case included. In a menu of "4" and
    // "8", the text "8" therefore selects index 1, not index 8.
    for (std::size_t i = 0; i < port.menuItems.size(); ++i) {
        if (port.menuItems[i] == text) {
            instance.setIndex(port, i);
            return;
        }
    }
    // Exact whole numbers first, so values beyond 2^53 are not rounded.
    const std::string_view digits = std::string_view(text).substr(!text.empty() && text[0] == '+' ? 1 : 0);
    std::uint64_t whole = 0;
    // from_chars accepts no leading plus, which is why it was cut off above.
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), whole);
    // The whole text must be used up: "3.0" stops at the point and "1e3" at the e, and both go on
    // to readNumber. So does a number too large for 64 bits, which fails here with a range error.
    if (!digits.empty() && r.ec == std::errc() && r.ptr == digits.data() + digits.size()) {
        // The double serves only to compare with the limits. 9007199254740993 would round to
        // 9007199254740992 as a double, so within the limits the integer itself is stored.
        const double asDouble = static_cast<double>(whole);
        if ((port.maximum && asDouble > *port.maximum) || (port.minimum && asDouble < *port.minimum)) {
            // Out of limits, so the exact value no longer matters; this path clamps it and adds
            // the warning.
            setIndexValue(instance, port, asDouble, text, warnings);
        } else {
            instance.setIndex(port, whole);
        }
        return;
    }
    std::optional<double> value = readNumber(text);
    // A number too small for a double reads as 0, but is no whole number:
    // "1e-400" is refused like "4.9e-324".
    if (value && *value == 0 && text.find_first_of("123456789") < std::min(text.find_first_of("eE"), text.size()))
        throw UsageError(portName(instance, port) + ": " + excerpt(text) + " is not a whole number of 0 or more" +
                         (port.isMenu() ? " nor a menu item" : ""));
    if (!value) {
        std::string expected = "a whole number of 0 or more";
        if (port.isMenu()) {
            expected += " or one of";
            for (const auto& item : port.menuItems) expected += " " + quotedText(item);
        }
        throw UsageError(portName(instance, port) + ": " + excerpt(text) + " is not " + expected);
    }
    // Forms such as "1e3" arrive here and are stored as 1000, while "2.5" or "-1" is refused by
    // the check for whole numbers.
    setIndexValue(instance, port, *value, text, warnings);
}

void setNumberValue(PatchInstance& instance, const PortInfo& port, double value, std::string_view original,
                    std::vector<std::string>& warnings) {
    const std::string name = portName(instance, port);
    // NaN cannot be clamped, so a port with either limit refuses it; a port with none stores it.
    // The message shows a missing limit as an infinity.
    if (std::isnan(value) && (port.minimum || port.maximum))
        throw UsageError(name + ": NaN is not a number within the port's limits (" +
                         limitText(port.minimum.value_or(-INFINITY)) + " to " +
                         limitText(port.maximum.value_or(INFINITY)) + ")");
    const double clamped = clampToLimits(port, value, original, name, warnings);
    instance.setNumber(port, clamped);
}

Ref<NSArray> structureFromFile(const std::string& file, const std::filesystem::path& baseFolder,
                               const std::string& where) {
    if (file.empty()) throw UsageError(where + ": \"@\" names no file; give @FILE, or @- for standard input");
    std::filesystem::path path(file);
    // "-" must stay as it is to mean standard input; joined to the base folder it would name a
    // file. Absolute paths ignore the base folder.
    if (path.is_relative() && file != "-") path = baseFolder / path;
    const std::string source = where + " (" + (file == "-" ? "standard input" : nameText(path.string())) + ")";
    try {
        Json json = readJsonFile(path);
        // Declared after json, so it is destroyed first, while json still exists, also when the
        // conversion throws.
        const JsonRelease release(json);
        return structureFromJson(json, source);
    } catch (const std::bad_alloc&) {
        // Running out of memory while reading or converting is reported with the port and source
        // that caused it, not as a bare bad_alloc.
        throw OutOfMemoryError("reading " + source);
    }
}

Ref<NSArray> structureFromText(const std::string& text, const std::string& where) {
    try {
        Json json = parseJson(text, where);
        const JsonRelease release(json);
        return structureFromJson(json, where);
    } catch (const std::bad_alloc&) {
        throw OutOfMemoryError("reading " + where);
    }
}

}  // namespace

// Checks the grammar by hand before converting, because from_chars alone would stop quietly at
// trailing text and refuse a plus sign. The hand check also notes what is needed to settle a
// number out of range.
std::optional<double> readNumber(std::string_view raw) {
    const auto first = raw.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return std::nullopt;
    const std::string_view text = raw.substr(first, raw.find_last_not_of(" \t\r\n") + 1 - first);
    std::size_t i = 0;
    const bool negative = text[0] == '-';
    if (text[0] == '+' || text[0] == '-') ++i;
    std::string word;
    // Stops at nine characters: the longest word, infinity, has eight, so nine are enough to rule
    // out a longer text without copying all of it.
    for (std::size_t k = i; k < text.size() && word.size() <= 8; ++k)
        word.push_back(static_cast<char>(text[k] | 0x20));  // ASCII letters to lower case
    if (word == "nan")
        return negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
    if (word == "inf" || word == "infinity")
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    // sign? (digits ("." digits*)? | "." digits) (("e" | "E") sign? digits)?
    const std::size_t mantissa = i;
    std::size_t wholeDigits = 0, fractionDigits = 0;
    while (i < text.size() && isDigit(text[i])) ++i, ++wholeDigits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) ++i, ++fractionDigits;
    }
    // Digits may be missing on one side of the point but not on both: "5." and ".5" pass, "." and
    // "-" do not.
    if (wholeDigits + fractionDigits == 0) return std::nullopt;
    bool tiny = false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) tiny = text[i++] == '-';
        std::size_t exponentDigits = 0;
        while (i < text.size() && isDigit(text[i])) ++i, ++exponentDigits;
        // An exponent mark needs digits after it, so "1e" and "1e+" are refused.
        if (exponentDigits == 0) return std::nullopt;
    }
    // Text left over means it is no number, as in "5px" or "0x10", where scanning stops at the x.
    if (i != text.size()) return std::nullopt;
    double value = 0;
    // Starts after the sign, which is applied at the end, so "+5" and "-5" convert alike.
    auto r = std::from_chars(text.data() + mantissa, text.data() + text.size(), value);
    // from_chars reports too large and too small by the same error and leaves value unset, so the
    // exponent's sign picks the result: "1e400" gives infinity, "1e-400" gives 0.
    if (r.ec == std::errc::result_out_of_range) {
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (r.ec != std::errc() || r.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

Assignment splitAssignment(std::string_view text) {
    const auto eq = text.find('=');
    // A missing name, as in "=5", is refused, but "seed=" is accepted with an empty value. Later
    // equals signs belong to the value: "a=b=c" gives a and "b=c".
    if (eq == std::string_view::npos || eq == 0)
        throw UsageError(excerpt(text) + " is not a port assignment; expected PORT=VALUE");
    return Assignment{std::string(text.substr(0, eq)), std::string(text.substr(eq + 1))};
}

void assignFromText(PatchInstance& instance, const PortInfo& port, std::string_view rawText,
                    const std::filesystem::path& baseFolder, std::vector<std::string>& warnings) {
    const std::string name = portName(instance, port);
    // Output kinds end here, so their cases in the switch below are not reached.
    if (!port.isInput()) throw UsageError(name + ": is an output port and takes no value");
    const std::string text = trimmed(rawText);
    switch (port.kind) {
        case QCPortKind::Index:
            setIndexFromText(instance, port, text, warnings);
            return;
        case QCPortKind::Number: {
            const std::optional<double> value = readNumber(text);
            if (!value) throw UsageError(name + ": " + excerpt(text) + " is not a number");
            setNumberValue(instance, port, *value, text, warnings);
            return;
        }
        case QCPortKind::StructureIn: {
            // The at sign tells a file from inline JSON; everything after it is the file name.
            if (!text.empty() && text[0] == '@') {
                instance.setStructure(port, structureFromFile(text.substr(1), baseFolder, name));
            } else {
                instance.setStructure(port, structureFromText(text, name));
            }
            return;
        }
        case QCPortKind::StructureOut:
        case QCPortKind::IndexOut:
        case QCPortKind::NumberOut:
            break;
    }
}

void assignAll(PatchInstance& instance, const std::vector<std::string>& assignments,
               const std::filesystem::path& baseFolder, std::vector<std::string>& warnings) {
    // Keyed by the port's address, since a key and a display name can lead to the same port and
    // comparing the names would miss that.
    std::map<const PortInfo*, std::string> given;  // port -> the name it was given by
    for (const std::string& text : assignments) {
        const Assignment a = splitAssignment(text);
        const PortInfo& port = instance.patchClass().port(a.port);
        // emplace leaves an existing entry alone, so at->second is still the first name when the
        // port comes up again, and the message can quote both if they differ.
        const auto [at, fresh] = given.emplace(&port, a.port);
        if (!fresh)
            throw UsageError(portName(instance, port) + ": given twice" +
                             (at->second == a.port
                                  ? std::string()
                                  : " (as " + excerpt(at->second) + " and " + excerpt(a.port) + ")"));
        assignFromText(instance, port, a.value, baseFolder, warnings);
    }
}

void assignFromJson(PatchInstance& instance, const PortInfo& port, const Json& value,
                    const std::filesystem::path& baseFolder, std::vector<std::string>& warnings) {
    const std::string name = portName(instance, port);
    if (!port.isInput()) throw UsageError(name + ": is an output port and takes no value");
    switch (port.kind) {
        case QCPortKind::Index:
            if (value.is_number_unsigned()) {
                // Goes through text to keep large integers exact, which a double would round. The
                // digits are thus also compared with the menu labels first, as on the command
                // line.
                setIndexFromText(instance, port, std::to_string(value.get<std::uint64_t>()), warnings);
            } else if (value.is_number()) {
                // Negative and fractional numbers come here; a fraction of zero such as 3.0 is
                // accepted as 3, while -1 and 2.5 are refused.
                setIndexValue(instance, port, value.get<double>(), value.dump(), warnings);
            } else if (value.is_string()) {
                setIndexFromText(instance, port, value.get<std::string>(), warnings);
            } else {
                throw UsageError(name + ": expected a whole number" +
                                 std::string(port.isMenu() ? " or a menu item" : "") + ", got " + value.type_name());
            }
            return;
        case QCPortKind::Number:
            if (value.is_number()) {
                setNumberValue(instance, port, value.get<double>(), value.dump(), warnings);
            } else if (value.is_string()) {
                // JSON has no literal for NaN or infinity, so a string such as "inf" is the way to
                // give one.
                assignFromText(instance, port, value.get<std::string>(), baseFolder, warnings);
            } else {
                throw UsageError(name + ": expected a number, got " + value.type_name());
            }
            return;
        case QCPortKind::StructureIn:
            if (value.is_string()) {
                const auto& s = value.get_ref<const std::string&>();
                // A string here can only name a file. Inline JSON inside a string, such as "[1,
                // 2]", is refused, because a composition can hold the array itself.
                if (s.empty() || s[0] != '@')
                    throw UsageError(name + ": expected a structure (a JSON array or object) or \"@FILE\"");
                instance.setStructure(port, structureFromFile(s.substr(1), baseFolder, name));
            } else {
                // The value is already parsed and belongs to the caller, so it is only read here
                // and not released.
                instance.setStructure(port, structureFromJson(value, name));
            }
            return;
        case QCPortKind::StructureOut:
        case QCPortKind::IndexOut:
        case QCPortKind::NumberOut:
            break;
    }
}

}  // namespace quor
