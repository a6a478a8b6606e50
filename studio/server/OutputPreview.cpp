/*
 * Finds the port of the expanded composition that a page's patch and port names mean, or throws
 * EditRefused with 404 or 400. The document decides whether the patch exists; its ports come from
 * the composition or, for a macro use, from macroUses. A use's output is then followed to the
 * inner port behind it, so the result shows the page's names but points into the composition.
 */
#include "studio/server/OutputPreview.h"

#include "host/core/MacroExpansion.h"
#include "host/core/QuotedText.h"
#include "studio/server/CompositionEdits.h"

namespace quor {

namespace {

std::optional<std::size_t> flatPatch(const Composition& composition, std::string_view name) {
    for (std::size_t i = 0; i < composition.patches.size(); ++i)
        if (composition.patches[i].name == name) return i;
    return std::nullopt;
}

}  // namespace

ResolvedPreview resolvePreview(const Json& document, const std::filesystem::path& source,
                               const Composition& composition, const PatchRegistry& registry, std::string_view patch,
                               std::string_view port) {
    const std::string patchName(patch), portName(port);
    // A name that only the composition holds is refused here, although flatPatch would find it.
    const bool own = document.is_object() && document.contains("patches") && document["patches"].is_object() &&
                     document["patches"].contains(patchName);
    if (!own) throw EditRefused(404, "no patch named " + quotedText(patchName));
    // The ports the page shows for the patch: a class's, or a macro use's published ones.
    const PatchClass* shown = nullptr;
    const MacroUse* use = nullptr;
    // Declared outside the branch because use and shown point into it until the end.
    std::vector<MacroUse> uses;
    const auto flat = flatPatch(composition, patchName);
    if (flat) {
        shown = composition.patches[*flat].patchClass;
    } else if (usesMacros(document)) {
        uses = macroUses(document, source, registry);
        for (const MacroUse& u : uses)
            if (u.name == patchName) use = &u, shown = &u.ports;
    }
    if (shown == nullptr) throw EditRefused(404, "no patch named " + quotedText(patchName));
    // An empty port name picks the class's output port; having none is a 400, an unknown name a
    // 404.
    const PortInfo* found = portName.empty() ? shown->outputPort() : shown->findPort(portName);
    if (found == nullptr && portName.empty())
        throw EditRefused(400, patchName + ": has no output port to preview");
    if (found == nullptr) throw EditRefused(404, patchName + ": no port named " + quotedText(portName));
    if (found->isInput())
        throw EditRefused(400, patchName + "." + found->displayName + ": is an input port; a preview shows an output");
    ResolvedPreview r;
    // Keeps the key of the port found, so an empty port name is stored as the port it led to.
    r.asked = {patchName, found->key};
    r.kind = found->kind;
    r.port.text = patchName + "." + found->displayName;
    if (use == nullptr) {
        // Without a use, shown came from the flat patch, so flat holds an index.
        r.port.patch = *flat;
        r.port.port = found;
        return r;
    }
    // A use's output stands for an inner patch's port; patch names hold no '.'.
    const std::string& inner = use->inner.at(found->position);
    // Splits at the first dot: "blur.Image" gives the patch "blur" and the port "Image".
    const auto dot = inner.find('.');
    const auto innerPatch = flatPatch(composition, inner.substr(0, dot));
    const PortInfo* innerPort =
        innerPatch ? composition.patches[*innerPatch].patchClass->findPort(inner.substr(dot + 1)) : nullptr;
    if (innerPort == nullptr) throw EditRefused(404, r.port.text + ": stands for no port of the expanded composition");
    // innerPort is stored rather than found, which points into uses and would dangle after the
    // return.
    r.port.patch = *innerPatch;
    r.port.port = innerPort;
    return r;
}

}  // namespace quor
