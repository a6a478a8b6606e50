// quor __complete INDEX WORD...: what the shell may offer for word INDEX of
// a quor command line (WORD... without the leading "quor"), read from quor's
// own metadata: the subcommands and their options as the command line
// declares them, option values from their declared choices, patch names,
// input ports with "=", menu labels from the loaded bundles. Not a
// subcommand of the help; tool/quor.bash-completion drives it.
//
// One candidate a line. A line that starts with ':' asks the shell instead:
//   :files:PREFIX:GLOB   file names after PREFIX ("Structure_A=@"), matching GLOB when given
//   :dirs:               folder names
#include <set>

#include "host/core/BundleLoader.h"
#include "host/output/ColourMap.h"
#include "host/output/StandardOutput.h"
#include "tool/Commands.h"

namespace quor::tool {

namespace {

// What is printed, gathered and written at the end to quor's own output.
std::string& out() {
    static std::string text;
    return text;
}

struct Line {
    std::vector<std::string> words;  // after "quor"
    std::size_t index = 0;           // of the word being completed
    std::string current() const { return index < words.size() ? words[index] : std::string(); }
};

bool takesValue(const CLI::Option* option) { return option->get_type_size_max() > 0 && option->nonpositional(); }

const CLI::Option* optionNamed(const CLI::App* app, const std::string& name) {
    for (const CLI::Option* option : app->get_options())
        if (option->nonpositional() && option->check_name(name)) return option;
    return nullptr;
}

// The choices an option declares in its type ("TEXT:{xy,xz,yz,series}").
std::vector<std::string> declaredChoices(const CLI::Option* option) {
    const std::string type = option->get_type_name();
    const std::size_t open = type.find('{'), close = type.rfind('}');
    std::vector<std::string> choices;
    if (open == std::string::npos || close == std::string::npos || close < open) return choices;
    std::string item;
    for (const char c : type.substr(open + 1, close - open - 1)) {
        if (c == ',') {
            choices.push_back(item);
            item.clear();
        } else {
            item += c;
        }
    }
    choices.push_back(item);
    return choices;
}

std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> items;
    std::string item;
    for (const char c : list + ",") {
        if (c == ',') {
            while (!item.empty() && item.front() == ' ') item.erase(item.begin());
            if (!item.empty()) items.push_back(item);
            item.clear();
        } else {
            item += c;
        }
    }
    return items;
}

void print(const std::vector<std::string>& candidates, const std::string& current) {
    std::set<std::string> seen;
    for (const std::string& c : candidates)
        if (c.starts_with(current) && seen.insert(c).second) out() += c + "\n";
}

// The values of an option, or a request for file or folder names.
void optionValues(const CLI::Option* option, const std::string& current) {
    const std::string name = option->get_name(false, true);
    if (name.find("--output") != std::string::npos) {
        out() += ":files::\n";
    } else if (name.find("--plugins") != std::string::npos) {
        out() += ":dirs:\n";
    } else if (name.find("--colormap") != std::string::npos) {
        print(split(colourMapNames()), current);
    } else if (name.find("--osc") != std::string::npos) {
        print({"osc.udp://", "osc.tcp://"}, current);
    } else if (name.find("--background") != std::string::npos) {
        print({"white", "black"}, current);
    } else {
        print(declaredChoices(option), current);
    }
}

// PORT=VALUE words of a patch: ports with "=", menu labels, files after "@".
void portWords(const PatchClass& patch, const std::string& current) {
    const std::size_t eq = current.find('=');
    if (eq == std::string::npos) {
        std::vector<std::string> names;
        for (const PortInfo& p : patch.ports) {
            if (!p.isInput()) continue;
            // Display names with spaces would need quoting; the key serves.
            names.push_back((p.displayName.find(' ') == std::string::npos ? p.displayName : p.key) + "=");
            if (current.size() > 0 && p.key.starts_with(current)) names.push_back(p.key + "=");
        }
        print(names, current);
        return;
    }
    const PortInfo* port = patch.findPort(current.substr(0, eq));
    if (port == nullptr || !port->isInput()) return;
    const std::string value = current.substr(eq + 1);
    if (port->kind == QCPortKind::StructureIn) {
        if (value.starts_with('@'))
            out() += ":files:" + current.substr(0, eq + 2) + ":\n";
        else
            print({current.substr(0, eq + 1) + "@"}, current);
        return;
    }
    std::vector<std::string> values;
    for (const std::string& item : port->menuItems) values.push_back(current.substr(0, eq + 1) + item);
    print(values, current);
}

void complete(CLI::App& app, const Line& line, GlobalOptions options) {
    const std::string current = line.current();
    const CLI::App* command = nullptr;
    std::vector<std::string> positionals;  // of the subcommand, before the current word
    for (std::size_t i = 0; i < line.index && i < line.words.size(); ++i) {
        const std::string& w = line.words[i];
        const CLI::App* scope = command ? command : &app;
        if (w.starts_with("-") && w != "-") {
            const std::string name = w.substr(0, w.find('='));
            const CLI::Option* option = optionNamed(scope, name);
            if (option == nullptr && command) option = optionNamed(&app, name);  // global options fall through
            if (option && takesValue(option) && w.find('=') == std::string::npos) {
                if (i + 1 == line.index) {
                    optionValues(option, current);
                    return;
                }
                if (name == "--plugins" && i + 1 < line.words.size()) options.plugins = line.words[i + 1];
                ++i;
            }
            continue;
        }
        if (!command) {
            for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
                if (sub->get_name() == w) command = sub;
            continue;
        }
        positionals.push_back(w);
    }
    if (!command) {
        std::vector<std::string> words;
        if (current.starts_with("-")) {
            for (const CLI::Option* option : app.get_options())
                for (const std::string& n : option->get_lnames()) words.push_back("--" + n);
        } else {
            for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
                if (!sub->get_group().empty()) words.push_back(sub->get_name());
        }
        print(words, current);
        return;
    }
    if (current.starts_with("-")) {
        std::vector<std::string> words;
        for (const CLI::App* scope : {command, static_cast<const CLI::App*>(&app)})
            for (const CLI::Option* option : scope->get_options())
                if (option->nonpositional())
                    for (const std::string& n : option->get_lnames()) words.push_back("--" + n);
        print(words, current);
        return;
    }
    const std::string name = command->get_name();
    auto registry = [&] {
        options.quiet = true;
        return loadRegistry(options);
    };
    if (name == "run") {
        if (positionals.empty()) out() += ":files::*.json\n";
        return;
    }
    if (name == "validate") {
        out() += ":files::*.plugin\n:dirs:\n";
        return;
    }
    if (name != "info" && name != "eval" && name != "render" && name != "studio") return;
    try {
        const PatchRegistry patches = registry();
        if (positionals.empty()) {
            std::vector<std::string> names;
            for (const auto& c : patches.classes())
                names.push_back(c->displayName.find(' ') == std::string::npos ? c->displayName : c->className);
            print(names, current);
            if (name == "render" || name == "studio") out() += ":files::*.json\n";
            return;
        }
        if (name == "info") return;
        if (const PatchClass* patch = patches.find(positionals.front())) portWords(*patch, current);
    } catch (const std::exception&) {
        // No bundles to read: nothing to offer.
    }
}

}  // namespace

int completeCommandLine(CLI::App& app, const std::vector<std::string>& args) {
    if (args.empty()) return 2;
    Line line;
    try {
        line.index = static_cast<std::size_t>(std::stoul(args.front()));
    } catch (const std::exception&) {
        return 2;
    }
    line.words.assign(args.begin() + 1, args.end());
    complete(app, line, GlobalOptions{});
    return writeStandardOutput(out()) ? 0 : 2;
}

}  // namespace quor::tool
