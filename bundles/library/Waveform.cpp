#include "Waveform.h"

#include "IntegerHash.h"
#include "Turn.h"

namespace quor::library {

namespace {

// r(n): the random wave's value at the start of cycle n, in [-1, 1).
double randomLevel(std::uint64_t seed, std::int64_t cycle) noexcept { return 2.0 * unitOf(seed, cycle) - 1.0; }

}  // namespace

double shapeAt(WaveShape shape, double p, double width, std::uint64_t seed, std::int64_t cycle) noexcept {
    switch (shape) {
        case WaveShape::Sine:
            return sineCosineOfTurn(p).sine;
        case WaveShape::Triangle:
            if (p < 0.25) return 4.0 * p;
            if (p < 0.75) return 2.0 - 4.0 * p;
            return 4.0 * p - 4.0;
        case WaveShape::Square:
            return p < width ? 1.0 : -1.0;
        case WaveShape::Sawtooth:
            return 2.0 * p - 1.0;
        case WaveShape::Random: {
            const double from = randomLevel(seed, cycle);
            // The next cycle's level; the last cycle of the range repeats its own.
            const double to = randomLevel(seed, cycle < INT64_MAX ? cycle + 1 : cycle);
            const double s = p * p * (3.0 - 2.0 * p);
            return from + (to - from) * s;
        }
    }
    return 0.0;
}

double waveAt(const WaveInput& input, double time) noexcept {
    const double u = input.period > 0 ? time / input.period + input.phase : input.phase;
    const double w = shapeAt(input.shape, cycleOf(u), input.width, input.seed, stepOf(u));
    return input.amplitude * w + input.offset;
}

}  // namespace quor::library
