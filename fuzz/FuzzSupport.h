// What the fuzz targets share: the registry of the built bundles, and a
// decoder that turns fuzz bytes into nested platform structures.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/core/BundleLoader.h"
#include "host/core/PatchRegistry.h"
#include "platform/NSArray.h"
#include "platform/NSDictionary.h"
#include "platform/NSNumber.h"
#include "platform/NSString.h"
#include "structure/OrderedDictionary.h"

namespace quor::fuzz {

// The bundles of the build (QUOR_PLUGIN_PATH overrides), loaded once.
inline const PatchRegistry& registry() {
    static const PatchRegistry r = [] {
        const char* env = std::getenv("QUOR_PLUGIN_PATH");
        return PatchRegistry::load(pluginSearchPath(env && *env ? env : QUOR_BUILD_PLUGIN_DIR));
    }();
    return r;
}

// A folder with nothing in it, for @FILE values relative to it. It is made
// at the first call and removed when the fuzzer exits.
inline const std::filesystem::path& emptyFolder() {
    struct Folder {
        std::filesystem::path path;
        Folder() {
            std::string pattern = (std::filesystem::temp_directory_path() / "quor-fuzz-XXXXXX").string();
            if (::mkdtemp(pattern.data()) == nullptr) std::abort();
            path = pattern;
        }
        ~Folder() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static const Folder folder;
    return folder.path;
}

// Reads fuzz bytes as a recipe for a structure. Running out of bytes reads
// zeros, so every input decodes to something.
class Decoder {
public:
    Decoder(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool done() const noexcept { return at_ >= size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t word() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
    double anyDouble() {
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(byte()) << (8 * i);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    double number() {
        switch (byte() % 6) {
            case 0:
                return anyDouble();  // NaN, infinities, subnormals included
            case 1:
                return static_cast<double>(static_cast<std::int8_t>(byte()));
            case 2:
                return static_cast<double>(static_cast<std::int16_t>(word())) / 64.0;
            case 3:
                return -0.0;
            default:
                return static_cast<double>(byte()) / 16.0;
        }
    }
    // Valid UTF-8 with quotes, backslashes, control characters and multibyte characters.
    std::string text() {
        static const char* const pieces[] = {
            "a",   "X",        "Y",    "Z",    "0", "7", ".", "-", "e", " ",        "\"",           "\\",
            "\n",  "\t",       "\x01", "\x1f", "{", "}", ",", ";", "=", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
            "NaN", "Infinity", "1.5",  "%@",   "%s"};
        std::string s;
        for (int n = byte() % 12; n > 0; --n) s += pieces[byte() % std::size(pieces)];
        return s;
    }

    // A member: a number, a string, a point, or a container of members.
    Ref<NSObject> object(int depth, bool dictionaries) {
        const int kinds = dictionaries ? 9 : 7;
        const int kind = depth >= maxDepth_ ? 0 : byte() % kinds;
        switch (kind) {
            case 0:
            case 1:
                return NSNumber::numberWithDouble(number());
            case 2:
                return NSNumber::numberWithUnsignedInteger(byte() % 2 ? byte()
                                                                      : std::uint64_t{0xffffffffffffffff} - byte());
            case 3:
                return NSString::stringWithUTF8String(text());
            case 4: {
                const double x = number(), y = number(), z = number();
                return NSArray::arrayWithObjects(NSNumber::numberWithDouble(x), NSNumber::numberWithDouble(y),
                                                 NSNumber::numberWithDouble(z));
            }
            case 5:
            case 6:
                return array(depth + 1, dictionaries);
            case 7: {
                auto d = NSMutableDictionary::dictionary();
                for (int n = byte() % 6; n > 0; --n) d->setObjectForKey(object(depth + 1, dictionaries), key());
                return d;
            }
            default: {
                auto d = OrderedDictionary::init();
                for (int n = byte() % 6; n > 0; --n) d->setObjectForKey(object(depth + 1, dictionaries), key());
                return d;
            }
        }
    }

    Ref<NSObject> key() {
        if (byte() % 4 == 0) return NSNumber::numberWithDouble(static_cast<double>(byte() % 16));
        return NSString::stringWithUTF8String(text());
    }

    // A sequence of members; with allowHugeArrays, now and then one member
    // repeated past 10000 times.
    Ref<NSArray> array(int depth, bool dictionaries) {
        std::vector<Ref<NSObject>> members;
        const std::uint8_t shape = byte();
        if (shape == 0xff && depth <= 1 && huge_ && byte() == 0xff) {
            Ref<NSObject> member = object(depth + 1, dictionaries);
            members.assign(10001 + word() % 2000, member);
        } else {
            for (int n = shape % (depth <= 1 ? 40 : 6); n > 0 && !done(); --n)
                members.push_back(object(depth + 1, dictionaries));
        }
        return NSArray::arrayWithVector(std::move(members));
    }

    void setMaxDepth(int depth) noexcept { maxDepth_ = depth; }
    void allowHugeArrays(bool allow) noexcept { huge_ = allow; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
    int maxDepth_ = 12;
    bool huge_ = false;
};

}  // namespace quor::fuzz
