// soak: evaluates a two-noise lerp composition frame after frame (100000
// frames by default) and checks that neither the live-object count nor the
// resident memory grows once the first frames have warmed the caches up.
//
//   soak [FRAMES] [ITERATIONS]    (defaults 100000 and 200)
//
// Prints the figures every tenth of the run and at the end; exits with 1
// when the object count or the resident memory grew, 2 for bad usage.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "host/core/BundleLoader.h"
#include "host/core/Composition.h"
#include "host/core/Evaluator.h"
#include "host/core/HostError.h"
#include "host/core/PatchRegistry.h"
#include "host/output/Writers.h"
#include "platform/NSObject.h"

namespace {

// Resident memory from /proc/self/statm, in bytes.
std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

std::string composition(unsigned long iterations) {
    const std::string n = std::to_string(iterations);
    return R"({
  "patches": {
    "noise": { "class": "_Quor_PerlinNoise", "inputs": { "Seed": 7, "Iterations": )" +
           n + R"(, "Octaves": 3 } },
    "drift": { "class": "_Quor_PerlinNoise", "inputs": { "Seed": 8, "Iterations": )" +
           n + R"(, "Octaves": 3 } },
    "mix":   { "class": "_Quor_MATH_3DStructure", "inputs": { "Operand": "lerp", "Lerp position": 0.25 } }
  },
  "wires": [
    { "from": "noise.Perlin Structure", "to": "mix.Structure_A" },
    { "from": "drift.outputStructure",  "to": "mix.inputStructureB" }
  ],
  "outputs": [ "mix.Result" ]
})";
}

unsigned long argument(int argc, char** argv, int at, unsigned long fallback) {
    if (argc <= at) return fallback;
    char* end = nullptr;
    const unsigned long v = std::strtoul(argv[at], &end, 10);
    if (end == argv[at] || *end != '\0' || v == 0) {
        std::fprintf(stderr, "soak: \"%s\" is not a positive whole number\nusage: soak [FRAMES] [ITERATIONS]\n",
                     argv[at]);
        std::exit(2);
    }
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quor;
    const unsigned long frames = argument(argc, argv, 1, 100000);
    const unsigned long iterations = argument(argc, argv, 2, 200);
    const unsigned long warmup = std::min<unsigned long>(1000, frames / 10 + 1);
    constexpr std::size_t kRssTolerance = 1u << 20;  // allocator noise; a leak of 11 bytes a frame passes it

    try {
        const PatchRegistry registry = PatchRegistry::load(pluginSearchPath(""));
        const Composition c =
            compositionFromJson(parseJson(composition(iterations), "soak.json"), "soak.json", registry);
        std::vector<std::string> warnings;
        Evaluator evaluator(c, warnings);
        for (const auto& w : warnings) std::fprintf(stderr, "soak: warning: %s\n", w.c_str());

        std::printf("soak: %lu frames of two noise patches (Iterations %lu, Octaves 3) lerped by the 3-D math patch\n",
                    frames, iterations);
        std::printf("%10s %14s %14s %12s\n", "frame", "live objects", "resident KiB", "ms/frame");
        std::size_t baseObjects = 0, baseRss = 0, maxObjects = 0, maxRss = 0;
        std::string sample;
        const auto start = std::chrono::steady_clock::now();
        auto last = start;
        unsigned long lastFrame = 0;
        std::size_t endObjects = 0;
        for (unsigned long k = 0; k < frames; ++k) {
            evaluator.evaluate(static_cast<double>(k) / 60.0);
            // Counted before the output is read: reading may box its numbers,
            // which live as long as that output. The warm-up ends after the
            // first read, so its one-time buffers are part of the baseline.
            const std::size_t objects = NSObject::liveObjectCount();
            endObjects = objects;
            if ((k + 1) % (frames / 10 ? frames / 10 : 1) == 0 || k + 1 == warmup) {
                const auto now = std::chrono::steady_clock::now();
                const double ms = std::chrono::duration<double, std::milli>(now - last).count() /
                                  static_cast<double>(k + 1 - lastFrame);
                last = now;
                lastFrame = k + 1;
                std::printf("%10lu %14zu %14zu %12.4f\n", k + 1, objects, residentBytes() / 1024, ms);
                // The output stays a well-formed structure of finite points.
                sample.clear();
                appendJson(sample, evaluator.outputs().front().value, -1);
                if (sample.find("NaN") != std::string::npos || sample.find("Infinity") != std::string::npos) {
                    std::fprintf(stderr, "soak: frame %lu gave a non-finite value\n", k + 1);
                    return 1;
                }
            }
            if (k + 1 == warmup) {
                baseObjects = maxObjects = objects;
                baseRss = maxRss = residentBytes();
            }
            if (k + 1 > warmup) {
                maxObjects = std::max(maxObjects, objects);
                if ((k & 255) == 0) maxRss = std::max(maxRss, residentBytes());
            }
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::size_t endRss = residentBytes();
        maxRss = std::max(maxRss, endRss);
        const bool objectsFlat = maxObjects == baseObjects && endObjects == baseObjects;
        const bool rssFlat = maxRss <= baseRss + kRssTolerance;
        std::uint64_t executions = 0;
        for (std::size_t i = 0; i < c.patches.size(); ++i) executions += evaluator.instance(i).executions();
        std::printf("\n%lu frames in %.1f s (%.0f frames/s, %llu patch executions)\n", frames, seconds,
                    static_cast<double>(frames) / seconds, static_cast<unsigned long long>(executions));
        std::printf("live objects after warm-up (%lu frames): %zu; highest since: %zu; at the end: %zu  -> %s\n",
                    warmup, baseObjects, maxObjects, endObjects, objectsFlat ? "flat" : "GREW");
        std::printf("resident memory after warm-up: %zu KiB; highest since: %zu KiB (+%zd KiB)  -> %s\n",
                    baseRss / 1024, maxRss / 1024, static_cast<std::ptrdiff_t>(maxRss - baseRss) / 1024,
                    rssFlat ? "flat" : "GREW");
        return objectsFlat && rssFlat ? 0 : 1;
    } catch (const HostError& e) {
        std::fprintf(stderr, "soak: %s\n", e.what());
        return e.exitCode();
    }
}
