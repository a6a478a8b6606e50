/*
 * Builds the table of patch classes that names are looked up in. load hands each bundle to add,
 * which reads its descriptors into PatchClass objects and refuses a name the table already answers
 * to; find and get search the table in order of registration. The order of bundles matters,
 * because the first holder of a name keeps it.
 */
#include "host/core/PatchRegistry.h"

#include "host/core/HostError.h"
#include "host/core/QuotedText.h"

namespace quor {

PatchRegistry PatchRegistry::load(const std::vector<std::filesystem::path>& folders, const BundleWarning& warn) {
    PatchRegistry registry;
    for (const LoadedBundle& bundle : loadBundlesFrom(folders, warn)) {
        // No catch here: the UsageError of a bundle named directly ends the whole load.
        if (!bundle.foundInFolder) {
            registry.add(bundle);
            continue;
        }
        try {
            registry.add(bundle);
        } catch (const UsageError& e) {
            warn(std::string(e.what()) + "; skipped");
        }
    }
    return registry;
}

void PatchRegistry::add(const LoadedBundle& bundle) {
    // Every class is read before any is registered: a bundle joins whole or not at all.
    std::vector<std::unique_ptr<PatchClass>> added;
    for (std::uint32_t i = 0; i < bundle.entry->classCount; ++i) {
        const QCPlugInClassDescriptor& descriptor = bundle.entry->classes[i];
        // find matches display names too, so a class name equal to an earlier class's display name
        // is refused as well.
        if (const PatchClass* first = find(descriptor.className)) {
            std::string by = "bundle " + first->bundleName;
            for (const LoadedBundle& b : bundles_)
                if (b.name == first->bundleName) by = "plug-in bundle " + b.path.string();
            throw UsageError("plug-in bundle " + bundle.path.string() + ": class " + descriptor.className +
                             " is already registered by " + by);
        }
        added.push_back(std::make_unique<PatchClass>(readPatchClass(bundle.name, descriptor)));
    }
    // Only the owning pointers move, so a PatchClass keeps its address as the vector grows and a
    // PatchInstance can hold a pointer to it.
    for (auto& c : added) classes_.push_back(std::move(c));
    bundles_.push_back(bundle);
}

const PatchClass* PatchRegistry::find(const std::string& name) const noexcept {
    // Two passes, so a class name wins over an equal display name registered earlier.
    for (const auto& c : classes_)
        if (c->className == name) return c.get();
    for (const auto& c : classes_)
        if (c->displayName == name) return c.get();
    return nullptr;
}

const PatchClass& PatchRegistry::get(const std::string& name) const {
    if (const PatchClass* c = find(name)) return *c;
    std::string list;
    for (const auto& c : classes_) list += (list.empty() ? "" : ", ") + c->displayName;
    if (list.empty()) list = "none (no bundles were found; see --plugins)";
    throw UsageError("unknown patch " + quotedText(name) + "; known patches: " + list);
}

}  // namespace quor
