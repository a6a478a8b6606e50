// Grouping patches of a composition document into a macro: the editor's
// Group, as an edit of the document. Expanding the use again is
// expandMacroUse (host/core/MacroExpansion.h).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "host/core/JsonInput.h"
#include "host/core/PatchRegistry.h"

namespace quor {

// The document with the named patches moved into a new inline macro named
// macro, used in their place by one patch named use (listed where the first
// of them was, drawn at the middle of their places). Their constants and the
// wires among them go inside; each wire that crosses the boundary becomes a
// published port of the macro, named after the inner port ("Structure_A",
// then "Structure_A 2"), and a wire to or from the use. Published inputs
// and outputs of the document that named a grouped patch name the use, and
// outputs keep the names they are published under, so the document
// evaluates exactly as before. Raises UsageError for an empty selection, a
// patch that is not in the document, a name already taken, or a document
// the composition reader refuses.
Json groupAsMacro(const Json& document, const std::vector<std::string>& patches, const std::string& macro,
                  const std::string& use, const std::filesystem::path& file, const PatchRegistry& registry);

}  // namespace quor
