// The root of the object layer: intrusive reference counting, identity,
// equality, hashing and description, plus the strong reference Ref<T>.
//
// Lifecycle: an object is made on the heap with a reference count of 1 and is
// deleted when its last reference is released. Named constructors answer a
// Ref<T> that owns that first reference. Objects are not shared between
// threads: the reference count and the live-object count are plain counters.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

#define QUOR_PLATFORM_API __attribute__((visibility("default")))

// A strong reference: retains on copy, releases on destruction, moves for free.
template <class T>
class Ref {
public:
    Ref() noexcept = default;
    Ref(std::nullptr_t) noexcept {}
    Ref(const Ref& other) noexcept : ptr_(other.ptr_) {
        if (ptr_) ptr_->retain();
    }
    Ref(Ref&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    // clang-format 14 cannot lay out requires-clauses.
    // clang-format off
    template <class U>
        requires std::convertible_to<U*, T*>
    Ref(const Ref<U>& other) noexcept : ptr_(other.get()) { if (ptr_) ptr_->retain(); }
    template <class U>
        requires std::convertible_to<U*, T*>
    Ref(Ref<U>&& other) noexcept : ptr_(other.leak()) {}
    // clang-format on
    ~Ref() {
        if (ptr_) ptr_->release();
    }

    Ref& operator=(Ref other) noexcept {
        std::swap(ptr_, other.ptr_);
        return *this;
    }

    // Takes over a reference the caller already owns (a fresh object's first one).
    static Ref adopt(T* ptr) noexcept {
        Ref r;
        r.ptr_ = ptr;
        return r;
    }
    // Adds a reference of its own to an object someone else owns.
    static Ref retain(T* ptr) noexcept {
        if (ptr) ptr->retain();
        return adopt(ptr);
    }

    T* get() const noexcept { return ptr_; }
    T* operator->() const noexcept { return ptr_; }
    T& operator*() const noexcept { return *ptr_; }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }
    // Hands the owned reference to the caller, who must release it.
    [[nodiscard]] T* leak() noexcept { return std::exchange(ptr_, nullptr); }

    friend bool operator==(const Ref& a, const Ref& b) noexcept { return a.ptr_ == b.ptr_; }
    friend bool operator==(const Ref& a, std::nullptr_t) noexcept { return a.ptr_ == nullptr; }

private:
    T* ptr_ = nullptr;
};

// Makes a new object owned by the returned reference.
template <class T, class... Args>
Ref<T> make(Args&&... args) {
    return Ref<T>::adopt(new T(std::forward<Args>(args)...));
}

class NSString;
struct NSFastEnumerationState;

// The optional requests an object may answer; respondsToSelector says which.
enum class NSSelector : std::uint8_t {
    descriptionWithLocale,        // descriptionWithLocale:
    descriptionWithLocaleIndent,  // descriptionWithLocale:indent:
    countByEnumerating,           // fast enumeration
};

class QUOR_PLATFORM_API NSObject {
public:
    NSObject(const NSObject&) = delete;
    NSObject& operator=(const NSObject&) = delete;

    void retain() const noexcept { ++references_; }
    void release() const noexcept {
        if (--references_ == 0) delete this;
    }
    std::uint32_t retainCount() const noexcept { return references_; }

    // Identity by default; value classes compare and hash by value.
    virtual bool isEqual(const NSObject* other) const noexcept;
    virtual std::size_t hash() const noexcept;
    // "<ClassName: 0x...>" by default.
    virtual Ref<NSString> description() const;
    // The C++ class name, demangled.
    const char* className() const noexcept;

    // Optional requests. An object answers those respondsToSelector names;
    // asking for another raises NSInvalidArgumentException.
    virtual bool respondsToSelector(NSSelector selector) const noexcept;
    virtual Ref<NSString> descriptionWithLocale(const NSObject* locale) const;
    virtual Ref<NSString> descriptionWithLocaleIndent(const NSObject* locale, std::uint64_t level) const;
    // Fills up to len objects, sets state->itemsPtr to them and answers how
    // many there are; 0 ends the walk. The first call sets mutationsPtr.
    virtual std::size_t countByEnumeratingWithStateObjectsCount(NSFastEnumerationState* state, NSObject** buffer,
                                                                std::size_t len) const;

    // Optional interfaces beyond the object layer, found by name: the object
    // answers a pointer to the interface it offers under name, or null (the
    // default). The pointer stays valid while the object lives and its
    // content does not change; each interface's header says what it answers.
    // A name stands for one fixed interface: a change to an interface comes
    // under a new name, so the classes' virtual functions stay as they are.
    // Use extensionOf<I>(object) rather than calling this directly.
    virtual const void* extension(std::string_view name) const noexcept;

    // Objects come from a small-object pool: freed blocks are reused by later
    // objects of the same size class, so building and dropping structures
    // frame after frame costs little and keeps memory flat.
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size) noexcept;
    // Bytes held by live objects themselves (not by buffers they own).
    static std::size_t liveObjectBytes() noexcept;

    // Number of objects alive in the process; tests use it to prove that an
    // evaluation frees everything it made.
    static std::size_t liveObjectCount() noexcept;

protected:
    NSObject() noexcept;
    virtual ~NSObject();

private:
    mutable std::uint32_t references_ = 1;

protected:
    // Class bits of the platform's own classes, so that isKindOf for them is
    // a bit test instead of a dynamic_cast (which compares type names across
    // shared libraries).
    enum ClassBit : std::uint8_t {
        kStringBit = 1,
        kMutableStringBit = 2,
        kNumberBit = 4,
        kArrayBit = 8,
        kMutableArrayBit = 16,
        kDictionaryBit = 32,
        kMutableDictionaryBit = 64,
    };
    void addClassBit(ClassBit bit) noexcept { classBits_ = static_cast<std::uint8_t>(classBits_ | bit); }

public:
    std::uint8_t classBits() const noexcept { return classBits_; }

private:
    std::uint8_t classBits_ = 0;
};

// isKindOfClass: true when the object is a T or derived from it. The
// platform's classes name their bit with kClassBit and themselves with
// ClassBitOwner; other classes are found with dynamic_cast.
template <class T>
const T* as(const NSObject* object) noexcept {
    if constexpr (requires {
                      T::kClassBit;
                      typename T::ClassBitOwner;
                  }) {
        if constexpr (std::is_same_v<typename T::ClassBitOwner, T>) {
            return object != nullptr && (object->classBits() & T::kClassBit) ? static_cast<const T*>(object) : nullptr;
        } else {
            return dynamic_cast<const T*>(object);
        }
    } else {
        return dynamic_cast<const T*>(object);
    }
}
template <class T>
bool isKindOf(const NSObject* object) noexcept {
    return as<T>(object) != nullptr;
}

// The interface I that object answers under I::kExtensionName, or null (also
// for a null object).
template <class I>
const I* extensionOf(const NSObject* object) noexcept {
    return object != nullptr ? static_cast<const I*>(object->extension(I::kExtensionName)) : nullptr;
}
