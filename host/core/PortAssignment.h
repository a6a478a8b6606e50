// Setting a patch's input ports from what a user wrote: "PORT=VALUE" on the
// command line or a constant in a composition file.
//
// Index ports take a whole number or, for a menu, its label. Number ports
// take a number (see readNumber). Structure ports take inline JSON, "@FILE"
// (a JSON file relative to the base folder) or "@-" (standard input).
// Values beyond a published minimum or maximum are clamped with a warning
// naming the port; values that cannot be read raise UsageError.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/JsonInput.h"
#include "host/core/PatchInstance.h"

namespace quor {

struct Assignment {
    std::string port;
    std::string value;
};

// The one number grammar of port values and command-line options: an
// optional sign (+ or -), decimal digits with an optional fraction ("5",
// "5.", ".5", "5.25"), an optional exponent ("1e-3", "2E+4"); or one of the
// words nan, inf and infinity, in any case, with an optional sign. Spaces
// around it are ignored. No hexadecimal, no digit separators. A number beyond
// the range of a double reads as an infinity, or a zero, of its sign.
// Answers nullopt for anything else.
std::optional<double> readNumber(std::string_view text);

// Splits "PORT=VALUE" at the first '='. Raises UsageError without one.
Assignment splitAssignment(std::string_view text);

void assignFromText(PatchInstance& instance, const PortInfo& port, std::string_view text,
                    const std::filesystem::path& baseFolder, std::vector<std::string>& warnings);
// Sets every "PORT=VALUE" in turn. Raises UsageError when two of them name
// one port, by key or by display name.
void assignAll(PatchInstance& instance, const std::vector<std::string>& assignments,
               const std::filesystem::path& baseFolder, std::vector<std::string>& warnings);
void assignFromJson(PatchInstance& instance, const PortInfo& port, const Json& value,
                    const std::filesystem::path& baseFolder, std::vector<std::string>& warnings);

}  // namespace quor
