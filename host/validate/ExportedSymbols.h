// The symbols a shared library exports, read from its ELF dynamic symbol
// table (.dynsym and its string table) without loading the library, and the
// rule for which names a plug-in bundle may export.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "host/core/ElfFile.h"

namespace quor {

struct ExportedSymbol {
    std::string name;       // as stored: "_ZN6Perlin4initEv"
    std::string demangled;  // "Perlin::init()"; the name itself when it is not mangled
};

// The defined global and weak symbols of default or protected visibility,
// in table order. Raises UsageError naming the file for anything that is not
// a well-formed 64-bit little-endian ELF file: every offset and size is
// checked against the file before it is used.
std::vector<ExportedSymbol> exportedSymbols(const std::filesystem::path& file);
// The same from the file's bytes; source names it in messages.
std::vector<ExportedSymbol> exportedSymbols(std::span<const std::uint8_t> bytes, const std::string& source);
std::vector<ExportedSymbol> exportedSymbols(const ElfFile& file);

// True for the names a bundle may export: its entry QuorPlugInBundleEntry,
// rescaleValue, DescriptionForObject and the operations of Perlin.
bool isAllowedBundleExport(const ExportedSymbol& symbol);

}  // namespace quor
