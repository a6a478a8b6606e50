// A 64-bit little-endian ELF shared library, read without loading it: from
// its bytes in memory, or from the file on demand. Every offset and size is
// checked against the file before it is used, so a cut or damaged file gives
// a message, never a read beyond its end.
//
// The loader checks a bundle's segments with it before dlopen, which maps
// them: a segment beyond the end of the file would fault on first touch.
#pragma once

#include <elf.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quor {

class ElfFile {
public:
    // The file, read on demand. Raises UsageError naming it when it cannot
    // be read or its ELF header is not that of a 64-bit little-endian shared library.
    explicit ElfFile(const std::filesystem::path& file);
    // The same over bytes in memory, which must outlive the reader; source
    // names them in messages.
    ElfFile(std::span<const std::uint8_t> bytes, std::string source);

    const Elf64_Ehdr& header() const noexcept { return header_; }
    std::uint64_t size() const noexcept { return size_; }
    const std::string& source() const noexcept { return source_; }

    bool contains(std::uint64_t offset, std::uint64_t size) const noexcept {
        return offset <= size_ && size <= size_ - offset;
    }
    // Raises UsageError: "<source>: not a loadable ELF shared library: <what>".
    [[noreturn]] void fail(const std::string& what) const;

    // A copy of the record at offset; the file holds no alignment promises.
    template <class T>
    T read(std::uint64_t offset, const char* what) const {
        T value;
        readInto(offset, &value, sizeof(T), what);
        return value;
    }
    // size bytes from offset, checked to lie within the file.
    std::vector<std::uint8_t> readBytes(std::uint64_t offset, std::uint64_t size, const char* what) const;

    // The program header table, checked to lie within the file, and every
    // segment's file extent with it.
    std::vector<Elf64_Phdr> segments() const;
    // The section header table, checked to lie within the file.
    std::vector<Elf64_Shdr> sections() const;

private:
    void readInto(std::uint64_t offset, void* out, std::size_t size, const char* what) const;
    void checkHeader();

    std::string source_;
    std::uint64_t size_ = 0;
    std::span<const std::uint8_t> bytes_;    // in memory
    std::unique_ptr<std::ifstream> stream_;  // or from the file
    Elf64_Ehdr header_{};
};

}  // namespace quor
