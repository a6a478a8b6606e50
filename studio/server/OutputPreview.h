// A preview: an output port of one of the document's own patches (a macro
// use's published outputs included), shown in one page's frames beside the
// published outputs, as a node editor's viewer shows the selected node. A
// preview belongs to a stream, not to the document: it is never saved, kept
// in a draft or undone, and another page does not see it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "host/core/Composition.h"
#include "host/core/JsonInput.h"
#include "host/core/PatchRegistry.h"

namespace quor {

// What a page asks to preview: a patch as the document names it, and the
// key of one of its output ports.
struct PreviewPort {
    std::string patch;
    std::string port;
    bool operator==(const PreviewPort&) const = default;
};

// A preview found in the expanded composition: the flat patch and port its
// values are read from, and its text: "patch.Port Name", the patch's name
// and the port's display name, as the page names a port.
struct ResolvedPreview {
    PreviewPort asked;  // the port given by its key
    CompositionPort port;
    QCPortKind kind = QCPortKind::StructureOut;
};

// Resolves patch and port (a key or display name; empty: the patch's first
// output port). Raises EditRefused: 404 for no such patch or port, 400 for
// an input port or a patch without outputs. The result refers to the
// composition's patch classes and lives as long as it does.
ResolvedPreview resolvePreview(const Json& document, const std::filesystem::path& source,
                               const Composition& composition, const PatchRegistry& registry, std::string_view patch,
                               std::string_view port);

}  // namespace quor
