// Immutable and mutable text (UTF-8). Strings compare and hash by their text.
//
// Format helpers take printf-style formats where "%@" inserts an object's
// description; every argument is checked against its placeholder at run time
// and a mismatch raises NSInvalidArgumentException.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/NSObject.h"

namespace quor::detail {

// One format argument, captured by kind so the formatter can check it.
struct FormatArg {
    enum class Kind : std::uint8_t { Object, Signed, Unsigned, Double, Text, Pointer };
    Kind kind;
    const NSObject* object = nullptr;
    long long i = 0;
    unsigned long long u = 0;
    double d = 0;
    std::string_view text;

    FormatArg() : kind(Kind::Text) {}
    FormatArg(const NSObject* o) : kind(Kind::Object), object(o) {}
    template <class T>
    FormatArg(const Ref<T>& o) : kind(Kind::Object), object(o.get()) {}
    template <std::signed_integral T>
    FormatArg(T v) : kind(Kind::Signed), i(v) {}
    template <std::unsigned_integral T>
    FormatArg(T v) : kind(Kind::Unsigned), u(v) {}
    template <std::floating_point T>
    FormatArg(T v) : kind(Kind::Double), d(static_cast<double>(v)) {}
    FormatArg(const void* p) : kind(Kind::Pointer), u(reinterpret_cast<std::uintptr_t>(p)) {}
    FormatArg(const char* s) : kind(Kind::Text), text(s ? s : "(null)") {}
    FormatArg(std::string_view s) : kind(Kind::Text), text(s) {}
    FormatArg(const std::string& s) : kind(Kind::Text), text(s) {}
};

// Appends fmt with args to out. Supports %@ %i %d %u %x %s %f %g %e %c %p %% with
// flags, width, precision and the length modifiers h l ll z.
QUOR_PLATFORM_API void appendFormatted(std::string& out, std::string_view fmt, std::span<const FormatArg> args);

}  // namespace quor::detail

class QUOR_PLATFORM_API NSString : public NSObject {
    // The hash, folded to 24 bits, once worked out (0: not yet). Declared
    // first, it fills the bytes the object header leaves free, so strings
    // stay small.
    mutable std::uint8_t hashCache_[3] = {0, 0, 0};

public:
    static constexpr std::uint8_t kClassBit = kStringBit;
    using ClassBitOwner = NSString;

    explicit NSString(std::string text) : text_(std::move(text)) { addClassBit(kStringBit); }

    static Ref<NSString> string();
    static Ref<NSString> stringWithUTF8String(std::string_view text);
    template <class... Args>
    static Ref<NSString> stringWithFormat(std::string_view fmt, const Args&... args) {
        std::string out;
        const quor::detail::FormatArg list[] = {quor::detail::FormatArg(args)..., quor::detail::FormatArg{}};
        quor::detail::appendFormatted(out, fmt, std::span(list, sizeof...(Args)));
        return make<NSString>(std::move(out));
    }

    const std::string& UTF8String() const noexcept { return text_; }
    std::string_view view() const noexcept { return text_; }
    std::size_t length() const noexcept { return text_.size(); }

    bool isEqualToString(const NSString* other) const noexcept;
    bool isEqual(const NSObject* other) const noexcept override;
    std::size_t hash() const noexcept override;
    // A string describes itself as itself.
    Ref<NSString> description() const override;

protected:
    std::string text_;
};

class QUOR_PLATFORM_API NSMutableString : public NSString {
public:
    static constexpr std::uint8_t kClassBit = kMutableStringBit;
    using ClassBitOwner = NSMutableString;

    explicit NSMutableString(std::string text = {}) : NSString(std::move(text)) { addClassBit(kMutableStringBit); }

    static Ref<NSMutableString> string();
    static Ref<NSMutableString> stringWithCapacity(std::size_t capacity);

    void appendString(const NSString* other);
    void appendUTF8(std::string_view text) { text_.append(text); }
    template <class... Args>
    void appendFormat(std::string_view fmt, const Args&... args) {
        const quor::detail::FormatArg list[] = {quor::detail::FormatArg(args)..., quor::detail::FormatArg{}};
        quor::detail::appendFormatted(text_, fmt, std::span(list, sizeof...(Args)));
    }
    // A mutable string describes itself as an immutable copy of its text.
    Ref<NSString> description() const override;
};

// printf-style text for host messages, checked by the compiler.
namespace quor {
QUOR_PLATFORM_API std::string strprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
}
