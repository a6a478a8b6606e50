// quor --version: the release, the plug-in ABI it loads and the noise kernel
// this processor runs, without loading any bundle.
#include <gtest/gtest.h>

#include <string>

#include "noise/perlin_batch.h"
#include "plugin/QCPlugInBundle.h"
#include "tests/support/QuorRun.h"

namespace {

using quor::test::runQuor;

TEST(Version, NamesReleaseAbiAndSimdPathWithoutLoadingBundles) {
    const auto r = runQuor({"--version"},
                           {.environment = {{"QUOR_PLUGIN_PATH", "/nonexistent/plug-in/folder"}}, .workingFolder = {}});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    const std::string abi =
        std::to_string(QUOR_PLUGIN_ABI_VERSION.major) + "." + std::to_string(QUOR_PLUGIN_ABI_VERSION.minor);
    EXPECT_EQ(r.out, std::string("quor ") + QUOR_PROJECT_VERSION + "\nplug-in ABI " + abi + "\nnoise SIMD path " +
                         quor::noise_path_name(quor::noise_path_selected()) + "\n");
}

}  // namespace
