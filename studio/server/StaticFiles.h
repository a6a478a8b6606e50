// The studio's page files: a URL path to a regular file inside one folder,
// never outside it (no "..", no links leading out, no hidden files).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace quor {

// The file a decoded URL path names inside root, or nullopt.
std::optional<std::filesystem::path> staticFile(const std::filesystem::path& root, std::string_view urlPath);
// True when a decoded URL path has a "." or ".." segment or a backslash.
bool climbsOut(std::string_view urlPath);
// "text/html; charset=utf-8", "text/javascript", ... by extension.
const char* contentTypeOf(const std::filesystem::path& file);

}  // namespace quor
