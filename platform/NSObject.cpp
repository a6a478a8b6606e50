#include "platform/NSObject.h"

#include <cxxabi.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>
#include <typeinfo>

#include "platform/NSString.h"

namespace {
std::size_t liveObjects = 0;
}

NSObject::NSObject() noexcept { ++liveObjects; }
NSObject::~NSObject() { --liveObjects; }

std::size_t NSObject::liveObjectCount() noexcept { return liveObjects; }

bool NSObject::isEqual(const NSObject* other) const noexcept { return other == this; }

std::size_t NSObject::hash() const noexcept { return reinterpret_cast<std::uintptr_t>(this) >> 4; }

const char* NSObject::className() const noexcept {
    // Demangled names are kept for the process's lifetime, one per class.
    static std::mutex mutex;
    static std::unordered_map<const char*, std::string> names;
    const char* mangled = typeid(*this).name();
    std::lock_guard lock(mutex);
    auto [it, inserted] = names.try_emplace(mangled);
    if (inserted) {
        int status = 0;
        char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
        it->second = (status == 0 && demangled) ? demangled : mangled;
        std::free(demangled);
    }
    return it->second.c_str();
}

Ref<NSString> NSObject::description() const {
    return NSString::stringWithFormat("<%s: %p>", className(), static_cast<const void*>(this));
}
