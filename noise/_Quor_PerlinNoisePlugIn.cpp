#include "noise/_Quor_PerlinNoisePlugIn.h"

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

Ref<NSDictionary> portAttributes(const char* name, NSObject* minimum, NSObject* fallback, NSObject* maximum) {
    auto display = NSString::stringWithUTF8String(name);
    if (minimum == nullptr)
        return NSDictionary::dictionaryWithObjectsAndKeys(
            {{display.get(), QCPortAttributeNameKey}, {fallback, QCPortAttributeDefaultValueKey}});
    return NSDictionary::dictionaryWithObjectsAndKeys({{display.get(), QCPortAttributeNameKey},
                                                       {minimum, QCPortAttributeMinimumValueKey},
                                                       {fallback, QCPortAttributeDefaultValueKey},
                                                       {maximum, QCPortAttributeMaximumValueKey}});
}

Ref<NSDictionary> unsignedRow(const char* name, std::uint64_t minimum, std::uint64_t fallback, std::uint64_t maximum) {
    return portAttributes(name, NSNumber::numberWithUnsignedInteger(minimum).get(),
                          NSNumber::numberWithUnsignedInteger(fallback).get(),
                          NSNumber::numberWithUnsignedInteger(maximum).get());
}

Ref<NSDictionary> floatRow(const char* name, float minimum, float fallback, float maximum) {
    return portAttributes(name, NSNumber::numberWithFloat(minimum).get(), NSNumber::numberWithFloat(fallback).get(),
                          NSNumber::numberWithFloat(maximum).get());
}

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
    auto is = [key](const char* name) { return key != nullptr && key->view() == name; };
    if (is("inputOctaves")) return unsignedRow("Octaves", 1, 1, 10);
    if (is("inputSeed")) return unsignedRow("Seed", 1, 1, 100000);
    if (is("inputIterations")) return unsignedRow("Iterations", 1, 1, 10000);
    if (is("inputFreq")) return floatRow("Frequency", 0.0f, 1.0f, 200.0f);
    // Answered although the class declares no amplitude port: the generator
    // always runs with amplitude 1.
    if (is("inputAmp")) return floatRow("Amplitude", 0.0f, 1.0f, 200.0f);
    if (is("inputMin")) return portAttributes("Min", nullptr, NSNumber::numberWithFloat(0.0f).get(), nullptr);
    if (is("inputMax")) return portAttributes("Max", nullptr, NSNumber::numberWithFloat(1.0f).get(), nullptr);
    if (is("outputStructure")) {
        auto display = NSString::stringWithUTF8String("Perlin Structure");
        return NSDictionary::dictionaryWithObjectsAndKeys({{display.get(), QCPortAttributeNameKey}});
    }
    return nullptr;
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
        std::vector<float> xs, samples;
        std::vector<std::uint32_t> slot(3 * n + 1);
        xs.reserve(2 * n + 2);
        for (std::size_t k = 1; k <= 3 * n; ++k) {
            if (k <= n || (k % 2 == 0 && k <= 2 * n) || k % 3 == 0) {
                slot[k] = static_cast<std::uint32_t>(xs.size());
                xs.push_back(samplePosition(static_cast<std::uint32_t>(k)));
            }
        }
        samples.resize(xs.size());
        quor::perlin_noise_2D_batch(perlin, xs.data(), y, samples.data(), xs.size());
        const double maximum = inputMax();
        const double minimum = inputMin();
        // rescaleValue with its reciprocal of the range formed once: the same
        // divisor for every sample, so the same doubles.
        const double reciprocal = 1.0 / (maximum - minimum);
        const auto rescale = [&](float sample) { return ((static_cast<double>(sample) + 0.5) / reciprocal) + minimum; };
        // The members {X, Y, Z} under the keys "1" to "N", kept as rows of
        // doubles; their objects are made when a reader first asks for them.
        auto rows = quor::NumberRows::make(n, keys.get());
        for (std::size_t i = 1; i <= n; ++i) {
            double* row = rows->row(i - 1);
            row[0] = rescale(samples[slot[i]]);
            row[1] = rescale(samples[slot[2 * i]]);
            row[2] = rescale(samples[slot[3 * i]]);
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
