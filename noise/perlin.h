// Perlin: a seeded lattice gradient-noise generator in one, two and three
// dimensions, with fractal sums of several octaves of the 2-D and 3-D noise.
//
// Lifecycle: construction only stores the four parameters. The first noise
// query (noise1/noise2/noise3, or a fractal sum that runs at least one octave)
// calls srand(seed) and builds all tables from the C library's rand(): 7167
// draws. The tables are never rebuilt, and they live inside the object, so a
// generator needs no allocation and nothing to release.
//
// All arithmetic is single precision, each operation rounded on its own in a
// fixed order (the implementation is compiled without contraction into fused
// multiply-add), so results are bit-exact for a given rand() sequence.
//
// Out-of-range coordinates: a biased coordinate (coordinate + LATTICE_BIAS)
// that is NaN or infinite gives a NaN sample; one of magnitude 2^31 or more
// (always a whole number in single precision) lies in cell (value mod 1024),
// with near offset 0, far offset -1 and weight 0.
//
// A generator is used by one thread at a time; its first query also re-seeds
// the process-wide rand() sequence.
#pragma once

#include <cstdint>

class __attribute__((visibility("default"))) Perlin {
public:
    static constexpr int TABLE_SIZE = 1024;
    static constexpr int TABLE_MASK = TABLE_SIZE - 1;
    static constexpr float LATTICE_BIAS = 4096.0f;
    static constexpr int TABLE_LENGTH = 2 * TABLE_SIZE + 2;

    // Stores the parameters and marks the tables as pending; draws nothing.
    Perlin(std::int32_t octaves, float frequency, float amplitude, std::int32_t seed);

    // Noise at one point. v points to 2 or 3 floats, read only.
    float noise1(float x);
    float noise2(const float* v);
    float noise3(const float* v);

    // Fractal sums over `octaves` octaves. v points to 2 or 3 floats; it is
    // overwritten with the point times frequency times 2^octaves (times
    // frequency only when octaves <= 0, which returns +0.0 and builds nothing).
    // A NaN result is always the positive quiet NaN.
    float perlin_noise_2D(float* v);
    float perlin_noise_3D(float* v);

    // Rebuilds all tables from the current state of rand(); neither seeds it
    // nor touches tables_pending.
    void init();

    // Scale a vector to unit length in place; a zero vector stays zero.
    static void normalize2(float* v);
    static void normalize3(float* v);

    // The parameters never change after construction. The tables hold no
    // defined values until tables_pending is cleared by the first query; they
    // are public so that batch routines can read them.
    std::int32_t octaves;
    float frequency;
    float amplitude;
    std::int32_t seed;
    std::int32_t perm[TABLE_LENGTH];
    float grad3[TABLE_LENGTH][3];
    float grad2[TABLE_LENGTH][2];
    float grad1[TABLE_LENGTH];
    bool tables_pending;
};
