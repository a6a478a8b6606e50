// The inputs quor validate feeds a patch class: random values within the
// published limits, values at and beyond the limits, hostile numbers and
// times, and hostile structures. Every input comes from one seeded generator,
// so a seed reproduces a run (std::rand is left to the patches).
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "host/core/PatchClass.h"
#include "host/core/PatchInstance.h"
#include "platform/NSArray.h"

namespace quor {

// One port's value in a case: index or number ports take value, structure
// ports structure (nullptr: no value, which the patch reads as empty).
struct PortSetting {
    const PortInfo* port = nullptr;
    double value = 0;
    Ref<NSArray> structure;
};

struct InputCase {
    std::string label;                  // what the case sets, for messages: "Seed=100000 (maximum)"
    std::vector<PortSetting> settings;  // ports not named keep their defaults
    double time = 0;
};

// The value of a port's default in the host's storage; 0 without one.
double defaultValue(const PortInfo& port);
// Puts every input port back to its default, then applies the case.
void applyCase(PatchInstance& instance, const InputCase& inputCase);

class InputMaker {
public:
    InputMaker(const PatchClass& patchClass, std::uint64_t seed);

    // rounds cases of random in-range values; every third leaves the
    // structures empty (those must succeed), the others give every structure
    // port the same number of random point or number members.
    std::vector<InputCase> randomCases(unsigned rounds);
    // Each limited port at its minimum and at its maximum, then every port at
    // its minimum and every port at its maximum together.
    std::vector<InputCase> boundCases();
    // NaN on each number port, the infinities and the extreme finite values
    // where no limit stands in the way, and hostile evaluation times.
    std::vector<InputCase> hostileNumberCases();
    // For each structure port: empty, ragged, empty and oversized members,
    // non-numbers, NaN and infinities, extreme numbers, dictionary members,
    // deep nesting and more than 10000 members; mismatched counts across the
    // structure ports.
    std::vector<InputCase> hostileStructureCases();

    // Random valid-looking structures.
    Ref<NSArray> pointStructure(std::size_t members);
    Ref<NSArray> numberStructure(std::size_t members);

    std::mt19937_64& generator() noexcept { return random_; }

private:
    double randomInRange(const PortInfo& port);
    double randomNumber();

    std::mt19937_64 random_;
    std::vector<const PortInfo*> scalars_;     // index and number inputs
    std::vector<const PortInfo*> structures_;  // structure inputs
};

// The seed of one class's checks, from the run's seed and the class's names.
std::uint64_t classSeed(std::uint64_t runSeed, const std::string& bundleName, const std::string& className);

}  // namespace quor
