// Setting a patch's input ports from what a user wrote: "PORT=VALUE" on the
// command line or a constant in a composition file.
//
// Index ports take a whole number or, for a menu, its label. Number ports
// take a decimal number ("nan" and "inf" included). Structure ports take
// inline JSON or "@FILE", a JSON file relative to the base folder. Values
// beyond a published minimum or maximum are clamped with a warning naming
// the port; values that cannot be read raise UsageError.
#pragma once

#include <filesystem>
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

// Splits "PORT=VALUE" at the first '='. Raises UsageError without one.
Assignment splitAssignment(std::string_view text);

void assignFromText(PatchInstance& instance, const PortInfo& port, std::string_view text,
                    const std::filesystem::path& baseFolder, std::vector<std::string>& warnings);
void assignFromJson(PatchInstance& instance, const PortInfo& port, const Json& value,
                    const std::filesystem::path& baseFolder, std::vector<std::string>& warnings);

}  // namespace quor
