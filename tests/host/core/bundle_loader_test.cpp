// The host's bundle loader: every file or folder it must refuse gives a
// UsageError naming it, a bad bundle in a folder is skipped with a warning,
// and good bundles load from any form of path.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host/core/HostError.h"
#include "tests/bundles/noise/NoiseBundle.h"

namespace fs = std::filesystem;

namespace quor::test {
namespace {

// A fresh folder under the test temp folder, removed afterwards.
class TempFolder {
public:
    // mkdtemp writes the real name over the six X's in place, so the pattern has to be a writable
    // string, and path_ is taken from it only after the call. A failure is recorded without ending
    // the test, since a constructor cannot use gtest's fatal assertions.
    TempFolder() {
        std::string pattern = (fs::path(::testing::TempDir()) / "quor-loader-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        path_ = pattern;
    }
    ~TempFolder() {
        // With an error_code, remove_all reports a filesystem error there instead of throwing; an
        // exception leaving a destructor would end the whole test program. A folder that cannot be
        // removed is left behind silently.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    fs::path write(const std::string& name, const std::string& content) const {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file, so its content is complete before the caller hands the path to the loader.
        std::ofstream(path_ / name) << content;
        return path_ / name;
    }

private:
    fs::path path_;
};

fs::path brokenBundle(const char* name) { return fs::path(QUOR_BROKEN_BUNDLE_DIR) / (std::string(name) + ".plugin"); }

// Runs f and answers the UsageError's message, or fails.
std::string usageErrorOf(const std::function<void()>& f) {
    // The UsageError handler stands first, so the wider handler below sees only other exceptions.
    // Each of the other two ways out records a failure and answers an empty string; callers then
    // search it for a text that is not there, so their own checks fail too.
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

// The supported version comes from the host's constant rather than from a literal, so the expected
// text follows a change of QUOR_PLUGIN_ABI_VERSION.
std::string versionText(std::uint16_t major, std::uint16_t minor) {
    return "built for plug-in ABI " + abiVersionText({major, minor}) + "; this quor supports " +
           abiVersionText(QUOR_PLUGIN_ABI_VERSION);
}

TEST(BundleLoader, RefusesBadBundleFiles) {
    TempFolder temp;
    // A folder with the right extension shows that the name alone does not make a bundle.
    fs::create_directory(temp.path() / "folder.plugin");
    // The link's target is never created. The loader must still tell this case from a plain
    // missing file, as the "(a symbolic link to " part of the expected message checks.
    fs::create_symlink(temp.path() / "gone.plugin", temp.path() / "dangling.plugin");
    // The noise bundle cut inside its program headers, and inside its segments.
    auto cut = [&](const char* name, std::uintmax_t size) {
        // Each cut works on its own copy, as resize_file changes the file in place and the built
        // noise bundle is shared with other tests. A 64-bit ELF header takes 64 bytes, so a copy
        // of 100 bytes keeps it whole and ends 36 bytes later.
        fs::copy_file(noiseBundlePath(), temp.path() / name);
        fs::resize_file(temp.path() / name, size);
        return temp.path() / name;
    };
    struct Case {
        const char* what;
        fs::path file;
        // Matched as a part of the message, so a case may give just the words that set its refusal
        // apart.
        std::string expected;  // besides the file's path
    };
    // Building this table also makes the files: write and cut run as their rows are evaluated. The
    // newer minor is one above the host's own, so that row stays a refusal when the host's minor
    // rises.
    const std::vector<Case> cases = {
        {"missing file", temp.path() / "absent.plugin", "no such file"},
        {"dangling symlink", temp.path() / "dangling.plugin", "no such file (a symbolic link to "},
        {"folder", temp.path() / "folder.plugin", "not a regular file"},
        {"text file", temp.write("text.plugin", "not a library\n"), "no ELF signature"},
        {"empty file", temp.write("empty.plugin", ""), "the ELF header lies beyond the end of the file"},
        {"cut in the program headers", cut("headers.plugin", 100), "program header table lies beyond the end"},
        {"cut in the segments", cut("segments.plugin", 4096), "lies beyond the end of the file of 4096 bytes"},
        {"no entry", brokenBundle("no_entry"), "no QuorPlugInBundleEntry entry"},
        {"other major", brokenBundle("wrong_abi"), versionText(99, 0)},
        {"first ABI", brokenBundle("old_abi"), versionText(1, 0)},
        {"newer minor", brokenBundle("newer_minor"),
         versionText(QUOR_PLUGIN_ABI_VERSION.major, QUOR_PLUGIN_ABI_VERSION.minor + 1)},
        {"entry answers null", brokenBundle("null_entry"), "answered nothing"},
        {"incomplete class", brokenBundle("incomplete_class"),
         "class 0 (_Quor_IncompletePlugIn): a class method is missing"},
        {"classes counted, no table", brokenBundle("null_class_table"), "the class table is missing (2 classes"},
        {"ports counted, no list", brokenBundle("null_ports"),
         "class 0 (_Quor_MinimalPlugIn): the port table is missing (2 ports"},
        {"unknown port kind", brokenBundle("unknown_kind"), "port \"inputStrange\" has an unknown kind (9)"},
        {"number output in a bundle for 2.2", brokenBundle("output_before_its_minor"),
         "port \"outputLevel\" is a number output, which needs plug-in ABI 2.3 (the bundle was built for 2.2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Should the loader accept the file, the message is empty and both searches below fail as
        // well, under the trace naming the case.
        const std::string message = usageErrorOf([&] { loadBundle(c.file); });
        EXPECT_NE(message.find(c.file.string()), std::string::npos) << message;
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    }
}

TEST(BundleLoader, ABadBundleInAFolderIsSkippedWithAWarning) {
    TempFolder temp;
    // A folder that does not exist is an error even in the call that scans folders; the leniency
    // below covers just the bundles found inside one.
    const std::string missing = usageErrorOf([&] { loadBundlesFrom({temp.path() / "absent"}); });
    EXPECT_NE(missing.find((temp.path() / "absent").string()), std::string::npos) << missing;
    EXPECT_NE(missing.find("no such folder"), std::string::npos) << missing;

    // A foreign .plugin, and a copy whose class is registered already, beside good folders.
    const fs::path foreign = temp.write("foreign.plugin", "#!/bin/sh\n");
    // The copy has a file name of its own, so it is not passed over as a bundle name seen twice.
    // It gets as far as registering its class, and is refused there.
    const fs::path copy = temp.path() / "Copy.plugin";
    fs::copy_file(noiseBundlePath(), copy);
    std::vector<std::string> warnings;
    // The build's folder comes first, so its noise bundle owns the class and the copy is the one
    // turned away. With the folders swapped, the second warning would name the paths the other way
    // round.
    const PatchRegistry registry = PatchRegistry::load({fs::path(QUOR_BUILD_PLUGIN_DIR), temp.path()},
                                                       [&](const std::string& w) { warnings.push_back(w); });
    // Fatal, because the next checks index both warnings.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0],
              "plug-in bundle " + foreign.string() + ": not a loadable ELF shared library: no ELF signature; skipped");
    EXPECT_EQ(warnings[1],
              "plug-in bundle " + copy.string() + ": class _Quor_PerlinNoisePlugIn is already registered by plug-in bundle " +
                  (fs::path(QUOR_BUILD_PLUGIN_DIR) / "_Quor_PerlinNoise.plugin").string() + "; skipped");
    // Two skipped bundles must not cost the good ones their place: the noise and math classes are
    // still found, and the loop below checks that the refused copy was not kept among the loaded
    // bundles.
    EXPECT_NE(registry.find("_Quor_PerlinNoise"), nullptr);
    EXPECT_NE(registry.find("_Quor_MATH_3DStructure"), nullptr);
    for (const LoadedBundle& b : registry.bundles()) EXPECT_NE(b.path, copy);
    // A bundle named itself must load.
    const std::string named = usageErrorOf([&] { PatchRegistry::load({foreign}); });
    // The same foreign file that gave a warning as part of a folder raises an error when its own
    // path is given to load.
    EXPECT_NE(named.find(foreign.string()), std::string::npos) << named;
}

TEST(BundleLoader, AFolderWithoutBundlesLoadsNothing) {
    TempFolder temp;
    // Neither file has the .plugin extension. The second is the near miss: a file called just
    // "plugin" has an empty extension.
    temp.write("README.txt", "not a bundle\n");
    temp.write("plugin", "no extension\n");
    PatchRegistry registry = PatchRegistry::load({temp.path()});
    EXPECT_TRUE(registry.bundles().empty());
    // An empty registry is no error by itself; asking it for a class is. The message must name the
    // class wanted and say that no bundles were found, so the cause shows.
    const std::string message = usageErrorOf([&] { registry.get("_Quor_PerlinNoise"); });
    EXPECT_NE(message.find("_Quor_PerlinNoise"), std::string::npos) << message;
    EXPECT_NE(message.find("no bundles were found"), std::string::npos) << message;
}

TEST(BundleLoader, ABundleNameSeenTwiceLoadsFromTheFirstFolder) {
    TempFolder temp;
    // This copy keeps the original's file name, and so its bundle name, unlike Copy.plugin in the
    // other tests. The folder holding it is listed first and must win.
    fs::copy_file(noiseBundlePath(), temp.path() / "_Quor_PerlinNoise.plugin");
    const std::vector<LoadedBundle> bundles = loadBundlesFrom({temp.path(), fs::path(QUOR_BUILD_PLUGIN_DIR)});
    std::size_t noise = 0;
    for (const LoadedBundle& b : bundles) {
        if (b.name != "_Quor_PerlinNoise") continue;
        ++noise;
        EXPECT_EQ(b.path, temp.path() / "_Quor_PerlinNoise.plugin");
    }
    // The count catches both mistakes: 0 if the bundle was lost, 2 if the second folder's file was
    // loaded too.
    EXPECT_EQ(noise, 1u);
}

TEST(BundleLoader, AClassRegisteredTwiceInNamedBundlesIsRefused) {
    TempFolder temp;
    const fs::path copy = temp.path() / "Copy.plugin";
    fs::copy_file(noiseBundlePath(), copy);
    // Both files are named directly, so the clash raises an error instead of the warning a folder
    // scan gives. The message must name the later file and the class.
    const std::string message = usageErrorOf([&] { PatchRegistry::load({noiseBundlePath(), copy}); });
    EXPECT_NE(message.find(copy.string()), std::string::npos) << message;
    EXPECT_NE(message.find("_Quor_PerlinNoisePlugIn"), std::string::npos) << message;
}

TEST(BundleLoader, LoadsABundleNamedByARelativePath) {
    // dlopen reads a name without a slash as a library to search for, not as
    // a file in the current folder; the loader must open the file it checked.
    const fs::path before = fs::current_path();
    fs::current_path(QUOR_BUILD_PLUGIN_DIR);
    // The current folder belongs to the whole process, so it has to be restored whatever happens.
    // An exception is therefore kept as text and checked after the restore, and the checks inside
    // use EXPECT, since a failing ASSERT would return early and leave later tests in the wrong
    // folder.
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
