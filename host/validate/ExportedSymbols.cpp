#include "host/validate/ExportedSymbols.h"

#include <cxxabi.h>
#include <elf.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "host/core/HostError.h"

namespace quor {

namespace {

constexpr std::uint64_t kMaxFileBytes = std::uint64_t{1} << 31;

class Image {
public:
    Image(std::span<const std::uint8_t> bytes, const std::string& source) : bytes_(bytes), source_(source) {}

    [[noreturn]] void fail(const std::string& what) const {
        throw UsageError(source_ + ": not a readable ELF shared library: " + what);
    }

    bool contains(std::uint64_t offset, std::uint64_t size) const noexcept {
        return offset <= bytes_.size() && size <= bytes_.size() - offset;
    }

    // A copy of the record at offset; the file holds no alignment promises.
    template <class T>
    T read(std::uint64_t offset, const char* what) const {
        if (!contains(offset, sizeof(T))) fail(std::string(what) + " lies beyond the end of the file");
        T value;
        std::memcpy(&value, bytes_.data() + offset, sizeof(T));
        return value;
    }

    std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }

private:
    std::span<const std::uint8_t> bytes_;
    const std::string& source_;
};

std::string demangle(const std::string& name) {
    if (name.size() < 2 || name[0] != '_' || name[1] != 'Z') return name;
    int status = 0;
    char* text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    std::string result = (status == 0 && text != nullptr) ? std::string(text) : name;
    std::free(text);
    return result;
}

bool startsWith(const std::string& text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::vector<ExportedSymbol> exportedSymbols(std::span<const std::uint8_t> bytes, const std::string& source) {
    static_assert(std::endian::native == std::endian::little, "the reader assumes a little-endian host");
    const Image image(bytes, source);
    const auto header = image.read<Elf64_Ehdr>(0, "the ELF header");
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) image.fail("no ELF signature");
    if (header.e_ident[EI_CLASS] != ELFCLASS64) image.fail("not a 64-bit ELF file");
    if (header.e_ident[EI_DATA] != ELFDATA2LSB) image.fail("not a little-endian ELF file");
    if (header.e_type != ET_DYN) image.fail("not a shared library (ELF type " + std::to_string(header.e_type) + ")");
    if (header.e_shoff == 0) image.fail("no section header table");
    if (header.e_shentsize != sizeof(Elf64_Shdr))
        image.fail("section headers of " + std::to_string(header.e_shentsize) + " bytes");

    // With 0xff00 sections or more, the count is kept in section 0's size.
    std::uint64_t sectionCount = header.e_shnum;
    if (sectionCount == 0) sectionCount = image.read<Elf64_Shdr>(header.e_shoff, "section header 0").sh_size;
    if (sectionCount == 0 || sectionCount > bytes.size() / sizeof(Elf64_Shdr) ||
        !image.contains(header.e_shoff, sectionCount * sizeof(Elf64_Shdr)))
        image.fail("the section header table lies beyond the end of the file");
    auto section = [&](std::uint64_t index) {
        return image.read<Elf64_Shdr>(header.e_shoff + index * sizeof(Elf64_Shdr), "a section header");
    };

    std::vector<ExportedSymbol> symbols;
    bool found = false;
    for (std::uint64_t s = 0; s < sectionCount; ++s) {
        const Elf64_Shdr table = section(s);
        if (table.sh_type != SHT_DYNSYM) continue;
        if (found) image.fail("more than one dynamic symbol table");
        found = true;
        const std::uint64_t entrySize = table.sh_entsize == 0 ? sizeof(Elf64_Sym) : table.sh_entsize;
        if (entrySize != sizeof(Elf64_Sym)) image.fail("symbols of " + std::to_string(entrySize) + " bytes");
        if (!image.contains(table.sh_offset, table.sh_size))
            image.fail("the symbol table lies beyond the end of the file");
        if (table.sh_link >= sectionCount) image.fail("the symbol table names no string table");
        const Elf64_Shdr strings = section(table.sh_link);
        if (strings.sh_type != SHT_STRTAB) image.fail("the symbol table's string table has the wrong type");
        if (!image.contains(strings.sh_offset, strings.sh_size))
            image.fail("the string table lies beyond the end of the file");
        const auto* text = reinterpret_cast<const char*>(bytes.data() + strings.sh_offset);

        const std::uint64_t count = table.sh_size / entrySize;
        for (std::uint64_t i = 1; i < count; ++i) {  // entry 0 is the null symbol
            const auto symbol = image.read<Elf64_Sym>(table.sh_offset + i * entrySize, "a symbol");
            const unsigned binding = ELF64_ST_BIND(symbol.st_info);
            const unsigned type = ELF64_ST_TYPE(symbol.st_info);
            const unsigned visibility = ELF64_ST_VISIBILITY(symbol.st_other);
            if (symbol.st_shndx == SHN_UNDEF) continue;
            if (binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE) continue;
            if (visibility != STV_DEFAULT && visibility != STV_PROTECTED) continue;
            if (type == STT_SECTION || type == STT_FILE) continue;
            if (symbol.st_name >= strings.sh_size) image.fail("a symbol name lies beyond its string table");
            const char* name = text + symbol.st_name;
            const void* end = std::memchr(name, '\0', strings.sh_size - symbol.st_name);
            if (end == nullptr) image.fail("a symbol name runs past the end of its string table");
            std::string stored(name, static_cast<const char*>(end));
            std::string readable = demangle(stored);
            symbols.push_back({std::move(stored), std::move(readable)});
        }
    }
    if (!found) image.fail("no dynamic symbol table");
    return symbols;
}

std::vector<ExportedSymbol> exportedSymbols(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) throw UsageError(file.string() + ": cannot be read: " + ec.message());
    if (size > kMaxFileBytes) throw UsageError(file.string() + ": larger than any plug-in bundle should be");
    std::ifstream in(file, std::ios::binary);
    if (!in) throw UsageError(file.string() + ": cannot be read");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (in.gcount() != static_cast<std::streamsize>(bytes.size())) throw UsageError(file.string() + ": cannot be read");
    return exportedSymbols(bytes, file.string());
}

bool isAllowedBundleExport(const ExportedSymbol& symbol) {
    if (symbol.name == "QuorPlugInBundleEntry" || symbol.name == "rescaleValue") return true;
    if (symbol.demangled == "DescriptionForObject" || startsWith(symbol.demangled, "DescriptionForObject("))
        return true;
    return startsWith(symbol.demangled, "Perlin::");
}

}  // namespace quor
