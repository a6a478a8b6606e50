#include "platform/NSObject.h"

#include <cxxabi.h>

#include <cstdlib>
#include <new>
#include <mutex>
#include <string>
#include <unordered_map>
#include <typeinfo>

#include "platform/NSString.h"

#include "platform/NSException.h"

namespace {

std::size_t liveObjects = 0;
std::size_t liveBytes = 0;

// GCC defines __SANITIZE_ADDRESS__ under AddressSanitizer; clang 14 only
// answers __has_feature(address_sanitizer).
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUOR_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(QUOR_ADDRESS_SANITIZER)
constexpr bool kPooled = false;  // let the sanitizer see every allocation
#else
constexpr bool kPooled = true;
#endif

// Per-thread free lists of blocks in 16-byte size classes up to 256 bytes,
// carved from 64 KiB chunks that are kept for the life of the process. A
// block freed on another thread joins that thread's list; lists are never
// shared, so no locking is needed.
class Pool {
public:
    static constexpr std::size_t kGranule = 16;
    static constexpr std::size_t kLargest = 256;
    static constexpr std::size_t kChunk = 64 * 1024;

    static std::size_t classOf(std::size_t size) noexcept { return (size + kGranule - 1) / kGranule; }

    void* take(std::size_t size) {
        const std::size_t c = classOf(size);
        if (Block* b = free_[c]) {
            free_[c] = b->next;
            // The next block is read by the next allocation of this size;
            // fetch it now so that read does not wait on memory.
            if (b->next != nullptr) __builtin_prefetch(b->next, 1);
            return b;
        }
        const std::size_t bytes = c * kGranule;
        if (static_cast<std::size_t>(end_ - next_) < bytes) {
            next_ = static_cast<char*>(std::malloc(kChunk));
            if (next_ == nullptr) throw std::bad_alloc();
            end_ = next_ + kChunk;
        }
        void* block = next_;
        next_ += bytes;
        return block;
    }

    void give(void* block, std::size_t size) noexcept {
        const std::size_t c = classOf(size);
        auto* b = static_cast<Block*>(block);
        b->next = free_[c];
        free_[c] = b;
    }

private:
    struct Block {
        Block* next;
    };
    Block* free_[kLargest / kGranule + 1] = {};
    char* next_ = nullptr;
    char* end_ = nullptr;
};

// initial-exec: the pool is reached on every allocation, without a TLS lookup call.
__attribute__((tls_model("initial-exec"))) thread_local Pool pool;

}  // namespace

void* NSObject::operator new(std::size_t size) {
    liveBytes += size;
    if (kPooled && size <= Pool::kLargest) return pool.take(size);
    return ::operator new(size);
}

void NSObject::operator delete(void* block, std::size_t size) noexcept {
    if (block == nullptr) return;
    liveBytes -= size;
    if (kPooled && size <= Pool::kLargest)
        pool.give(block, size);
    else
        ::operator delete(block);
}

std::size_t NSObject::liveObjectBytes() noexcept { return liveBytes; }

bool NSObject::respondsToSelector(NSSelector) const noexcept { return false; }

Ref<NSString> NSObject::descriptionWithLocale(const NSObject*) const {
    NSException::raise(NSInvalidArgumentException,
                       std::string(className()) + " does not respond to descriptionWithLocale");
}

Ref<NSString> NSObject::descriptionWithLocaleIndent(const NSObject*, std::uint64_t) const {
    NSException::raise(NSInvalidArgumentException,
                       std::string(className()) + " does not respond to descriptionWithLocaleIndent");
}

std::size_t NSObject::countByEnumeratingWithStateObjectsCount(NSFastEnumerationState*, NSObject**, std::size_t) const {
    NSException::raise(NSInvalidArgumentException, std::string(className()) + " does not support fast enumeration");
}

const void* NSObject::extension(std::string_view) const noexcept { return nullptr; }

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
