#include "bundles/noise/_Quor_PerlinNoisePlugIn.h"

#include <vector>

#include "noise/perlin.h"
#include "noise/perlin_batch.h"
#include "platform/NSNumber.h"
#include "structure/OrderedDictionary.h"

namespace {

constexpr double kStep = 3.141516;  // sample spacing and time offset; not pi

// Members evaluated with the batch noise; larger counts go member by member.
constexpr std::uint64_t kBatchMembers = 1u << 21;

// The low 32 bits of a port value as a signed integer, without overflow.
std::int32_t low32(std::uint64_t value) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); }

// The first coordinate of sample k (k = m·i, wrapped to 32 bits and read as
// signed): k × 3.141516 in double precision, rounded to single.
float samplePosition(std::uint32_t k) {
    return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(k)) * kStep);
}

// The distinct sample positions k of a structure of n members, where member
// i takes k = i, 2i and 3i, in the order they are sampled: every k up to n;
// then, up to 2n, the k divisible by 2 or 3; then, up to 3n, the multiples of
// 3. Each k is sampled once.
class SamplePlan {
public:
    explicit SamplePlan(std::size_t n)
        : n_(n), belowN_(multiplesOf2Or3(n)), middle_(multiplesOf2Or3(2 * n) - belowN_), firstTriple_(2 * n / 3) {}

    std::size_t size() const noexcept { return n_ + middle_ + (n_ - firstTriple_); }

    // The first coordinate of each position, in order.
    void positions(float* xs) const noexcept {
        std::size_t at = 0;
        for (std::size_t k = 1; k <= n_; ++k) xs[at++] = samplePosition(static_cast<std::uint32_t>(k));
        for (std::size_t k = n_ + 1; k <= 2 * n_; ++k)
            if (k % 2 == 0 || k % 3 == 0) xs[at++] = samplePosition(static_cast<std::uint32_t>(k));
        for (std::size_t j = firstTriple_ + 1; j <= n_; ++j)
            xs[at++] = samplePosition(static_cast<std::uint32_t>(3 * j));
    }

    // Where k = 2i stands, for 1 <= i <= n.
    std::size_t indexOfDouble(std::size_t i) const noexcept { return 2 * i <= n_ ? 2 * i - 1 : middleIndex(2 * i); }
    // Where k = 3i stands, for 1 <= i <= n.
    std::size_t indexOfTriple(std::size_t i) const noexcept {
        if (3 * i <= n_) return 3 * i - 1;
        if (3 * i <= 2 * n_) return middleIndex(3 * i);
        return n_ + middle_ + (i - firstTriple_ - 1);
    }

private:
    // How many of 1 .. x are divisible by 2 or by 3.
    static std::size_t multiplesOf2Or3(std::size_t x) noexcept { return x / 2 + x / 3 - x / 6; }
    // Where k stands among the positions between n and 2n; k is one of them.
    std::size_t middleIndex(std::size_t k) const noexcept { return n_ + (multiplesOf2Or3(k) - belowN_) - 1; }

    std::size_t n_;
    std::size_t belowN_;       // positions up to n divisible by 2 or 3
    std::size_t middle_;       // positions between n and 2n
    std::size_t firstTriple_;  // j of the last multiple 3j at or below 2n
};

}  // namespace

double rescaleValue(double value, double minimum, double maximum) {
    return ((value + 0.5) / (1.0 / (maximum - minimum))) + minimum;
}

Ref<NSDictionary> _Quor_PerlinNoisePlugIn::attributes() {
    auto name = NSString::stringWithUTF8String("_Quor_PerlinNoise");
    auto description = NSString::stringWithUTF8String(
        "_Quor_PerlinNoise\n"
        "Generate numbers based on Perlin Noise function.\n"
        "The output is a structure suitable for KnM GLTools,\n"
        "or further processing within an iterator.\n"
        "---------------\n"
        "Rebuilt for Linux by the quor developers.");
    return NSDictionary::dictionaryWithObjectsAndKeys(
        {{name.get(), QCPlugInAttributeNameKey}, {description.get(), QCPlugInAttributeDescriptionKey}});
}

Ref<NSDictionary> _Quor_PerlinNoisePlugIn::attributesForPropertyPortWithKey(const NSString* key) {
    return QCPortTable::attributes(portTable, key);
}

QCPlugInExecutionMode _Quor_PerlinNoisePlugIn::executionMode() { return QCPlugInExecutionMode::Processor; }

QCPlugInTimeMode _Quor_PerlinNoisePlugIn::timeMode() { return QCPlugInTimeMode::TimeBase; }

bool _Quor_PerlinNoisePlugIn::executeAtTimeWithArguments(QCPlugInContext*, double time, const NSDictionary*) {
    const std::uint64_t seed = inputSeed();
    const double frequency = inputFreq();
    const std::uint64_t octaves = inputOctaves();
    Perlin perlin(low32(octaves), static_cast<float>(frequency), 1.0f, low32(seed));

    auto keys = NSArray::arrayWithObjects(NSString::stringWithUTF8String("X"), NSString::stringWithUTF8String("Y"),
                                          NSString::stringWithUTF8String("Z"));
    const float y = static_cast<float>(kStep + time);

    const std::uint64_t iterations = inputIterations();
    if (iterations <= kBatchMembers) {
        // X, Y and Z of member i are the samples at k = i, 2i and 3i, so each
        // k needed is sampled once, all in one batch: about 2 samples per member.
        const std::size_t n = static_cast<std::size_t>(iterations);
        const SamplePlan plan(n);
        std::vector<float> xs(plan.size()), samples(plan.size());
        plan.positions(xs.data());
        quor::perlin_noise_2D_batch(perlin, xs.data(), y, samples.data(), xs.size());
        const double maximum = inputMax();
        const double minimum = inputMin();
        // rescaleValue with its reciprocal of the range formed once: the same
        // divisor for every sample, so the same doubles.
        // Each distinct sample is rescaled once.
        const double reciprocal = 1.0 / (maximum - minimum);
        std::vector<double> values(samples.size());
        for (std::size_t k = 0; k < samples.size(); ++k)
            values[k] = ((static_cast<double>(samples[k]) + 0.5) / reciprocal) + minimum;
        // The members {X, Y, Z} under the keys "1" to "N", kept as rows of
        // doubles; their objects are made when a reader first asks for them.
        auto rows = quor::NumberRows::make(n, keys.get());
        for (std::size_t i = 1; i <= n; ++i) {
            double* row = rows->row(i - 1);
            row[0] = values[i - 1];
            row[1] = values[plan.indexOfDouble(i)];
            row[2] = values[plan.indexOfTriple(i)];
        }
        setOutputStructure(OrderedDictionary::initWithRows(std::move(rows), 1));
        return true;
    }
    auto structure = OrderedDictionary::initWithCapacity(inputIterations());
    for (std::uint64_t i = 1; inputIterations() >= i; ++i) {
        double values[3];
        for (std::uint32_t m = 1; m <= 3; ++m) {
            const double maximum = inputMax();
            const double minimum = inputMin();
            float point[2] = {samplePosition(m * static_cast<std::uint32_t>(i)), y};
            const float noise = perlin.perlin_noise_2D(point);
            values[m - 1] = rescaleValue(static_cast<double>(noise), minimum, maximum);
        }
        structure->setObjectForKey(NSDictionary::dictionaryWithDoublesForKeys(values, keys.get()),
                                   NSString::stringWithFormat("%i", low32(i)));
    }
    setOutputStructure(std::move(structure));
    return true;
}
