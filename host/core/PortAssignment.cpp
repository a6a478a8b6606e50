#include "host/core/PortAssignment.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "host/core/HostError.h"
#include "platform/NSNumber.h"

namespace quor {

namespace {

std::string portName(const PatchInstance& instance, const PortInfo& port) {
    return instance.name() + "." + port.displayName;
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

std::string limitText(double v) { return shortestText(v); }

// A value as messages quote it: long texts are cut to their start.
std::string excerpt(std::string_view text) {
    constexpr std::size_t kLongest = 60;
    if (text.size() <= kLongest) return std::string(text);
    return std::string(text.substr(0, kLongest - 3)) + "... (" + std::to_string(text.size()) + " characters)";
}

// The value held within the port's published minimum and maximum, with a
// warning naming the port and the limit when it had to move.
double clampToLimits(const PortInfo& port, double value, std::string_view original, const std::string& name,
                     std::vector<std::string>& warnings) {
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
    if (std::isnan(value) || value < 0 || std::floor(value) != value)
        throw UsageError(name + ": \"" + excerpt(original) + "\" is not a whole number of 0 or more" +
                         (port.isMenu() ? " nor a menu item" : ""));
    const double clamped = clampToLimits(port, value, original, name, warnings);
    std::uint64_t index = clamped >= 18446744073709551616.0 ? UINT64_MAX : static_cast<std::uint64_t>(clamped);
    instance.setIndex(port, index);
}

void setIndexFromText(PatchInstance& instance, const PortInfo& port, const std::string& text,
                      std::vector<std::string>& warnings) {
    for (std::size_t i = 0; i < port.menuItems.size(); ++i) {
        if (port.menuItems[i] == text) {
            instance.setIndex(port, i);
            return;
        }
    }
    // Exact whole numbers first, so values beyond 2^53 are not rounded.
    std::uint64_t whole = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), whole);
    if (r.ec == std::errc() && r.ptr == text.data() + text.size()) {
        const double asDouble = static_cast<double>(whole);
        if ((port.maximum && asDouble > *port.maximum) || (port.minimum && asDouble < *port.minimum)) {
            setIndexValue(instance, port, asDouble, text, warnings);
        } else {
            instance.setIndex(port, whole);
        }
        return;
    }
    double value = 0;
    auto d = std::from_chars(text.data(), text.data() + text.size(), value);
    if (d.ec != std::errc() || d.ptr != text.data() + text.size() || text.empty()) {
        std::string expected = "a whole number of 0 or more";
        if (port.isMenu()) {
            expected += " or one of";
            for (const auto& item : port.menuItems) expected += " \"" + item + "\"";
        }
        throw UsageError(portName(instance, port) + ": \"" + excerpt(text) + "\" is not " + expected);
    }
    setIndexValue(instance, port, value, text, warnings);
}

void setNumberValue(PatchInstance& instance, const PortInfo& port, double value, std::string_view original,
                    std::vector<std::string>& warnings) {
    const std::string name = portName(instance, port);
    if (std::isnan(value) && (port.minimum || port.maximum))
        throw UsageError(name + ": NaN is not a number within the port's limits (" +
                         limitText(port.minimum.value_or(-INFINITY)) + " to " +
                         limitText(port.maximum.value_or(INFINITY)) + ")");
    const double clamped = clampToLimits(port, value, original, name, warnings);
    instance.setNumber(port, clamped);
}

Ref<NSArray> structureFromFile(const std::string& file, const std::filesystem::path& baseFolder,
                               const std::string& where) {
    std::filesystem::path path(file);
    if (path.is_relative()) path = baseFolder / path;
    return structureFromJson(readJsonFile(path), where + " (" + path.string() + ")");
}

}  // namespace

Assignment splitAssignment(std::string_view text) {
    const auto eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0)
        throw UsageError("\"" + excerpt(text) + "\" is not a port assignment; expected PORT=VALUE");
    return Assignment{std::string(text.substr(0, eq)), std::string(text.substr(eq + 1))};
}

void assignFromText(PatchInstance& instance, const PortInfo& port, std::string_view rawText,
                    const std::filesystem::path& baseFolder, std::vector<std::string>& warnings) {
    const std::string name = portName(instance, port);
    if (!port.isInput()) throw UsageError(name + ": is an output port and takes no value");
    const std::string text = trimmed(rawText);
    switch (port.kind) {
        case QCPortKind::Index:
            setIndexFromText(instance, port, text, warnings);
            return;
        case QCPortKind::Number: {
            double value = 0;
            const char* begin = text.data();
            if (!text.empty() && text[0] == '+') ++begin;
            auto r = std::from_chars(begin, text.data() + text.size(), value);
            if (text.empty() || r.ptr != text.data() + text.size() ||
                (r.ec != std::errc() && r.ec != std::errc::result_out_of_range))
                throw UsageError(name + ": \"" + excerpt(text) + "\" is not a number");
            if (r.ec == std::errc::result_out_of_range) {
                // Beyond the range of a double: it reads as an infinity or a zero of its sign.
                const bool negative = text[0] == '-';
                const auto e = text.find_first_of("eE");
                const bool tiny = e != std::string::npos && e + 1 < text.size() && text[e + 1] == '-';
                value = tiny ? (negative ? -0.0 : 0.0)
                             : (negative ? -std::numeric_limits<double>::infinity()
                                         : std::numeric_limits<double>::infinity());
            }
            setNumberValue(instance, port, value, text, warnings);
            return;
        }
        case QCPortKind::StructureIn: {
            if (!text.empty() && text[0] == '@') {
                instance.setStructure(port, structureFromFile(text.substr(1), baseFolder, name));
            } else {
                instance.setStructure(port, structureFromJson(parseJson(text, name), name));
            }
            return;
        }
        case QCPortKind::StructureOut:
            break;
    }
}

void assignFromJson(PatchInstance& instance, const PortInfo& port, const Json& value,
                    const std::filesystem::path& baseFolder, std::vector<std::string>& warnings) {
    const std::string name = portName(instance, port);
    if (!port.isInput()) throw UsageError(name + ": is an output port and takes no value");
    switch (port.kind) {
        case QCPortKind::Index:
            if (value.is_number_unsigned()) {
                setIndexFromText(instance, port, std::to_string(value.get<std::uint64_t>()), warnings);
            } else if (value.is_number()) {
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
                assignFromText(instance, port, value.get<std::string>(), baseFolder, warnings);
            } else {
                throw UsageError(name + ": expected a number, got " + value.type_name());
            }
            return;
        case QCPortKind::StructureIn:
            if (value.is_string()) {
                const auto& s = value.get_ref<const std::string&>();
                if (s.empty() || s[0] != '@')
                    throw UsageError(name + ": expected a structure (a JSON array or object) or \"@FILE\"");
                instance.setStructure(port, structureFromFile(s.substr(1), baseFolder, name));
            } else {
                instance.setStructure(port, structureFromJson(value, name));
            }
            return;
        case QCPortKind::StructureOut:
            break;
    }
}

}  // namespace quor
