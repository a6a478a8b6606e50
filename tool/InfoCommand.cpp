// quor info PATCH: the patch's description and its port table.
#include "host/core/Composition.h"
#include "host/core/MacroExpansion.h"
#include "host/output/Writers.h"
#include "tool/Commands.h"
#include "platform/NSNumber.h"

namespace quor::tool {

namespace {

// Shows a patch's description and port table, as aligned text or as JSON. The callback takes the
// PatchClass from the registry or builds one from a composition file, and from there both kinds go
// through the same code. The text is gathered in one string and emitted at the end, so an error
// while loading or reading prints no partial table. A number a port lacks shows as "-" in the text
// and is left out of the JSON.
std::string limit(const std::optional<double>& v) { return v ? shortestText(*v) : "-"; }

// The default as the port holds it: an index port drops any fraction.
std::string defaultText(const PortInfo& p) {
    if (!p.defaultValue) return "-";
    return p.holdsIndex() ? std::to_string(p.defaultIndex()) : shortestText(*p.defaultValue);
}

// Writes its own leading comma, as in , "minimum": 0.5, so it must follow a field already in the
// object. An absent value adds nothing, not even a null.
void appendOptionalNumber(std::string& out, const char* name, const std::optional<double>& v) {
    if (!v) return;
    out += ", \"";
    out += name;
    out += "\": ";
    appendJsonNumber(out, *v);
}

}  // namespace

void addInfoCommand(CLI::App& app, GlobalOptions& options) {
    auto* cmd = app.add_subcommand("info", "Show a patch's description and ports, with defaults, limits and menus");
    // Shared with the callback, which runs after this function has returned.
    auto patch = std::make_shared<std::string>();
    auto json = std::make_shared<bool>(false);
    cmd->add_option("PATCH", *patch, "Patch, by class name or display name, or a composition file (FILE.json)")->required();
    cmd->add_flag("--json", *json, "Write the information as JSON");
    cmd->callback([&options, patch, json] {
        PatchRegistry registry = loadRegistry(options);
        // A composition file lists the ports it publishes, as a macro.
        PatchClass macro;
        // A patch in the registry takes precedence over a file of the same name. Otherwise macro
        // stays default-constructed, which the next statement reads as "not a macro".
        if (registry.find(*patch) == nullptr && namesMacroFile(*patch))
            macro = macroPatchClass(readComposition(*patch, registry));
        // Either a port or a class name is enough to mark the macro as filled. The reference
        // points into macro or the registry, both locals of the callback, so it holds until the
        // text is emitted.
        const PatchClass& c = macro.ports.empty() && macro.className.empty() ? registry.get(*patch) : macro;
        std::string out;
        // May be null for a mode without a name; the text form then prints the number, while the
        // JSON form writes the number in every case.
        const char* timeMode = timeModeName(c.timeMode);
        const char* executionMode = executionModeName(c.executionMode);
        if (*json) {
            out += "{\"name\": ";
            appendJsonString(out, c.displayName);
            out += ", \"class\": ";
            appendJsonString(out, c.className);
            out += ", \"bundle\": ";
            appendJsonString(out, c.bundleName);
            out += ", \"description\": ";
            appendJsonString(out, c.description);
            out += ", \"executionMode\": " + std::to_string(static_cast<int>(c.executionMode));
            out += ", \"timeMode\": " + std::to_string(static_cast<int>(c.timeMode));
            out += ", \"ports\": [";
            for (std::size_t i = 0; i < c.ports.size(); ++i) {
                const PortInfo& p = c.ports[i];
                // The comma goes before each port but the first, so the list never ends in one.
                out += i ? ",\n  " : "\n  ";
                out += "{\"key\": ";
                appendJsonString(out, p.key);
                out += ", \"name\": ";
                appendJsonString(out, p.displayName);
                out += std::string(", \"direction\": \"") + (p.isInput() ? "input" : "output") + "\"";
                out += std::string(", \"kind\": \"") + kindName(p.kind) + "\"";
                // Index ports write a whole number. The others go through appendOptionalNumber,
                // which also covers a port with no default.
                if (p.defaultValue && p.holdsIndex())
                    out += ", \"default\": " + std::to_string(p.defaultIndex());
                else
                    appendOptionalNumber(out, "default", p.defaultValue);
                appendOptionalNumber(out, "minimum", p.minimum);
                appendOptionalNumber(out, "maximum", p.maximum);
                if (p.isMenu()) {
                    out += ", \"menu\": [";
                    for (std::size_t m = 0; m < p.menuItems.size(); ++m) {
                        if (m) out += ", ";
                        appendJsonString(out, p.menuItems[m]);
                    }
                    out += "]";
                }
                out += "}";
            }
            out += "\n]}\n";
        } else {
            out += c.description + "\n\n";
            // A class without a descriptor is shown as a macro: it has a time mode to show, but
            // the line leaves out the class name and execution mode.
            if (c.descriptor == nullptr)
                out += "composition " + c.bundleName + ", used as a macro; time mode " +
                       (timeMode ? timeMode : std::to_string(static_cast<int>(c.timeMode))) + "\n\n";
            else
                out += "class " + c.className + " in bundle " + c.bundleName + "; execution mode " +
                   (executionMode ? executionMode : std::to_string(static_cast<int>(c.executionMode))) +
                   ", time mode " + (timeMode ? timeMode : std::to_string(static_cast<int>(c.timeMode))) + "\n\n";
            out += "ports:\n";
            for (const PortInfo& p : c.ports) {
                std::string line = "  " + p.displayName;
                // Pads to column 20 but always adds at least one space: "  Amount" has 8
                // characters and grows to 20, while a line of 27 grows to 28 and pushes the rest
                // right. The padding to 40 below works the same way.
                line.resize(std::max<std::size_t>(line.size() + 1, 20), ' ');
                line += std::string(p.isInput() ? "input  " : "output ") + kindName(p.kind);
                line.resize(std::max<std::size_t>(line.size() + 1, 40), ' ');
                line += "key " + p.key;
                // A number or index output shows the default it reads as when unset, and its limits, if it has any.
                const bool scalarOutputLimits = p.isScalarOutput() && (p.defaultValue || p.minimum || p.maximum);
                // Structure inputs have no default or limits to show, so their line ends at the
                // key.
                if ((p.isInput() && p.kind != QCPortKind::StructureIn) || scalarOutputLimits)
                    line += "  default " + defaultText(p) + "  min " + limit(p.minimum) + "  max " + limit(p.maximum);
                out += line + "\n";
                if (p.isMenu()) {
                    out += "      menu:";
                    // The number is the item's position from 0, the index that a menu input
                    // accepts in place of its label.
                    for (std::size_t m = 0; m < p.menuItems.size(); ++m)
                        out += " " + std::to_string(m) + "=\"" + p.menuItems[m] + "\"";
                    out += "\n";
                }
            }
        }
        emit("", out);
    });
}

}  // namespace quor::tool
