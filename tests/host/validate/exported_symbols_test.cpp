// The ELF reader behind the exports check: the names a real bundle exports,
// the rule for which names are allowed, and files damaged in every field the
// reader follows, which must give an error and never a crash.
#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <random>

#include "host/validate/ExportedSymbols.h"
#include "host/core/HostError.h"

namespace quor {
namespace {

// Exercises the export reader and the allow rule on a built plug-in bundle, then on altered copies
// of that bundle's bytes held in memory, so the file on disk stays as built. The intact copy
// supplies the offsets at which damage is placed, and each case begins from a new copy. A refusal
// has to arrive as a UsageError whose text opens with the label given to the reader; another
// exception type escapes the catch and fails the test.
std::vector<std::uint8_t> fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::filesystem::path noiseBundle() {
    return std::filesystem::path(QUOR_BUILD_PLUGIN_DIR) / "_Quor_PerlinNoise.plugin";
}

// The loop and the lookups work in opposite directions: the loop fails on an export the rule does
// not allow, the lookups fail when one of four expected names is gone. Lookups use the demangled
// form, so a C name stands bare while a C++ function needs its parameter types spelled out.
TEST(ExportedSymbolsTest, TheNoiseBundleExportsItsEntryAndThePublishedNamesOnly) {
    const auto symbols = exportedSymbols(noiseBundle());
    std::set<std::string> names;
    for (const auto& s : symbols) {
        names.insert(s.demangled);
        EXPECT_TRUE(isAllowedBundleExport(s)) << s.demangled;
    }
    EXPECT_TRUE(names.count("QuorPlugInBundleEntry"));
    EXPECT_TRUE(names.count("rescaleValue"));
    EXPECT_TRUE(names.count("Perlin::perlin_noise_2D(float*)"));
    EXPECT_TRUE(names.count("DescriptionForObject(NSObject const*, NSObject const*, unsigned long)"));
}

// Most refused rows are near misses of allowed ones. PerlinX::init() shows that the class name
// must match whole, DescriptionForObjects() and rescaleValues that a longer name does not pass on
// its prefix, and the typeinfo row that only members of Perlin are let through, not what the
// compiler emits about the class.
TEST(ExportedSymbolsTest, OnlyTheEntryAndThePublishedNamesAreAllowed) {
    const struct {
        const char* name;
        const char* demangled;
        bool allowed;
    } table[] = {
        {"QuorPlugInBundleEntry", "QuorPlugInBundleEntry", true},
        {"rescaleValue", "rescaleValue", true},
        {"_ZN6Perlin4initEv", "Perlin::init()", true},
        {"_Z20DescriptionForObjectPK8NSObjectS1_m",
         "DescriptionForObject(NSObject const*, NSObject const*, unsigned long)", true},
        {"_ZTI6Perlin", "typeinfo for Perlin", false},
        {"_ZN7PerlinX4initEv", "PerlinX::init()", false},
        {"_Z22DescriptionForObjectsv", "DescriptionForObjects()", false},
        {"rescaleValues", "rescaleValues", false},
        {"quorStrayExport", "quorStrayExport", false},
        {"_ZN8NSObject6retainEv", "NSObject::retain()", false},
    };
    for (const auto& row : table) EXPECT_EQ(isAllowedBundleExport({row.name, row.demangled}), row.allowed) << row.name;
}

TEST(ExportedSymbolsTest, DamagedFilesAreRefusedWithAMessage) {
    const std::vector<std::uint8_t> original = fileBytes(noiseBundle());
    // An unopened file reads as an empty vector, so this stops the test before the header is
    // copied out of bytes that are not there.
    ASSERT_GT(original.size(), sizeof(Elf64_Ehdr));
    Elf64_Ehdr header;
    std::memcpy(&header, original.data(), sizeof header);
    // Where the dynamic symbol table's section header and its first symbols lie.
    std::size_t dynsymHeader = 0;
    Elf64_Shdr dynsym{};
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr s;
        // Copied out rather than cast, because nothing guarantees that an offset into a byte
        // vector suits the alignment of Elf64_Shdr.
        std::memcpy(&s, original.data() + header.e_shoff + i * sizeof s, sizeof s);
        if (s.sh_type == SHT_DYNSYM) {
            dynsymHeader = header.e_shoff + i * sizeof s;
            dynsym = s;
        }
    }
    // Zero can mean "not found" because the ELF header occupies offset 0, so no section header
    // lies there.
    ASSERT_NE(dynsymHeader, 0u);

    auto put64 = [](std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v) {
        std::memcpy(b.data() + at, &v, 8);
    };
    auto put32 = [](std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
        std::memcpy(b.data() + at, &v, 4);
    };
    auto put16 = [](std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
        std::memcpy(b.data() + at, &v, 2);
    };
    // Offsets inside one section header; added to dynsymHeader they give the absolute position of
    // the field in the file.
    const std::size_t shOffset = offsetof(Elf64_Shdr, sh_offset), shSize = offsetof(Elf64_Shdr, sh_size),
                      shLink = offsetof(Elf64_Shdr, sh_link), shType = offsetof(Elf64_Shdr, sh_type);
    // The huge values aim at wrapping arithmetic: e_shoff becomes 2^64 - 9, and adding one 64-byte
    // section header wraps to 55, which a plain "end <= size" test would accept. Link 0 differs
    // from link 60000 in that section 0 exists but is the null section, hence "wrong type". The
    // message column tells which check refused the file, not merely that one did.
    const struct {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> damage;
        const char* message;
    } table[] = {
        {"empty", [](auto& b) { b.clear(); }, "ELF header"},
        {"cut inside the header", [](auto& b) { b.resize(40); }, "ELF header"},
        {"cut before the section headers", [&](auto& b) { b.resize(header.e_shoff + 10); }, "section header"},
        {"no signature", [](auto& b) { b[1] = 'X'; }, "no ELF signature"},
        {"32-bit", [](auto& b) { b[EI_CLASS] = ELFCLASS32; }, "64-bit"},
        {"big-endian", [](auto& b) { b[EI_DATA] = ELFDATA2MSB; }, "little-endian"},
        {"an executable", [&](auto& b) { put16(b, offsetof(Elf64_Ehdr, e_type), ET_EXEC); }, "not a shared library"},
        {"section headers far away", [&](auto& b) { put64(b, offsetof(Elf64_Ehdr, e_shoff), ~0ull - 8); }, "beyond"},
        {"odd section header size", [&](auto& b) { put16(b, offsetof(Elf64_Ehdr, e_shentsize), 40); },
         "section headers of 40"},
        {"too many sections", [&](auto& b) { put16(b, offsetof(Elf64_Ehdr, e_shnum), 0xfeff); }, "beyond"},
        {"symbols far away", [&](auto& b) { put64(b, dynsymHeader + shOffset, ~0ull - 100); }, "beyond"},
        {"symbols too many", [&](auto& b) { put64(b, dynsymHeader + shSize, ~0ull / 2); }, "beyond"},
        {"no string table", [&](auto& b) { put32(b, dynsymHeader + shLink, 60000); }, "names no string table"},
        {"string table of the wrong type", [&](auto& b) { put32(b, dynsymHeader + shLink, 0); }, "wrong type"},
        {"no dynamic symbols", [&](auto& b) { put32(b, dynsymHeader + shType, SHT_PROGBITS); },
         "no dynamic symbol table"},
        {"a name beyond its table",
         [&](auto& b) {
             // Entry 0 is the reserved null symbol, so the damage starts at 1. The remaining names
             // are all spoiled, so the case does not depend on which symbols the reader looks up.
             for (std::size_t i = 1; i < dynsym.sh_size / sizeof(Elf64_Sym); ++i)
                 put32(b, dynsym.sh_offset + i * sizeof(Elf64_Sym) + offsetof(Elf64_Sym, st_name), 0x7fffffff);
         },
         "beyond its string table"},
    };
    for (const auto& row : table) {
        std::vector<std::uint8_t> bytes = original;
        row.damage(bytes);
        try {
            exportedSymbols(bytes, "damaged.plugin");
            ADD_FAILURE() << row.what << ": accepted";
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(row.message), std::string::npos) << row.what << ": " << e.what();
            // rfind with position 0 can match only at the start, so the label must lead the
            // message.
            EXPECT_EQ(std::string(e.what()).rfind("damaged.plugin: ", 0), 0u) << e.what();
        }
    }
}

TEST(ExportedSymbolsTest, RandomDamageNeverCrashesTheReader) {
    const std::vector<std::uint8_t> original = fileBytes(noiseBundle());
    Elf64_Ehdr header;
    std::memcpy(&header, original.data(), sizeof header);
    // A fixed seed, so a failing round number can be reached again with the same bundle.
    std::mt19937_64 random(5);
    std::uniform_int_distribution<std::size_t> at(0, original.size() - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    int refused = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<std::uint8_t> bytes = original;
        // Damage the headers the reader follows most of the time, anywhere otherwise.
        for (int k = 0; k < 8; ++k) {
            std::size_t where = at(random);
            // Rounds go in turns of three: remainder 0 puts its eight bytes in the ELF header, 1
            // in the section header table, 2 wherever the draw fell. That makes 100 rounds of each
            // kind.
            if (round % 3 == 0) where %= sizeof(Elf64_Ehdr);
            if (round % 3 == 1) where = header.e_shoff + where % (header.e_shnum * sizeof(Elf64_Shdr));
            bytes[where] = static_cast<std::uint8_t>(byte(random));
        }
        // Either the names are read, or the damage is refused with a
        // message that names the file; anything else fails here.
        try {
            (void)exportedSymbols(bytes, "damaged.plugin");
        } catch (const UsageError& e) {
            ++refused;
            EXPECT_EQ(std::string(e.what()).rfind("damaged.plugin: ", 0), 0u) << "round " << round << ": " << e.what();
        }
    }
    // Accepted rounds are normal, since a changed byte may lie where the reader never looks or may
    // draw its old value. The floor of 50 in 300 catches a reader that stops checking.
    EXPECT_GT(refused, 50) << "the damage should be found in many rounds";
}

}  // namespace
}  // namespace quor
