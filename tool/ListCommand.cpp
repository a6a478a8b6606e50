// quor list: the bundles found and the patches in each.
#include <filesystem>

#include "host/core/BundleLoader.h"
#include "host/output/Writers.h"
#include "tool/Commands.h"

namespace quor::tool {

namespace fs = std::filesystem;

namespace {

// Where a bundle's search-path entry came from.
std::string sourceOf(const GlobalOptions& options, const LoadedBundle& bundle) {
    // Passing an error code keeps equivalent from throwing when a folder does not exist; it
    // returns false and the bundle is put down to one of the other sources.
    std::error_code ec;
    // Compares the folders themselves, not their spelling, so a relative path or a symbolic link
    // to the installed folder counts as it.
    if (fs::equivalent(bundle.source, installedPluginFolder(), ec)) return "the installed plug-in folder";
    return options.plugins.empty() ? "QUOR_PLUGIN_PATH" : "--plugins";
}

}  // namespace

void addListCommand(CLI::App& app, GlobalOptions& options) {
    auto* cmd = app.add_subcommand("list", "List the bundles and their patches");
    // Shared, since the callback reads the flag after this function has returned.
    auto json = std::make_shared<bool>(false);
    cmd->add_flag("--json", *json, "Write the list as JSON");
    cmd->callback([&options, json] {
        PatchRegistry registry = loadRegistry(options);
        std::string out;
        if (*json) {
            out += "[";
            bool firstBundle = true;
            for (const auto& bundle : registry.bundles()) {
                // With no bundles the loop adds nothing and the result is still a valid empty
                // array.
                out += firstBundle ? "\n  " : ",\n  ";
                firstBundle = false;
                out += "{\"bundle\": ";
                appendJsonString(out, bundle.name);
                out += ", \"path\": ";
                appendJsonString(out, bundle.path.string());
                out += ", \"folder\": ";
                appendJsonString(out, bundle.source.string());
                out += ", \"from\": ";
                appendJsonString(out, sourceOf(options, bundle));
                out += ", \"patches\": [";
                // Starts afresh for each bundle, as each has its own list of patches.
                bool first = true;
                for (const auto& c : registry.classes()) {
                    // Classes are matched to bundles by name, so a bundle without patches is still
                    // listed, with an empty array.
                    if (c->bundleName != bundle.name) continue;
                    out += first ? "" : ", ";
                    first = false;
                    out += "{\"name\": ";
                    appendJsonString(out, c->displayName);
                    out += ", \"class\": ";
                    appendJsonString(out, c->className);
                    out += "}";
                }
                out += "]}";
            }
            out += "\n]\n";
        } else {
            for (const auto& bundle : registry.bundles()) {
                out += bundle.name + " (" + bundle.path.string() + ", from " + sourceOf(options, bundle) + ")\n";
                for (const auto& c : registry.classes()) {
                    if (c->bundleName != bundle.name) continue;
                    // Skips the description's first line. Without a line break, find gives npos,
                    // and adding 1 wraps to 0, so the whole text is kept. "Noise\nMakes
                    // noise.\nMore" leaves "Makes noise." after the next cut.
                    std::string firstLine = c->description.substr(c->description.find('\n') + 1);
                    firstLine = firstLine.substr(0, firstLine.find('\n'));
                    out += "  " + c->displayName + "  " + firstLine + "\n";
                }
            }
            if (registry.bundles().empty()) out += "no bundles found\n";
        }
        emit("", out);
    });
}

}  // namespace quor::tool
