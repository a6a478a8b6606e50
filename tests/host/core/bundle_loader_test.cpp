// The host's bundle loader: every file or folder it must refuse gives a
// UsageError naming it, and good bundles load from any form of path.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/bundles/noise/NoiseBundle.h"
#include "host/core/HostError.h"

namespace fs = std::filesystem;

namespace quor::test {
namespace {

// A fresh folder under the test temp folder, removed afterwards.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::path(::testing::TempDir()) / "quor-loader-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    fs::path write(const std::string& name, const std::string& content) const {
        std::ofstream(path_ / name) << content;
        return path_ / name;
    }

private:
    fs::path path_;
};

fs::path brokenBundle(const char* name) { return fs::path(QUOR_BROKEN_BUNDLE_DIR) / (std::string(name) + ".plugin"); }

// Runs f and answers the UsageError's message, or fails.
std::string usageErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const UsageError& e) {
        return e.what();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "raised something other than UsageError: " << e.what();
        return {};
    }
    ADD_FAILURE() << "no error";
    return {};
}

TEST(BundleLoader, RefusesBadBundleFiles) {
    TempFolder temp;
    fs::create_directory(temp.path() / "folder.plugin");
    struct Case {
        const char* what;
        fs::path file;
        std::string expected;  // besides the file's path
    };
    const std::vector<Case> cases = {
        {"missing file", temp.path() / "absent.plugin", "no such file"},
        {"folder", temp.path() / "folder.plugin", "not a regular file"},
        {"text file", temp.write("text.plugin", "not a library\n"), "cannot be loaded as a shared library"},
        {"empty file", temp.write("empty.plugin", ""), "cannot be loaded as a shared library"},
        {"no entry", brokenBundle("no_entry"), "no QuorPlugInBundleEntry entry"},
        {"wrong ABI", brokenBundle("wrong_abi"), "ABI version 99, expected " + std::to_string(QUOR_PLUGIN_ABI_VERSION)},
        {"entry answers null", brokenBundle("null_entry"), "answered nothing"},
        {"incomplete class", brokenBundle("incomplete_class"), "class descriptor 0 is incomplete"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string message = usageErrorOf([&] { loadBundle(c.file); });
        EXPECT_NE(message.find(c.file.string()), std::string::npos) << message;
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    }
}

TEST(BundleLoader, RefusesBadFolders) {
    TempFolder temp;
    const std::string missing = usageErrorOf([&] { loadBundlesFrom({temp.path() / "absent"}); });
    EXPECT_NE(missing.find((temp.path() / "absent").string()), std::string::npos) << missing;
    EXPECT_NE(missing.find("no such folder"), std::string::npos) << missing;

    // One foreign .plugin spoils the load, even beside a good folder.
    const fs::path foreign = temp.write("foreign.plugin", "#!/bin/sh\n");
    const std::string spoiled = usageErrorOf([&] { loadBundlesFrom({fs::path(QUOR_BUILD_PLUGIN_DIR), temp.path()}); });
    EXPECT_NE(spoiled.find(foreign.string()), std::string::npos) << spoiled;
}

TEST(BundleLoader, AFolderWithoutBundlesLoadsNothing) {
    TempFolder temp;
    temp.write("README.txt", "not a bundle\n");
    temp.write("plugin", "no extension\n");
    PatchRegistry registry = PatchRegistry::load({temp.path()});
    EXPECT_TRUE(registry.bundles().empty());
    const std::string message = usageErrorOf([&] { registry.get("_Quor_PerlinNoise"); });
    EXPECT_NE(message.find("_Quor_PerlinNoise"), std::string::npos) << message;
    EXPECT_NE(message.find("no bundles were found"), std::string::npos) << message;
}

TEST(BundleLoader, ABundleNameSeenTwiceLoadsFromTheFirstFolder) {
    TempFolder temp;
    fs::copy_file(noiseBundlePath(), temp.path() / "_Quor_PerlinNoise.plugin");
    const std::vector<LoadedBundle> bundles = loadBundlesFrom({temp.path(), fs::path(QUOR_BUILD_PLUGIN_DIR)});
    std::size_t noise = 0;
    for (const LoadedBundle& b : bundles) {
        if (b.name != "_Quor_PerlinNoise") continue;
        ++noise;
        EXPECT_EQ(b.path, temp.path() / "_Quor_PerlinNoise.plugin");
    }
    EXPECT_EQ(noise, 1u);
}

TEST(BundleLoader, AClassRegisteredTwiceIsRefused) {
    TempFolder temp;
    const fs::path copy = temp.path() / "Copy.plugin";
    fs::copy_file(noiseBundlePath(), copy);
    const std::string message = usageErrorOf([&] { PatchRegistry::load({noiseBundlePath(), copy}); });
    EXPECT_NE(message.find(copy.string()), std::string::npos) << message;
    EXPECT_NE(message.find("_Quor_PerlinNoisePlugIn"), std::string::npos) << message;
}

TEST(BundleLoader, LoadsABundleNamedByARelativePath) {
    // dlopen reads a name without a slash as a library to search for, not as
    // a file in the current folder; the loader must open the file it checked.
    const fs::path before = fs::current_path();
    fs::current_path(QUOR_BUILD_PLUGIN_DIR);
    std::string error;
    try {
        const LoadedBundle bundle = loadBundle("_Quor_PerlinNoise.plugin");
        EXPECT_EQ(bundle.name, "_Quor_PerlinNoise");
        EXPECT_NE(bundle.entry, nullptr);
    } catch (const std::exception& e) {
        error = e.what();
    }
    fs::current_path(before);
    EXPECT_EQ(error, "");
}

}  // namespace
}  // namespace quor::test
