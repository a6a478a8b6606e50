// Writes a whole output file at once: the text goes to a temporary file
// beside the target, which is renamed over the target only when everything
// was written, so a failed run never leaves a half-written file.
#pragma once

#include <filesystem>
#include <string_view>

namespace quor {

// Raises UsageError when the folder is missing or the file cannot be written.
void writeFileAtomically(const std::filesystem::path& path, std::string_view content);

}  // namespace quor
