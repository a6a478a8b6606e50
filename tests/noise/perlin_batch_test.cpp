#include "noise/perlin_batch.h"
#include "noise/perlin_batch_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/support/SameDouble.h"

namespace {

using quor::NoisePath;

// Under the sanitizers the sweep runs on a fifth of the points (still well
// over a million fractal sums per path).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
constexpr std::size_t kPointsPerCategory = 200'000;
#else
constexpr std::size_t kPointsPerCategory = 1'000'000;
#endif

using quor::test::fbits;

// Enough points for every path's shared-y row form, under the sanitizers too.
constexpr std::size_t kRowsSized = std::max(quor::detail::kRowsFromAvx2, quor::detail::kRowsFromAvx512) + 2 * 16 + 3;

const NoisePath kForcedPaths[] = {NoisePath::baseline, NoisePath::avx2, NoisePath::avx512};

// Every path this machine can run, each forced; the others are named once.
std::vector<NoisePath> paths() {
    std::vector<NoisePath> v;
    static bool noted = false;
    for (NoisePath path : kForcedPaths) {
        if (quor::noise_path_available(path))
            v.push_back(path);
        else if (!noted)
            std::printf("note: this processor cannot run the %s path; it is not checked here\n",
                        quor::noise_path_name(path));
    }
    noted = true;
    return v;
}

std::unique_ptr<Perlin> generator(std::int32_t octaves, float frequency, float amplitude, std::int32_t seed) {
    return std::make_unique<Perlin>(octaves, frequency, amplitude, seed);
}

float scalar(Perlin& p, float x, float y) {
    float v[2] = {x, y};
    return p.perlin_noise_2D(v);
}

// Compares every batch path with the scalar fractal sum, bit for bit.
// Returns the number of points compared per path.
std::size_t expect_same(Perlin& p, const std::vector<float>& x, const std::vector<float>& y, bool shared_y,
                        const std::string& what) {
    const std::size_t n = x.size();
    std::vector<float> want(n), got(n);
    for (std::size_t i = 0; i < n; ++i) want[i] = scalar(p, x[i], shared_y ? y[0] : y[i]);
    for (NoisePath path : paths()) {
        std::fill(got.begin(), got.end(), 12345.0f);
        if (shared_y)
            quor::perlin_noise_2D_batch(p, x.data(), y[0], got.data(), n, path);
        else
            quor::perlin_noise_2D_batch(p, x.data(), y.data(), got.data(), n, path);
        int reported = 0;
        std::size_t bad = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (fbits(want[i]) == fbits(got[i])) continue;
            ++bad;
            if (reported++ < 5)
                ADD_FAILURE() << what << " [" << quor::noise_path_name(path) << "] point " << i << " (" << x[i] << ", "
                              << (shared_y ? y[0] : y[i]) << "): scalar " << want[i] << " (0x" << std::hex
                              << fbits(want[i]) << "), batch " << got[i] << " (0x" << fbits(got[i]) << std::dec << ")";
        }
        EXPECT_EQ(0u, bad) << what << " [" << quor::noise_path_name(path) << "] mismatches out of " << n;
        // In place: the result overwrites the x or the y coordinates.
        auto expect_in_place = [&](std::vector<float>& inout, const char* which) {
            std::size_t differ = 0;
            for (std::size_t i = 0; i < n; ++i) differ += fbits(want[i]) != fbits(inout[i]);
            EXPECT_EQ(0u, differ) << what << " [" << quor::noise_path_name(path) << "] in place over " << which;
        };
        if (shared_y) {
            std::vector<float> inout = x;
            quor::perlin_noise_2D_batch(p, inout.data(), y[0], inout.data(), n, path);
            expect_in_place(inout, "x");
        } else {
            std::vector<float> inx = x, iny = y;
            quor::perlin_noise_2D_batch(p, inx.data(), y.data(), inx.data(), n, path);
            expect_in_place(inx, "x");
            quor::perlin_noise_2D_batch(p, x.data(), iny.data(), iny.data(), n, path);
            expect_in_place(iny, "y");
        }
    }
    return n;
}

using Gen = std::function<float(std::mt19937&)>;

float uniform(std::mt19937& r, float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(r); }

// A float from a random sign, a biased exponent in [elo, ehi] and mantissa.
float with_exponent(std::mt19937& r, unsigned elo, unsigned ehi) {
    const std::uint32_t sign = r() & 0x80000000u;
    const std::uint32_t e = std::uniform_int_distribution<std::uint32_t>(elo, ehi)(r);
    return std::bit_cast<float>(static_cast<std::uint32_t>(sign | (e << 23) | (r() & 0x7fffffu)));
}

// A value a few units in the last place from c.
float near(std::mt19937& r, float c, int ulps) {
    float v = c;
    const int k = std::uniform_int_distribution<int>(-ulps, ulps)(r);
    for (int i = 0; i < std::abs(k); ++i)
        v = std::nextafter(v, k < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity());
    return v;
}

struct Category {
    const char* name;
    Gen x, y;
};

const float kInf = std::numeric_limits<float>::infinity();

float special(std::mt19937& r) {
    switch (r() % 8) {
        case 0:
            return kInf;
        case 1:
            return -kInf;
        case 2:
            return std::numeric_limits<float>::quiet_NaN();
        case 3:
            return std::bit_cast<float>(static_cast<std::uint32_t>(0xffc00000u | (r() & 0x3fffffu)));  // negative NaNs
        case 4:
            return std::bit_cast<float>(
                static_cast<std::uint32_t>(0x7f800001u | (r() & 0x3fffffu)));  // signalling NaNs
        default:
            return uniform(r, -100.0f, 100.0f);
    }
}

const std::vector<Category>& categories() {
    static const std::vector<Category> c = {
        {"uniform", [](auto& r) { return uniform(r, -2000.0f, 2000.0f); },
         [](auto& r) { return uniform(r, -2000.0f, 2000.0f); }},
        {"small", [](auto& r) { return uniform(r, -2.0f, 2.0f); }, [](auto& r) { return uniform(r, -2.0f, 2.0f); }},
        {"tiny and denormal", [](auto& r) { return with_exponent(r, 0, 30); },
         [](auto& r) { return r() % 4 ? with_exponent(r, 0, 3) : 0.0f; }},
        {"negative", [](auto& r) { return uniform(r, -60000.0f, -4096.0f); },
         [](auto& r) { return uniform(r, -9000.0f, 100.0f); }},
        {"around -4096",
         [](auto& r) { return r() % 2 ? near(r, -4096.0f - float(r() % 4), 40) : uniform(r, -4100.0f, -4092.0f); },
         [](auto& r) { return near(r, -4096.0f + float(r() % 3) - 1.0f, 8); }},
        {"near 2^23",
         [](auto& r) { return near(r, (r() % 2 ? 1.0f : -1.0f) * 8388608.0f - 4096.0f * float(r() % 2), 64); },
         [](auto& r) { return uniform(r, -5.0f, 5.0f); }},
        {"near 2^31", [](auto& r) { return near(r, (r() % 2 ? 2147483648.0f : -2147483648.0f) - 4096.0f, 16); },
         [](auto& r) { return r() % 2 ? near(r, 2147483648.0f - 4096.0f, 4) : uniform(r, -3.0f, 3.0f); }},
        {"huge", [](auto& r) { return with_exponent(r, 127 + 31, 254); },
         [](auto& r) { return r() % 2 ? with_exponent(r, 127 + 20, 254) : uniform(r, -10.0f, 10.0f); }},
        {"inf and NaN", [](auto& r) { return special(r); }, [](auto& r) { return special(r); }},
        {"any bit pattern", [](auto& r) { return std::bit_cast<float>(static_cast<std::uint32_t>(r())); },
         [](auto& r) { return std::bit_cast<float>(static_cast<std::uint32_t>(r())); }},
    };
    return c;
}

const float kFrequencies[] = {1.0f, 0.37f, 3.141516f, 200.0f, 0.001f};

// Every category at every octave count from 1 to 10 and several frequencies,
// with a y per point and with one y for all points.
TEST(PerlinBatch, MatchesScalarBitForBit) {
    std::mt19937 rng(20240611u);
    const std::size_t combos = 10 * std::size(kFrequencies);
    const std::size_t per = kPointsPerCategory / combos;
    std::size_t total = 0;
    std::int32_t seed = 1;
    for (const Category& cat : categories()) {
        for (std::int32_t octaves = 1; octaves <= 10; ++octaves) {
            for (float freq : kFrequencies) {
                auto p = generator(octaves, freq, octaves % 3 ? 1.0f : 0.8f, seed += 7);
                std::vector<float> x(per + octaves), y(per + octaves);  // odd lengths: tails
                for (std::size_t i = 0; i < x.size(); ++i) {
                    x[i] = cat.x(rng);
                    y[i] = cat.y(rng);
                    if (i % 2) std::swap(x[i], y[i]);  // both axes take both roles
                }
                const std::string what = std::string(cat.name) + ", octaves " + std::to_string(octaves) +
                                         ", frequency " + std::to_string(freq);
                total += expect_same(*p, x, y, false, what);
                expect_same(*p, x, y, true, what + ", shared y " + std::to_string(y[0]));
            }
        }
    }
    EXPECT_GE(total, 10 * kPointsPerCategory - 10 * combos);
}

// The noise patch's own points: x = m i c and y = c + t for c = 3.141516,
// with one y shared by all points.
TEST(PerlinBatch, PatchCoordinatesWithSharedY) {
    const double c = 3.141516;
    const double times[] = {0.0, 0.5, 17.25, 1000.0, 123456.789, 5e6, 3e9};
    const float freqs[] = {1.0f, 0.25f, 20.0f, 200.0f};
    std::size_t total = 0;
    for (double t : times)
        for (float freq : freqs)
            for (std::int32_t octaves = 1; octaves <= 10; ++octaves) {
                auto p = generator(octaves, freq, 1.0f, 1000 + octaves);
                std::vector<float> x, y{static_cast<float>(c + t)};
                for (std::uint32_t m = 1; m <= 3; ++m)
                    for (std::uint32_t i = 1; i <= kRowsSized / 3; ++i)
                        x.push_back(static_cast<float>(static_cast<double>(m * i) * c));
                total += expect_same(*p, x, y, true,
                                     "patch, t " + std::to_string(t) + ", frequency " + std::to_string(freq) +
                                         ", octaves " + std::to_string(octaves));
            }
    EXPECT_GE(total, kPointsPerCategory);
}

// Amplitudes that turn samples into infinities and NaNs, and tiny ones:
// NaN results are the one positive quiet NaN on every path.
TEST(PerlinBatch, ExtremeAmplitudes) {
    std::mt19937 rng(7u);
    const float amplitudes[] = {
        kInf,   -kInf, std::numeric_limits<float>::quiet_NaN(), std::bit_cast<float>(0xffc01234u), 0.0f, -0.0f,
        1e-40f, 3e38f};
    for (float amp : amplitudes)
        for (std::int32_t octaves : {1, 4, 10}) {
            auto p = generator(octaves, 1.5f, amp, 55);
            std::vector<float> x(kRowsSized + 1), y(kRowsSized + 1);
            for (std::size_t i = 0; i < x.size(); ++i) {
                x[i] = i % 5 ? uniform(rng, -50.0f, 50.0f) : special(rng);
                y[i] = i % 7 ? float(i % 3) : uniform(rng, -50.0f, 50.0f);  // some lattice points
            }
            expect_same(*p, x, y, false, "amplitude " + std::to_string(amp));
            expect_same(*p, x, y, true, "amplitude " + std::to_string(amp) + ", shared y");
        }
}

// So many octaves that 2^octave leaves the float range: zeros stay zeros
// and large coordinates become infinite, as repeated doubling gives.
TEST(PerlinBatch, OctavesBeyondTheFloatRange) {
    std::mt19937 rng(99u);
    for (std::int32_t octaves : {127, 128, 160}) {
        auto p = generator(octaves, 1.0f, 1.0f, 8);
        std::vector<float> x(kRowsSized), y{0.0f};
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = i % 3 == 0 ? 0.0f : uniform(rng, -3.0f, 3.0f);
        expect_same(*p, x, y, true, "octaves " + std::to_string(octaves) + ", y 0");
        y[0] = 0.75f;
        expect_same(*p, x, y, true, "octaves " + std::to_string(octaves) + ", y 0.75");
    }
}

// The batch builds the tables exactly as a scalar query would, changes
// nothing else, and with octaves <= 0 gives +0.0 and builds nothing.
TEST(PerlinBatch, GeneratorSideEffects) {
    const std::int32_t seed = 31337;
    std::srand(static_cast<unsigned>(seed));
    for (int i = 0; i < 7167; ++i) std::rand();
    const int after_build = std::rand();
    std::srand(3u);
    const int fresh = std::rand();

    const float xs[5] = {0.5f, 1.25f, -3.0f, 7.75f, 100.5f};
    const float ys[5] = {0.25f, -0.5f, 2.0f, 9.5f, -1.0f};
    for (NoisePath path : paths()) {
        for (bool shared : {false, true}) {
            auto p = generator(6, 0.7f, 1.0f, seed);
            float out[5];
            std::srand(1u);
            if (shared)
                quor::perlin_noise_2D_batch(*p, xs, ys[0], out, 5, path);
            else
                quor::perlin_noise_2D_batch(*p, xs, ys, out, 5, path);
            EXPECT_FALSE(p->tables_pending);
            EXPECT_EQ(after_build, std::rand()) << quor::noise_path_name(path);

            // A built generator is left exactly as it was.
            const auto before = std::make_unique<Perlin>(*p);
            std::srand(3u);
            quor::perlin_noise_2D_batch(*p, xs, ys, out, 5, path);
            EXPECT_EQ(fresh, std::rand());
            EXPECT_EQ(0, std::memcmp(before.get(), p.get(), offsetof(Perlin, tables_pending) + 1));

            // The result may overwrite the input.
            float inout[5];
            std::memcpy(inout, xs, sizeof inout);
            quor::perlin_noise_2D_batch(*p, inout, ys, inout, 5, path);
            for (int i = 0; i < 5; ++i) EXPECT_EQ(fbits(out[i]), fbits(inout[i]));
        }

        for (std::int32_t octaves : {0, -4}) {
            auto p = generator(octaves, 2.0f, 1.0f, seed);
            float out[5] = {1, 1, 1, 1, 1};
            std::srand(3u);
            quor::perlin_noise_2D_batch(*p, xs, ys, out, 5, path);
            quor::perlin_noise_2D_batch(*p, xs, 4.0f, out, 5, path);
            for (float o : out) EXPECT_EQ(0u, fbits(o));
            EXPECT_TRUE(p->tables_pending);
            EXPECT_EQ(fresh, std::rand());
        }

        // No points, no query.
        auto p = generator(3, 1.0f, 1.0f, seed);
        quor::perlin_noise_2D_batch(*p, xs, ys, nullptr, 0, path);
        EXPECT_TRUE(p->tables_pending);
    }
}

TEST(PerlinBatch, PathSelection) {
    EXPECT_TRUE(quor::noise_path_available(NoisePath::baseline));
    EXPECT_TRUE(quor::noise_path_available(NoisePath::automatic));
    const NoisePath chosen = quor::noise_path_selected();
    EXPECT_NE(NoisePath::automatic, chosen);
    EXPECT_TRUE(quor::noise_path_available(chosen));
    // The widest path the processor runs.
    const NoisePath widest = quor::noise_path_available(NoisePath::avx512) ? NoisePath::avx512
                             : quor::noise_path_available(NoisePath::avx2) ? NoisePath::avx2
                                                                           : NoisePath::baseline;
    EXPECT_EQ(widest, chosen);
    std::printf("automatic path: %s\n", quor::noise_path_name(chosen));
}

// A path this machine cannot run is not checked by the sweeps above: shown
// as a skipped test rather than passing quietly.
TEST(PerlinBatch, EveryPathRunsOnThisMachine) {
    // The paths the processor offers agree with what the kernel reports of
    // it, and the chosen path is one of them.
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line, flags;
    while (std::getline(cpuinfo, line))
        if (line.rfind("flags", 0) == 0) {
            flags = line.substr(line.find(':') + 1) + " ";
            break;
        }
    if (!flags.empty()) {
        auto has = [&](std::initializer_list<const char*> names) {
            for (const char* n : names)
                if (flags.find(" " + std::string(n) + " ") == std::string::npos) return false;
            return true;
        };
        EXPECT_EQ(quor::noise_path_available(NoisePath::avx2), has({"avx2"}));
        EXPECT_EQ(quor::noise_path_available(NoisePath::avx512), has({"avx512f", "avx512bw", "avx512dq", "avx512vl"}));
        const NoisePath chosen = quor::noise_path_selected();
        EXPECT_TRUE(chosen == NoisePath::baseline || (chosen == NoisePath::avx2 && has({"avx2"})) ||
                    (chosen == NoisePath::avx512 && has({"avx512f", "avx512bw", "avx512dq", "avx512vl"})))
            << quor::noise_path_name(chosen);
    }
    std::string missing;
    for (NoisePath path : kForcedPaths)
        if (!quor::noise_path_available(path))
            missing += std::string(missing.empty() ? "" : ", ") + quor::noise_path_name(path);
    if (!missing.empty()) GTEST_SKIP() << "not checked on this processor: " << missing;
}

}  // namespace
