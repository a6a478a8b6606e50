// The structure math bundle as the tests see it: loaded once per process with
// dlopen, as the host does, with a small driver that runs one patch instance
// through its lifecycle on a port storage of its own, and helpers that build
// input structures and read output structures in container order.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/NSArray.h"
#include "platform/NSDictionary.h"
#include "platform/NSNumber.h"
#include "platform/NSString.h"
#include "plugin/QCPlugInBundle.h"
#include "tests/support/SameDouble.h"

namespace quor::test {

enum class Twin { ThreeD, OneD };

inline const char* classNameOf(Twin twin) {
    return twin == Twin::ThreeD ? "_Quor_MATH_3DStructurePlugIn" : "_Quor_MATH_1DStructurePlugIn";
}
inline const char* displayNameOf(Twin twin) {
    return twin == Twin::ThreeD ? "_Quor_MATH_3DStructure" : "_Quor_MATH_1DStructure";
}

// The bundle's entry, loaded on first use; the bundle stays loaded for the
// life of the process.
inline const QCPlugInBundleEntry& mathBundle() {
    static const QCPlugInBundleEntry* const entry = [] {
        const char* path = QUOR_BUILD_PLUGIN_DIR "/_Quor_MATHStructure.plugin";
        void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
        void* symbol = dlsym(handle, QUOR_PLUGIN_ENTRY_SYMBOL);
        if (symbol == nullptr) throw std::runtime_error(std::string(path) + " has no bundle entry");
        const QCPlugInBundleEntry* e = reinterpret_cast<QCPlugInBundleEntryFunction>(symbol)();
        if (e == nullptr || e->abiVersion != QUOR_PLUGIN_ABI_VERSION)
            throw std::runtime_error(std::string(path) + " answers no entry of this ABI version");
        return e;
    }();
    return *entry;
}

inline const QCPlugInClassDescriptor& descriptorOf(Twin twin) {
    const QCPlugInBundleEntry& entry = mathBundle();
    for (std::uint32_t i = 0; i < entry.classCount; ++i)
        if (std::string_view(entry.classes[i].className) == classNameOf(twin)) return entry.classes[i];
    throw std::runtime_error(std::string("the bundle has no class ") + classNameOf(twin));
}

// One patch instance, started and enabled on construction, disabled and
// stopped on destruction. Input ports are set straight in the storage.
class Patch {
public:
    explicit Patch(Twin twin)
        : descriptor_(descriptorOf(twin)),
          storage_({descriptor_.ports, descriptor_.portCount}),
          instance_(descriptor_.create()) {
        instance_->attachPortStorage(&storage_);
        EXPECT_TRUE(instance_->startExecution(&context_));
        instance_->enableExecution(&context_);
    }
    ~Patch() {
        instance_->disableExecution(&context_);
        instance_->stopExecution(&context_);
    }
    Patch(const Patch&) = delete;
    Patch& operator=(const Patch&) = delete;

    Patch& operand(std::uint64_t value) {
        port("inputOperand").index = value;
        return *this;
    }
    Patch& lerp(double value) {
        port("inputLerp").number = value;
        return *this;
    }
    // A null structure leaves the port without a value.
    Patch& a(Ref<NSArray> structure) {
        port("inputStructureA").object = std::move(structure);
        return *this;
    }
    Patch& b(Ref<NSArray> structure) {
        port("inputStructureB").object = std::move(structure);
        return *this;
    }

    // One evaluation; answers what it published. Errors propagate.
    Ref<NSDictionary> execute(double time = 0.0) {
        const bool answered = instance_->executeAtTimeWithArguments(&context_, time, nullptr);
        EXPECT_TRUE(answered);
        return storage_.takePendingOutput();
    }
    bool published() { return storage_.takePendingOutput() != nullptr; }

private:
    QCPortValue& port(const char* key) {
        const std::size_t at = storage_.find(key);
        if (at == NSNotFound) throw std::runtime_error(std::string("no port ") + key);
        return storage_[at];
    }

    const QCPlugInClassDescriptor& descriptor_;
    QCPortStorage storage_;
    QCPlugInContext context_;
    Ref<QCPlugIn> instance_;
};

// --- Building inputs -----------------------------------------------------------

inline Ref<NSObject> num(double value) { return NSNumber::numberWithDouble(value); }
inline Ref<NSObject> str(std::string_view text) { return NSString::stringWithUTF8String(text); }

inline Ref<NSArray> sequence(std::vector<Ref<NSObject>> members) {
    return NSArray::arrayWithVector(std::move(members));
}

// A structure of number members.
inline Ref<NSArray> numbers(std::initializer_list<double> values) {
    std::vector<Ref<NSObject>> members;
    for (double v : values) members.push_back(num(v));
    return sequence(std::move(members));
}

// A structure of sequence members.
inline Ref<NSArray> points(std::initializer_list<std::initializer_list<double>> values) {
    std::vector<Ref<NSObject>> members;
    for (auto point : values) members.push_back(numbers(point));
    return sequence(std::move(members));
}

// --- Reading outputs -----------------------------------------------------------

inline std::vector<std::string> keysOf(const NSDictionary* structure) {
    std::vector<std::string> keys;
    if (structure == nullptr) {
        ADD_FAILURE() << "no output structure";
        return keys;
    }
    for (NSObject* key : *structure) {
        const auto* text = as<NSString>(key);
        if (text == nullptr) ADD_FAILURE() << "key " << keys.size() << " is not a string";
        keys.push_back(text ? text->UTF8String() : "");
    }
    return keys;
}

inline std::vector<std::string> indexKeys(std::size_t count) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < count; ++i) keys.push_back(std::to_string(i));
    return keys;
}

inline double numberIn(const NSObject* value, const std::string& where) {
    const auto* number = as<NSNumber>(value);
    if (number == nullptr) {
        ADD_FAILURE() << where << " is not a number";
        return 0.0;
    }
    return number->doubleValue();
}

// The number members, in container order.
inline std::vector<double> numbersOf(const NSDictionary* structure) {
    std::vector<double> values;
    for (const std::string& key : keysOf(structure))
        values.push_back(numberIn(structure->objectForKey(str(key).get()), "member " + key));
    return values;
}

// The point members, in container order. Each must be a dictionary of
// exactly the keys X, Y and Z holding numbers.
inline std::vector<std::array<double, 3>> pointsOf(const NSDictionary* structure) {
    std::vector<std::array<double, 3>> values;
    for (const std::string& key : keysOf(structure)) {
        const auto* member = as<NSDictionary>(structure->objectForKey(str(key).get()));
        if (member == nullptr || member->count() != 3) {
            ADD_FAILURE() << "member " << key << " is not a point member of three entries";
            values.push_back({});
            continue;
        }
        std::array<double, 3> point{};
        const char* names[] = {"X", "Y", "Z"};
        for (std::size_t j = 0; j < 3; ++j)
            point[j] = numberIn(member->objectForKey(str(names[j]).get()), "member " + key + "." + names[j]);
        values.push_back(point);
    }
    return values;
}

}  // namespace quor::test
