// The noise bundle as the tests see it: loaded once per process through the
// host's loader, with helpers that evaluate a fresh instance and read its
// output structure in container order.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/core/BundleLoader.h"
#include "host/core/PatchInstance.h"
#include "host/core/PatchRegistry.h"
#include "platform/NSDictionary.h"
#include "platform/NSNumber.h"
#include "platform/NSString.h"
#include "tests/support/SameDouble.h"

namespace quor::test {

inline std::filesystem::path noiseBundlePath() {
    return std::filesystem::path(QUOR_BUILD_PLUGIN_DIR) / "_Quor_PerlinNoise.plugin";
}

// The bundle, loaded on first use and kept for the life of the process.
inline const LoadedBundle& noiseBundle() {
    static const LoadedBundle bundle = loadBundle(noiseBundlePath());
    return bundle;
}

inline const PatchRegistry& noiseRegistry() {
    static const PatchRegistry registry = [] {
        PatchRegistry r;
        r.add(noiseBundle());
        return r;
    }();
    return registry;
}

inline const PatchClass& noiseClass() { return noiseRegistry().get("_Quor_PerlinNoise"); }

struct NoiseInputs {
    std::uint64_t seed = 1;
    double frequency = 1.0;
    std::uint64_t octaves = 1;
    std::uint64_t iterations = 1;
    double min = 0.0;
    double max = 1.0;
};

// Sets the ports straight in the instance's storage: no host clamping.
inline void setInputs(PatchInstance& instance, const NoiseInputs& in) {
    const PatchClass& c = instance.patchClass();
    instance.setIndex(c.port("inputSeed"), in.seed);
    instance.setNumber(c.port("inputFreq"), in.frequency);
    instance.setIndex(c.port("inputOctaves"), in.octaves);
    instance.setIndex(c.port("inputIterations"), in.iterations);
    instance.setNumber(c.port("inputMin"), in.min);
    instance.setNumber(c.port("inputMax"), in.max);
}

struct Point {
    std::string key;
    double x, y, z;
};

inline double coordinate(const NSDictionary* member, const char* name) {
    const auto* number = as<NSNumber>(member->objectForKey(NSString::stringWithUTF8String(name).get()));
    if (number == nullptr) {
        ADD_FAILURE() << "member without a number under " << name;
        return 0;
    }
    return number->doubleValue();
}

// The members in the container's own order. Each must be a point member:
// a dictionary with exactly X, Y and Z.
inline std::vector<Point> pointsOf(const NSDictionary* structure) {
    std::vector<Point> points;
    if (structure == nullptr) {
        ADD_FAILURE() << "no output structure";
        return points;
    }
    for (NSObject* key : *structure) {
        const auto* keyText = as<NSString>(key);
        const auto* member = as<NSDictionary>(structure->objectForKey(key));
        if (keyText == nullptr || member == nullptr || member->count() != 3) {
            ADD_FAILURE() << "member " << points.size() << " is not a point member under a string key";
            continue;
        }
        points.push_back(
            {keyText->UTF8String(), coordinate(member, "X"), coordinate(member, "Y"), coordinate(member, "Z")});
    }
    return points;
}

// One evaluation of a fresh instance.
inline std::vector<Point> evaluate(const NoiseInputs& in, double time) {
    PatchInstance instance(noiseClass());
    setInputs(instance, in);
    EXPECT_TRUE(instance.execute(time));
    return pointsOf(instance.output());
}

}  // namespace quor::test
