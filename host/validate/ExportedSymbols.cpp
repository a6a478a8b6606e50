/*
 * Reads the dynamic symbol table of an ELF file and decides which of its names a bundle may
 * export. The path and byte overloads both wrap their input in an ElfFile and end in the overload
 * that does the work. That one finds the table, follows its link to the string table, keeps the
 * symbols other modules can bind to and stores each name both raw and demangled.
 * isAllowedBundleExport then judges one such pair.
 */
#include "host/validate/ExportedSymbols.h"

#include <cxxabi.h>
#include <elf.h>

#include <cstdlib>
#include <cstring>

#include "host/core/HostError.h"

namespace quor {

namespace {

// Only names starting with _Z go to the demangler, since it also reads bare type codes and would
// turn a plain C name such as "i" into "int". A name it cannot decode comes back unchanged.
std::string demangle(const std::string& name) {
    if (name.size() < 2 || name[0] != '_' || name[1] != 'Z') return name;
    int status = 0;
    char* text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    std::string result = (status == 0 && text != nullptr) ? std::string(text) : name;
    // With a null buffer the demangler allocates the text with malloc, so it is freed here after
    // being copied; free accepts null.
    std::free(text);
    return result;
}

bool startsWith(const std::string& text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::vector<ExportedSymbol> exportedSymbols(const ElfFile& file) {
    const std::vector<Elf64_Shdr> sections = file.sections();
    std::vector<ExportedSymbol> symbols;
    bool found = false;
    for (const Elf64_Shdr& table : sections) {
        if (table.sh_type != SHT_DYNSYM) continue;
        if (found) file.fail("more than one dynamic symbol table");
        found = true;
        // An entry size of zero is read as the standard 24 bytes; a different size is refused,
        // because the records are copied out as Elf64_Sym below.
        const std::uint64_t entrySize = table.sh_entsize == 0 ? sizeof(Elf64_Sym) : table.sh_entsize;
        if (entrySize != sizeof(Elf64_Sym)) file.fail("symbols of " + std::to_string(entrySize) + " bytes");
        if (!file.contains(table.sh_offset, table.sh_size))
            file.fail("the symbol table lies beyond the end of the file");
        if (table.sh_link >= sections.size()) file.fail("the symbol table names no string table");
        const Elf64_Shdr& strings = sections[table.sh_link];
        if (strings.sh_type != SHT_STRTAB) file.fail("the symbol table's string table has the wrong type");
        if (!file.contains(strings.sh_offset, strings.sh_size))
            file.fail("the string table lies beyond the end of the file");
        const std::vector<std::uint8_t> text = file.readBytes(strings.sh_offset, strings.sh_size, "the string table");
        // Rounds down to whole records: a table of 100 bytes gives 4 symbols and 96 bytes to read.
        const std::uint64_t count = table.sh_size / entrySize;
        const std::vector<std::uint8_t> records =
            file.readBytes(table.sh_offset, count * entrySize, "the symbol table");

        for (std::uint64_t i = 1; i < count; ++i) {  // entry 0 is the null symbol
            Elf64_Sym symbol;
            std::memcpy(&symbol, records.data() + i * entrySize, sizeof symbol);
            const unsigned binding = ELF64_ST_BIND(symbol.st_info);
            const unsigned type = ELF64_ST_TYPE(symbol.st_info);
            const unsigned visibility = ELF64_ST_VISIBILITY(symbol.st_other);
            // Undefined symbols are imports, not exports.
            if (symbol.st_shndx == SHN_UNDEF) continue;
            if (binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE) continue;
            if (visibility != STV_DEFAULT && visibility != STV_PROTECTED) continue;
            if (type == STT_SECTION || type == STT_FILE) continue;
            if (symbol.st_name >= text.size()) file.fail("a symbol name lies beyond its string table");
            const char* name = reinterpret_cast<const char*>(text.data()) + symbol.st_name;
            // The search is bounded by the table: an offset of 10 in 12 bytes leaves 2 bytes in
            // which the zero must be found.
            const void* end = std::memchr(name, '\0', text.size() - symbol.st_name);
            if (end == nullptr) file.fail("a symbol name runs past the end of its string table");
            std::string stored(name, static_cast<const char*>(end));
            std::string readable = demangle(stored);
            symbols.push_back({std::move(stored), std::move(readable)});
        }
    }
    if (!found) file.fail("no dynamic symbol table");
    return symbols;
}

std::vector<ExportedSymbol> exportedSymbols(std::span<const std::uint8_t> bytes, const std::string& source) {
    return exportedSymbols(ElfFile(bytes, source));
}

std::vector<ExportedSymbol> exportedSymbols(const std::filesystem::path& file) {
    return exportedSymbols(ElfFile(file));
}

bool isAllowedBundleExport(const ExportedSymbol& symbol) {
    if (symbol.name == "QuorPlugInBundleEntry" || symbol.name == "rescaleValue") return true;
    // The opening bracket ends the name, so a longer one such as DescriptionForObjectList is not
    // let through.
    if (symbol.demangled == "DescriptionForObject" || startsWith(symbol.demangled, "DescriptionForObject("))
        return true;
    return startsWith(symbol.demangled, "Perlin::");
}

}  // namespace quor
