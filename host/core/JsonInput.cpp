#include "host/core/JsonInput.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "host/core/HostError.h"
#include "platform/NSNumber.h"
#include "platform/NSString.h"

namespace quor {

namespace {

struct DepthExceeded {};

std::string position(std::string_view text, std::size_t byte) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < byte && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return std::to_string(line) + ":" + std::to_string(column);
}

Ref<NSObject> objectFromJson(const Json& value, const std::string& where) {
    switch (value.type()) {
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            return NSNumber::numberWithDouble(value.get<double>());
        case Json::value_t::boolean:
            return NSNumber::numberWithDouble(value.get<bool>() ? 1.0 : 0.0);
        case Json::value_t::string: {
            const auto& s = value.get_ref<const std::string&>();
            if (s == "NaN") return NSNumber::numberWithDouble(std::numeric_limits<double>::quiet_NaN());
            if (s == "Infinity") return NSNumber::numberWithDouble(std::numeric_limits<double>::infinity());
            if (s == "-Infinity") return NSNumber::numberWithDouble(-std::numeric_limits<double>::infinity());
            return NSString::stringWithUTF8String(s);
        }
        case Json::value_t::array:
        case Json::value_t::object:
            return structureFromJson(value, where);
        default:
            throw UsageError(where + ": null is not a structure member");
    }
}

}  // namespace

Json parseJson(std::string_view text, const std::string& source) {
    if (text.size() > kMaxJsonBytes)
        throw UsageError(source + ": " + std::to_string(text.size()) + " bytes is more than the limit of " +
                         std::to_string(kMaxJsonBytes));
    try {
        int deepest = 0;
        Json::parser_callback_t limit = [&](int depth, Json::parse_event_t event, Json&) {
            if (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) {
                if (depth + 1 > kMaxJsonDepth) throw DepthExceeded{};
                deepest = std::max(deepest, depth + 1);
            }
            return true;
        };
        return Json::parse(text.begin(), text.end(), limit);
    } catch (const DepthExceeded&) {
        throw UsageError(source + ": nested deeper than the limit of " + std::to_string(kMaxJsonDepth) + " levels");
    } catch (const Json::parse_error& e) {
        std::string what = e.what();
        // nlohmann's text reads "[json.exception.parse_error.101] parse error at line 1, column 2: ...".
        const std::size_t colon = what.find(": ");
        std::string reason = colon == std::string::npos ? what : what.substr(colon + 2);
        const std::size_t at = e.byte == 0 ? 0 : e.byte - 1;
        throw UsageError(source + ":" + position(text, at) + ": malformed JSON: " + reason);
    } catch (const Json::exception& e) {
        // A number too large for a double ("1e999") is refused while parsing.
        std::string what = e.what();
        const std::size_t bracket = what.find("] ");
        throw UsageError(source +
                         ": malformed JSON: " + (bracket == std::string::npos ? what : what.substr(bracket + 2)));
    }
}

Json readJsonFile(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        if (std::filesystem::is_directory(path, ec)) throw UsageError(path.string() + ": is a folder, not a file");
        if (std::filesystem::exists(path, ec)) throw UsageError(path.string() + ": not a regular file");
        throw UsageError(path.string() + ": no such file");
    }
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > kMaxJsonBytes)
        throw UsageError(path.string() + ": " + std::to_string(size) + " bytes is more than the limit of " +
                         std::to_string(kMaxJsonBytes));
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UsageError(path.string() + ": cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw UsageError(path.string() + ": cannot be read");
    return parseJson(text.str(), path.string());
}

Ref<NSArray> structureFromJson(const Json& value, const std::string& where) {
    if (!value.is_array() && !value.is_object())
        throw UsageError(where + ": expected a structure (a JSON array or object), got " +
                         std::string(value.type_name()));
    std::vector<Ref<NSObject>> members;
    members.reserve(value.size());
    std::size_t i = 0;
    for (const auto& item : value.items()) {
        std::string member =
            value.is_array() ? where + " member " + std::to_string(i) : where + " member \"" + item.key() + "\"";
        members.push_back(objectFromJson(item.value(), member));
        ++i;
    }
    return NSArray::arrayWithVector(std::move(members));
}

}  // namespace quor
