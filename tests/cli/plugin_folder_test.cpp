// A plug-in folder with bad files in it, as a user meets it: the real bundles
// still load beside them, each bad file is named in a warning with the reason,
// and quor validate still fails on it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/QuorRun.h"

namespace fs = std::filesystem;

namespace quor::test {
namespace {

using Json = nlohmann::json;

const fs::path kNoise = fs::path(QUOR_BUILD_PLUGIN_DIR) / "_Quor_PerlinNoise.plugin";
const fs::path kMath = fs::path(QUOR_BUILD_PLUGIN_DIR) / "_Quor_MATHStructure.plugin";

// A copy of the noise bundle cut to its first bytes.
fs::path truncatedCopy(const TempFolder& folder, const std::string& name, std::uintmax_t size) {
    const fs::path file = folder.path() / name;
    fs::copy_file(kNoise, file);
    fs::resize_file(file, size);
    return file;
}

struct BadFile {
    const char* what;
    std::string file;    // its name in the folder
    std::string reason;  // words only the right warning holds
};

// The math bundle beside one bad file of each kind. The bad noise files sort
// before the math bundle, so nothing after them may be lost.
std::vector<BadFile> fillFolder(const TempFolder& folder) {
    fs::copy_file(kMath, folder.path() / "_Quor_MATHStructure.plugin");
    truncatedCopy(folder, "Cut.plugin", 4096);
    folder.write("Text.plugin", "not a library\n");
    fs::create_symlink(folder.path() / "gone.plugin", folder.path() / "Dangling.plugin");
    // Another copy of the math bundle under another name: its classes are registered already.
    fs::copy_file(kMath, folder.path() / "_Quor_MATHStructure_copy.plugin");
    return {
        {"truncated", "Cut.plugin", "beyond the end of the file"},
        {"not ELF", "Text.plugin", "no ELF signature"},
        {"dangling symlink", "Dangling.plugin", "no such file"},
        {"duplicate class", "_Quor_MATHStructure_copy.plugin", "is already registered"},
    };
}

TEST(PluginFolder, BadBundlesAreNamedAndTheRestLoads) {
    TempFolder folder;
    const std::vector<BadFile> bad = fillFolder(folder);
    const QuorResult list = runQuor({"list", "--no-default-plugins", "--plugins", folder.path().string()});
    ASSERT_TRUE(list.exited) << "signal " << list.signal;
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_NE(list.out.find("_Quor_MATH_3DStructure"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("_Quor_MATH_1DStructure"), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find("_Quor_PerlinNoise"), std::string::npos) << list.out;
    for (const BadFile& b : bad) {
        SCOPED_TRACE(b.what);
        const std::string path = (folder.path() / b.file).string();
        const std::size_t at = list.err.find("warning: plug-in bundle " + path + ": ");
        ASSERT_NE(at, std::string::npos) << list.err;
        const std::string line = list.err.substr(at, list.err.find('\n', at) - at);
        EXPECT_NE(line.find(b.reason), std::string::npos) << line;
    }
    // --quiet keeps them to itself.
    const QuorResult quiet = runQuor({"-q", "list", "--no-default-plugins", "--plugins", folder.path().string()});
    EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");

    // A patch from the skipped bundle is named as unknown; one from the rest runs.
    const QuorResult noise =
        runQuor({"eval", "_Quor_PerlinNoise", "--no-default-plugins", "--plugins", folder.path().string()});
    ASSERT_TRUE(noise.exited) << "signal " << noise.signal;
    EXPECT_EQ(noise.exitCode, 2);
    EXPECT_NE(noise.err.find("unknown patch \"_Quor_PerlinNoise\""), std::string::npos) << noise.err;
    const QuorResult math =
        runQuor({"eval", "_Quor_MATH_1DStructure", "Structure_A=[1,2]", "--plugins", folder.path().string()});
    EXPECT_EQ(math.exitCode, 0) << math.err;
}

// A user's folder, given by the option or the variable, comes before the
// installed one, which stays searched; a bundle file of the same name in a
// later folder is skipped with a warning naming both files.
TEST(PluginFolder, AUserFolderComesFirstAndKeepsTheInstalledBundles) {
    TempFolder user;
    const fs::path faults = user.path() / "runtime_faults.plugin";
    fs::copy_file(QUOR_RUNTIME_FAULTS_BUNDLE, faults);
    const fs::path installedNoise = fs::path(QUOR_BUILD_PLUGIN_DIR) / "_Quor_PerlinNoise.plugin";
    QuorOptions byVariable;
    byVariable.environment["QUOR_PLUGIN_PATH"] = user.path().string();
    QuorOptions noVariable;
    noVariable.environment["QUOR_PLUGIN_PATH"] = std::nullopt;
    const struct {
        const char* how;
        std::vector<std::string> args;
        const QuorOptions& options;
        std::string from;
    } ways[] = {
        {"QUOR_PLUGIN_PATH", {"list"}, byVariable, "QUOR_PLUGIN_PATH"},
        {"--plugins", {"--plugins", user.path().string(), "list"}, noVariable, "--plugins"},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.how);
        const QuorResult list = runQuor(w.args, w.options);
        ASSERT_EQ(list.exitCode, 0) << list.err;
        EXPECT_EQ(list.err, "");
        const std::size_t mine = list.out.find("runtime_faults (" + faults.string() + ", from " + w.from + ")\n");
        const std::size_t quors = list.out.find("_Quor_PerlinNoise (" + installedNoise.string() +
                                                ", from the installed plug-in folder)\n");
        EXPECT_NE(mine, std::string::npos) << list.out;
        EXPECT_NE(quors, std::string::npos) << list.out;
        EXPECT_LT(mine, quors) << list.out;
        std::vector<std::string> eval(w.args.begin(), w.args.end() - 1);
        eval.insert(eval.end(), {"eval", "_Quor_PerlinNoise", "Iterations=1"});
        EXPECT_EQ(runQuor(eval, w.options).exitCode, 0);
    }
    // Only the given folder, when asked.
    const QuorResult only = runQuor({"--no-default-plugins", "eval", "_Quor_PerlinNoise"}, byVariable);
    EXPECT_EQ(only.exitCode, 2);
    EXPECT_NE(only.err.find("unknown patch \"_Quor_PerlinNoise\""), std::string::npos) << only.err;

    // A stale copy of the noise bundle in the user's folder: it wins, and the
    // installed one is skipped in a warning that names both.
    const fs::path stale = user.path() / "_Quor_PerlinNoise.plugin";
    fs::copy_file(installedNoise, stale);
    const QuorResult shadowed = runQuor({"list"}, byVariable);
    ASSERT_EQ(shadowed.exitCode, 0) << shadowed.err;
    EXPECT_NE(shadowed.out.find("_Quor_PerlinNoise (" + stale.string() + ", from QUOR_PLUGIN_PATH)"), std::string::npos)
        << shadowed.out;
    EXPECT_EQ(shadowed.err, "quor: warning: plug-in bundle " + installedNoise.string() + ": skipped, as " +
                                stale.string() + ", found first, has the same name\n");
    // The same folder twice, or the installed folder named too, warns of nothing.
    QuorOptions twice;
    twice.environment["QUOR_PLUGIN_PATH"] = std::string(QUOR_BUILD_PLUGIN_DIR) + ":" + QUOR_BUILD_PLUGIN_DIR + "/.";
    const QuorResult same = runQuor({"list"}, twice);
    EXPECT_EQ(same.exitCode, 0);
    EXPECT_EQ(same.err, "");
}

TEST(PluginFolder, TruncatedBundlesAreRefusedBeforeLoading) {
    // Cut inside the ELF header, inside the program headers, and inside the segments.
    TempFolder folder;
    for (std::uintmax_t size : {40, 100, 4096}) {
        SCOPED_TRACE(size);
        const fs::path file = truncatedCopy(folder, "Cut" + std::to_string(size) + ".plugin", size);
        const QuorResult info =
            runQuor({"info", "_Quor_PerlinNoise", "--plugins", kNoise.string() + ":" + file.string()});
        ASSERT_TRUE(info.exited) << "signal " << info.signal;
        EXPECT_EQ(info.exitCode, 2) << info.out;
        EXPECT_NE(info.err.find(file.string() + ": not a loadable ELF shared library"), std::string::npos) << info.err;
    }
}

TEST(PluginFolder, ValidateFailsOnTheBadBundles) {
    TempFolder folder;
    truncatedCopy(folder, "Cut.plugin", 4096);
    folder.write("Text.plugin", "not a library\n");
    const QuorResult report = runQuor({"validate", "--plugins", folder.path().string(), "--repeat", "1", "--json"});
    ASSERT_TRUE(report.exited) << "signal " << report.signal;
    EXPECT_EQ(report.exitCode, 1) << report.err;
    const Json json = Json::parse(report.out);
    ASSERT_EQ(json.at("bundles").size(), 2u) << report.out;
    for (const Json& bundle : json.at("bundles")) {
        EXPECT_FALSE(bundle.at("passed").get<bool>()) << bundle.dump();
        const Json& load = bundle.at("checks").at(0);
        EXPECT_EQ(load.at("name"), "load");
        EXPECT_FALSE(load.at("passed").get<bool>());
        EXPECT_NE(load.at("detail").get<std::string>().find("not a loadable ELF shared library"), std::string::npos)
            << load.dump();
    }
}

TEST(PluginFolder, AMissingFolderInTheSearchPathIsSkippedUnlessItIsTheOnlyOne) {
    TempFolder folder;
    const std::string gone = (folder.path() / "gone").string();
    const std::string plugins = fs::path(QUOR_BUILD_PLUGIN_DIR).string();
    for (const std::string& path : {gone + ":" + plugins, plugins + ":" + gone}) {
        SCOPED_TRACE(path);
        QuorOptions options;
        options.environment["QUOR_PLUGIN_PATH"] = path;
        const QuorResult list = expectQuor({"list"}, 0, {"warning: plug-in folder " + gone + ": no such folder; skipped"},
                                           options);
        EXPECT_NE(list.out.find("_Quor_PerlinNoise"), std::string::npos) << list.out;
        EXPECT_EQ(expectQuor({"-q", "list"}, 0, {}, options).err, "");
    }
    // Alone, or beside other missing folders only, it stops the command.
    for (const std::string& path : {gone, gone + ":" + gone + "2"}) {
        QuorOptions options;
        options.environment["QUOR_PLUGIN_PATH"] = path;
        expectQuor({"list"}, 2, {"plug-in folder " + gone + ": no such folder"}, options);
    }
}

}  // namespace
}  // namespace quor::test
