/*
 * Checks the Perlin noise generator against reference values from a JSON file and against
 * properties that its tables and sums must keep. The tables are built by the first query, which
 * seeds and draws from the process-wide rand(), so several tests read the next rand() value to
 * learn what was drawn. That makes the order of srand(), the call under test and the following
 * rand() part of each such check. perlin_noise_2D and perlin_noise_3D write to the point they are
 * given, while noise2 and noise3 take it as const. Floats are often compared by their bits, which
 * tells +0.0 from -0.0.
 */
#include "noise/perlin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/SameDouble.h"

namespace {

using nlohmann::json;

using quor::test::fbits;

// A float widened to double, compared bit for bit.
#define EXPECT_SAME(expected, actual, what) \
    EXPECT_SAME_DOUBLE(static_cast<double>(expected), static_cast<double>(actual)) << what

// The value that rand() returns after srand(seed) and `skip` draws.
int nth_rand(unsigned seed, int skip) {
    // Reseeds the shared rand(), so callers take their expected values before they set up the
    // state under test. A skip of 0 returns the first value after seeding, and a skip of 7167
    // returns the 7168th.
    std::srand(seed);
    for (int i = 0; i < skip; ++i) std::rand();
    return std::rand();
}

constexpr int kBuildDraws = 7167;

// Returns a generator whose tables are filled. The one noise2 query is there for its side effect,
// and its result is dropped. Octaves, frequency and amplitude are arbitrary here because the
// tables depend on the seed alone.
std::unique_ptr<Perlin> built(std::int32_t seed) {
    auto p = std::make_unique<Perlin>(1, 1.0f, 1.0f, seed);
    const float v[2] = {0.5f, 0.5f};
    p->noise2(v);
    return p;
}

json golden() {
    std::ifstream in(std::string(QUOR_TEST_DATA_DIR) + "/perlin.json");
    // EXPECT_TRUE only records the failure and carries on, so with an unreadable file the parse
    // below still runs and throws. The message logged here is what names the path.
    EXPECT_TRUE(in.good()) << "cannot read " << QUOR_TEST_DATA_DIR << "/perlin.json";
    return json::parse(in);
}

// Narrows each JSON number from double to float. The caller gets its own modifiable copy, which
// the fractal sums need because they change the point in place.
std::vector<float> point(const json& j) {
    std::vector<float> v;
    for (const auto& c : j) v.push_back(static_cast<float>(c.get<double>()));
    return v;
}

TEST(Perlin, GoldenValues) {
    const json g = golden();
    // With an empty list the loop below would run no checks and the test would pass.
    ASSERT_FALSE(g["generators"].empty());
    for (const auto& gen : g["generators"]) {
        const auto seed = gen["seed"].get<std::int32_t>();
        Perlin p(gen["octaves"].get<std::int32_t>(), static_cast<float>(gen["frequency"].get<double>()),
                 static_cast<float>(gen["amplitude"].get<double>()), seed);
        const std::string who = "seed " + std::to_string(seed);
        for (const auto& c : gen["noise1"]) {
            const float x = static_cast<float>(c[0].get<double>());
            EXPECT_SAME(c[1].get<double>(), p.noise1(x), who << " noise1(" << x << ")");
        }
        for (const auto& c : gen["noise2"]) {
            auto v = point(c[0]);
            EXPECT_SAME(c[1].get<double>(), p.noise2(v.data()), who << " noise2 " << c[0]);
        }
        for (const auto& c : gen["noise3"]) {
            auto v = point(c[0]);
            EXPECT_SAME(c[1].get<double>(), p.noise3(v.data()), who << " noise3 " << c[0]);
        }
        // Each case holds the input point, the expected sum and the point expected after the call.
        // Messages print c[0] rather than v, since v no longer holds the input by then.
        for (const char* name : {"perlin_noise_2D", "perlin_noise_3D"}) {
            const bool two = std::string(name) == "perlin_noise_2D";
            for (const auto& c : gen[name]) {
                auto v = point(c[0]);
                const float r = two ? p.perlin_noise_2D(v.data()) : p.perlin_noise_3D(v.data());
                EXPECT_SAME(c[1].get<double>(), r, who << " " << name << " " << c[0]);
                // Must stop the test on a mismatch, because the loop below indexes c[2] by the
                // size of v.
                ASSERT_EQ(c[2].size(), v.size());
                for (std::size_t k = 0; k < v.size(); ++k)
                    EXPECT_SAME(c[2][k].get<double>(), v[k],
                                who << " " << name << " " << c[0] << " point left, component " << k);
            }
        }
        // The tables are compared after the queries because a new generator has not built them
        // yet. The reference holds only the leading entries of each table, and its sizes bound the
        // loops.
        const json& t = gen["tables"];
        for (std::size_t e = 0; e < t["perm_first8"].size(); ++e)
            EXPECT_EQ(t["perm_first8"][e].get<int>(), p.perm[e]) << who << " perm[" << e << "]";
        for (std::size_t e = 0; e < t["grad1_first4"].size(); ++e)
            EXPECT_SAME(t["grad1_first4"][e].get<double>(), p.grad1[e], who << " grad1[" << e << "]");
        for (std::size_t e = 0; e < t["grad2_first2"].size(); ++e)
            for (int k = 0; k < 2; ++k)
                EXPECT_SAME(t["grad2_first2"][e][k].get<double>(), p.grad2[e][k],
                            who << " grad2[" << e << "][" << k << "]");
        for (std::size_t e = 0; e < t["grad3_first2"].size(); ++e)
            for (int k = 0; k < 3; ++k)
                EXPECT_SAME(t["grad3_first2"][e][k].get<double>(), p.grad3[e][k],
                            who << " grad3[" << e << "][" << k << "]");
    }
}

// Every kind of first query builds the tables with srand(seed) and exactly
// 7167 draws; later queries and construction draw nothing.
TEST(Perlin, SharedRandSideEffects) {
    const std::int32_t seed = 4242;
    // If a build seeds with the same seed and draws exactly 7167 values, the next rand() must
    // return this one. One draw more or less, or another seed, would shift the sequence.
    const int after_build = nth_rand(static_cast<unsigned>(seed), kBuildDraws);
    const int fresh = nth_rand(99u, 0);

    struct Query {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing. The
        // reference is not const, since a first query fills the tables.
        void (*run)(Perlin&);
    };
    const Query queries[] = {
        {"noise1", [](Perlin& p) { p.noise1(0.25f); }},
        {"noise2",
         [](Perlin& p) {
             const float v[2] = {0.25f, 1.5f};
             p.noise2(v);
         }},
        {"noise3",
         [](Perlin& p) {
             const float v[3] = {0.25f, 1.5f, -3.0f};
             p.noise3(v);
         }},
        {"perlin_noise_2D",
         [](Perlin& p) {
             float v[2] = {0.25f, 1.5f};
             p.perlin_noise_2D(v);
         }},
        {"perlin_noise_3D",
         [](Perlin& p) {
             float v[3] = {0.25f, 1.5f, 2.0f};
             p.perlin_noise_3D(v);
         }},
    };
    for (const Query& q : queries) {
        // Seeding comes before construction, so that a draw made by the constructor would move the
        // next rand() away from the expected first value.
        std::srand(99u);
        auto p = std::make_unique<Perlin>(4, 1.5f, 1.0f, seed);
        EXPECT_TRUE(p->tables_pending);
        EXPECT_EQ(fresh, std::rand()) << q.name << ": construction drew from rand()";

        std::srand(7u);  // the build must re-seed, whatever the state was
        q.run(*p);
        EXPECT_FALSE(p->tables_pending) << q.name;
        EXPECT_EQ(after_build, std::rand()) << q.name << ": the build is not srand(seed) + 7167 draws";

        std::srand(99u);
        q.run(*p);
        EXPECT_EQ(fresh, std::rand()) << q.name << ": a second query drew from rand()";
    }

    // The tables follow from the seed alone.
    auto a = built(seed);
    // Differs from a in octaves, frequency, amplitude and kind of first query. Equal tables
    // therefore show that a noise1 query also fills the 3D gradients, and that the seed alone
    // decides them.
    auto b = std::make_unique<Perlin>(9, 3.0f, 0.1f, seed);
    b->noise1(0.5f);
    EXPECT_TRUE(std::equal(a->perm, a->perm + Perlin::TABLE_LENGTH, b->perm));
    EXPECT_EQ(0, std::memcmp(a->grad3, b->grad3, sizeof a->grad3));

    // init() rebuilds from the current rand() state without seeding it.
    std::srand(static_cast<unsigned>(seed));
    // Built with seed 1 while rand() was seeded with 4242. Matching the tables of a below proves
    // that init() draws from the current state and ignores its own seed.
    Perlin c(1, 1.0f, 1.0f, 1);
    c.init();
    // init() fills the tables but leaves the flag set, so calling it does not mark the generator
    // as built.
    EXPECT_TRUE(c.tables_pending);
    EXPECT_EQ(after_build, std::rand());
    EXPECT_EQ(0, std::memcmp(a->grad2, c.grad2, sizeof a->grad2));
}

TEST(Perlin, NoOctavesBuildsNothing) {
    const int fresh = nth_rand(5u, 0);
    for (std::int32_t octaves : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
        auto p = std::make_unique<Perlin>(octaves, 2.0f, 1.0f, 17);
        std::srand(5u);
        float v2[2] = {1.25f, -3.0f};
        float v3[3] = {1.25f, -3.0f, 0.5f};
        // Comparing the bits with 0 accepts +0.0 only, as -0.0 has its sign bit set.
        EXPECT_EQ(0u, fbits(p->perlin_noise_2D(v2))) << "octaves " << octaves;
        EXPECT_EQ(0u, fbits(p->perlin_noise_3D(v3))) << "octaves " << octaves;
        // The frequency is applied to the caller's point even when no octave runs: 1.25 * 2 = 2.5,
        // -3 * 2 = -6 and 0.5 * 2 = 1.
        EXPECT_EQ(2.5f, v2[0]);
        EXPECT_EQ(-6.0f, v2[1]);
        EXPECT_EQ(1.0f, v3[2]);
        EXPECT_TRUE(p->tables_pending);
        EXPECT_EQ(fresh, std::rand()) << "octaves " << octaves;
    }
}

TEST(Perlin, TableInvariants) {
    for (std::int32_t seed : {1, 12345, 1047, 0, -7, std::numeric_limits<std::int32_t>::max()}) {
        auto p = built(seed);
        std::vector<bool> seen(Perlin::TABLE_SIZE, false);
        for (int e = 0; e < Perlin::TABLE_SIZE; ++e) {
            // The range checks use ASSERT because the entry indexes seen right after. Entries that
            // are all in range and never repeat make the first TABLE_SIZE of them a permutation.
            ASSERT_GE(p->perm[e], 0);
            ASSERT_LT(p->perm[e], Perlin::TABLE_SIZE);
            EXPECT_FALSE(seen[p->perm[e]]) << "seed " << seed << ": perm repeats " << p->perm[e];
            seen[p->perm[e]] = true;
        }
        // The entries past TABLE_SIZE repeat the earlier ones, so a sum such as perm[X] + Y can
        // index the tables without being wrapped first.
        for (int n = Perlin::TABLE_SIZE; n < Perlin::TABLE_LENGTH; ++n) {
            const int m = n - Perlin::TABLE_SIZE;
            EXPECT_EQ(p->perm[m], p->perm[n]) << "seed " << seed << " n " << n;
            EXPECT_EQ(fbits(p->grad1[m]), fbits(p->grad1[n])) << "seed " << seed << " n " << n;
            for (int k = 0; k < 2; ++k) EXPECT_EQ(fbits(p->grad2[m][k]), fbits(p->grad2[n][k]));
            for (int k = 0; k < 3; ++k) EXPECT_EQ(fbits(p->grad3[m][k]), fbits(p->grad3[n][k]));
        }
        for (int e = 0; e < Perlin::TABLE_SIZE; ++e) {
            // Each 1D gradient is a whole number of 1024ths in [-1, 1), so the largest is
            // 1023/1024.
            const float k = p->grad1[e] * 1024.0f;
            EXPECT_TRUE(k == std::floor(k) && k >= -1024.0f && k <= 1023.0f) << "grad1[" << e << "]";
            const float* g2 = p->grad2[e];
            const float* g3 = p->grad3[e];
            const float l2 = g2[0] * g2[0] + g2[1] * g2[1];
            const float l3 = g3[0] * g3[0] + g3[1] * g3[1] + g3[2] * g3[2];
            // A gradient has unit length within rounding, or is exactly zero, because normalizing
            // leaves a zero vector as it is.
            EXPECT_TRUE(l2 == 0.0f || std::fabs(l2 - 1.0f) < 1e-6f) << "seed " << seed << " grad2[" << e << "]";
            EXPECT_TRUE(l3 == 0.0f || std::fabs(l3 - 1.0f) < 1e-6f) << "seed " << seed << " grad3[" << e << "]";
        }
    }
}

TEST(Perlin, ZeroOnTheLattice) {
    auto p = built(3);
    const float whole[] = {0.0f, 1.0f, -1.0f, 17.0f, 1023.0f, -4096.0f, -5000.0f, 123456.0f, -1e6f};
    for (float x : whole) {
        // This comparison also accepts -0.0. The bit checks on the frequency 0 sums further down
        // do not.
        EXPECT_EQ(0.0f, p->noise1(x)) << x;
        for (float y : whole) {
            const float v2[2] = {x, y};
            EXPECT_EQ(0.0f, p->noise2(v2)) << x << ", " << y;
            const float v3[3] = {y, x, -y};
            EXPECT_EQ(0.0f, p->noise3(v3)) << y << ", " << x << ", " << -y;
        }
    }
    // Frequency 0 puts every point on the lattice: the sums are +0.0.
    Perlin z(5, 0.0f, 1.0f, 3);
    float v2[2] = {0.3f, -7.1f};
    float v3[3] = {0.3f, -7.1f, 55.5f};
    EXPECT_EQ(0u, fbits(z.perlin_noise_2D(v2)));
    EXPECT_EQ(0u, fbits(z.perlin_noise_3D(v3)));
}

// Coordinates whose biased values share their fractional part and differ by
// a multiple of 1024 give the same noise, along every axis.
TEST(Perlin, Period1024) {
    auto p = built(77);
    // Above the bias, and below it (where the fractional part is negative).
    const float bases[][3] = {{0.375f, -12.8125f, 301.5625f}, {-5000.375f, -6012.8125f, -4301.5625f}};
    for (const auto& base : bases) {
        // Shifts move away from the bias so that the point stays on its side of it. Adding 1024 to
        // -5000.375 would take the biased value from -904.375 to 119.625, and truncation would
        // then leave a fraction of 0.625 instead of -0.375. The bases are binary fractions that
        // stay exact in a float after the largest shift.
        const float shift = base[0] > 0.0f ? 1024.0f : -1024.0f;
        for (float s : {shift, 3 * shift, 64 * shift}) {
            EXPECT_EQ(fbits(p->noise1(base[0])), fbits(p->noise1(base[0] + s))) << s;
            for (int axis = 0; axis < 3; ++axis) {
                float v[3] = {base[0], base[1], base[2]};
                v[axis] += s;
                if (axis < 2) {
                    EXPECT_EQ(fbits(p->noise2(base)), fbits(p->noise2(v))) << "axis " << axis << " shift " << s;
                }
                EXPECT_EQ(fbits(p->noise3(base)), fbits(p->noise3(v))) << "axis " << axis << " shift " << s;
            }
        }
    }
}

// Below the bias the cell comes from truncation toward zero. The values are
// the generator's for seed 1 (-4096.5 is also in the reference file).
TEST(Perlin, NegativeBiasedCoordinates) {
    // The weights below follow f0 * f0 * (3 - 2 * f0). For f0 = -0.5 that is 0.25 * 4 = 1, so the
    // blend returns the far corner's product alone. The first expected value, -0.27392578125, is
    // f1 = -1.5 times a gradient of 187/1024.
    auto p = built(1);
    // t = -0.5: cells 0 and 1, f0 = -0.5, f1 = -1.5, weight 1.
    EXPECT_EQ(fbits(-0x1.188p-2f), fbits(p->noise1(-4096.5f)));
    // t = -1.5: k = -1 gives cell 1023, far cell 0, f0 = -0.5, weight 1.
    EXPECT_EQ(fbits(-0x1.0d4p-1f), fbits(p->noise1(-4097.5f)));
    // t = -0.25: f0 = -0.25, weight 0.0625 * 3.5.
    EXPECT_EQ(fbits(-0x1.e5p-4f), fbits(p->noise1(-4096.25f)));
    // t = -0.7: f0 = -0.7, weight 0.49 * 4.4, past 1; the last bit tells the
    // blend (b - a) * w + a from a * (1 - w) + b * w.
    EXPECT_EQ(fbits(-0x1.8afaecp-2f), fbits(p->noise1(-4096.7f)));
}

// A biased coordinate of magnitude 2^31 or more lies on the lattice plane of
// its cell (value mod 1024); a non-finite one gives NaN.
TEST(Perlin, OutOfRangeCoordinates) {
    auto p = built(1);
    struct Big {
        float biased;  // a whole number of magnitude >= 2^31
        int cell;      // its floor modulo 1024
    };
    // Floats are 256 apart from 2^31, 512 apart from 2^32 and 1024 apart from 2^33, so the offsets
    // are representable and larger values all fall in cell 0. The cell is a floor modulo, not a
    // remainder: -2^31 - 256 gives 768, not -256.
    const Big bigs[] = {
        {2147483648.0f, 0},
        {2147483648.0f + 256.0f, 256},
        {2147483648.0f + 768.0f, 768},
        {-2147483648.0f, 0},
        {-2147483648.0f - 256.0f, 768},
        {-2147483648.0f - 768.0f, 256},
        {4294967296.0f + 512.0f, 512},
        {-6442450944.0f - 512.0f, 512},
        {8589934592.0f, 0},
        {1e20f, 0},
        {-std::numeric_limits<float>::max(), 0},
    };
    const float ys[] = {0.3f, -2.75f, 100.125f};
    for (const Big& b : bigs) {
        const float c = b.biased - Perlin::LATTICE_BIAS;  // exact at this magnitude
        // Makes sure that adding the bias gives back the intended value. At 1e20 the bias is far
        // below the float spacing, so it vanishes in both directions and the round trip still
        // holds.
        ASSERT_EQ(b.biased, c + Perlin::LATTICE_BIAS);
        // The same cell reached by an in-range whole coordinate.
        const float same = static_cast<float>(b.cell + 3 * Perlin::TABLE_SIZE) - Perlin::LATTICE_BIAS;
        EXPECT_EQ(0.0f, p->noise1(c)) << b.biased;
        // The fractional y keeps the noise from being trivially zero, so a wrong cell for c would
        // show. For cell 256 the matching coordinate is 256 + 3072 - 4096 = -768.
        for (float y : ys) {
            const float v[2] = {c, y}, w[2] = {same, y};
            EXPECT_EQ(fbits(p->noise2(w)), fbits(p->noise2(v))) << b.biased << ", " << y;
            const float v3[3] = {y, c, 0.5f}, w3[3] = {y, same, 0.5f};
            EXPECT_EQ(fbits(p->noise3(w3)), fbits(p->noise3(v3))) << y << ", " << b.biased;
        }
    }

    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // One bad coordinate is enough to make the whole result NaN, whichever axis it is on.
    for (float bad : {inf, -inf, nan}) {
        EXPECT_TRUE(std::isnan(p->noise1(bad)));
        const float v2[2] = {0.5f, bad};
        EXPECT_TRUE(std::isnan(p->noise2(v2)));
        const float v3[3] = {bad, 0.5f, 0.25f};
        EXPECT_TRUE(std::isnan(p->noise3(v3)));
    }

    // Octave doubling of a huge point overflows to infinity: the sum is NaN
    // (the positive quiet NaN), and the point left behind is infinite.
    Perlin q(10, 1.0f, 1.0f, 1);
    // 3e37 passes the largest float, about 3.4e38, on its fourth doubling (4.8e38), well within
    // ten octaves.
    float v[2] = {3e37f, 0.5f};
    EXPECT_EQ(fbits(nan), fbits(q.perlin_noise_2D(v)));
    EXPECT_EQ(inf, v[0]);
    // Large but finite through all octaves: finite, bounded noise.
    float u[3] = {5e9f, 7.25f, -2e12f};
    // Ten doublings multiply by 1024 at most, so -2e12 reaches only about -2e15 and no octave
    // meets an infinity.
    const float r = q.perlin_noise_3D(u);
    EXPECT_TRUE(std::isfinite(r) && std::fabs(r) < 4.0f) << r;
}

// Seed 1047 draws an all-zero gradient: it stays zero and every noise value
// stays finite.
TEST(Perlin, ZeroGradientStaysZero) {
    float z2[2] = {0.0f, 0.0f};
    float z3[3] = {0.0f, -0.0f, 0.0f};
    Perlin::normalize2(z2);
    Perlin::normalize3(z3);
    // The OR is 0 only if both components are still +0.0. The -0.0 checked below must keep its
    // sign, so a zero vector passes through unchanged instead of being divided by its zero length.
    EXPECT_EQ(0u, fbits(z2[0]) | fbits(z2[1]));
    EXPECT_EQ(0u, fbits(z3[0]) | fbits(z3[2]));
    EXPECT_EQ(fbits(-0.0f), fbits(z3[1]));

    auto p = built(1047);
    int zeros = 0;
    for (int e = 0; e < Perlin::TABLE_SIZE; ++e) {
        const bool z2e = p->grad2[e][0] == 0.0f && p->grad2[e][1] == 0.0f;
        const bool z3e = p->grad3[e][0] == 0.0f && p->grad3[e][1] == 0.0f && p->grad3[e][2] == 0.0f;
        zeros += z2e + z3e;
        for (int k = 0; k < 3; ++k) ASSERT_TRUE(std::isfinite(p->grad3[e][k])) << e;
        for (int k = 0; k < 2; ++k) ASSERT_TRUE(std::isfinite(p->grad2[e][k])) << e;
    }
    // The sequence behind a seed belongs to the C library's rand(). Without a zero gradient the
    // queries below would never run, so the test fails here instead of passing with nothing
    // checked.
    ASSERT_GE(zeros, 1) << "seed 1047 is expected to draw a zero gradient";

    // Queries at cell centres whose corners use the zero entries.
    int inverse[Perlin::TABLE_SIZE];
    // Maps each perm value back to its index. Every slot gets filled only because perm is a
    // permutation over this range.
    for (int e = 0; e < Perlin::TABLE_SIZE; ++e) inverse[p->perm[e]] = e;
    const float centre = 0.5f - Perlin::LATTICE_BIAS;
    for (int e = 0; e < Perlin::TABLE_SIZE; ++e) {
        // X can be any cell, because the remaining coordinate is then solved for so that one
        // corner lands on entry e.
        const int X = e % 97;
        const int cN = p->perm[X];
        if (p->grad2[e][0] == 0.0f && p->grad2[e][1] == 0.0f) {
            // The mask wraps a negative difference. With inverse[e] = 10 and cN = 1000, -990
            // becomes 34, and perm[1034] repeats perm[10], which is e.
            const int Y = (inverse[e] - cN) & Perlin::TABLE_MASK;  // perm[cN + Y] == e
            const float v[2] = {X + centre, Y + centre};
            const float r = p->noise2(v);
            // Only the corner using entry e is known to contribute nothing. The other corners
            // still do, so the result must be finite and not zero.
            EXPECT_TRUE(std::isfinite(r) && r != 0.0f) << "grad2[" << e << "]: " << r;
        }
        if (p->grad3[e][0] == 0.0f && p->grad3[e][1] == 0.0f && p->grad3[e][2] == 0.0f) {
            const int Y = 5;
            // The sum may pass the table size, where the repeated entries hold the same zero
            // gradient.
            const int Z = (e - p->perm[cN + Y]) & Perlin::TABLE_MASK;  // hNN + Z == e (mod 1024)
            const float v[3] = {X + centre, Y + centre, Z + centre};
            const float r = p->noise3(v);
            EXPECT_TRUE(std::isfinite(r) && r != 0.0f) << "grad3[" << e << "]: " << r;
        }
    }
}

}  // namespace
