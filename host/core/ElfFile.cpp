/*
 * Reads ELF headers and tables by copying them out of a file or a byte span, with one bounds
 * check, contains(), in front of the copying. Both constructors record the size first and then run
 * checkHeader, so an object that exists has a valid header_ for segments() and sections() to work
 * from. File-backed reads move the position of one shared stream even in const methods, so threads
 * must not use the same reader at once.
 */
#include "host/core/ElfFile.h"

#include <bit>
#include <cstring>

#include "host/core/HostError.h"

namespace fs = std::filesystem;

namespace quor {

// Records are copied into the Elf64 structs byte for byte, with no swapping.
static_assert(std::endian::native == std::endian::little, "the reader assumes a little-endian host");

ElfFile::ElfFile(const fs::path& file) : source_(file.string()) {
    std::error_code ec;
    size_ = fs::file_size(file, ec);
    if (ec) throw UsageError(source_ + ": cannot be read: " + ec.message());
    stream_ = std::make_unique<std::ifstream>(file, std::ios::binary);
    if (!*stream_) throw UsageError(source_ + ": cannot be read");
    checkHeader();
}

ElfFile::ElfFile(std::span<const std::uint8_t> bytes, std::string source)
    : source_(std::move(source)), size_(bytes.size()), bytes_(bytes) {
    checkHeader();
}

void ElfFile::fail(const std::string& what) const {
    throw UsageError(source_ + ": not a loadable ELF shared library: " + what);
}

void ElfFile::readInto(std::uint64_t offset, void* out, std::size_t size, const char* what) const {
    if (!contains(offset, size)) fail(std::string(what) + " lies beyond the end of the file");
    // No stream means the reader was built over bytes in memory.
    if (!stream_) {
        std::memcpy(out, bytes_.data() + offset, size);
        return;
    }
    stream_->seekg(static_cast<std::streamoff>(offset));
    stream_->read(static_cast<char*>(out), static_cast<std::streamsize>(size));
    // The range was within the size taken at construction, so a short read means an I/O error or a
    // file that has shrunk since. Clearing the error state lets later reads work, since a stream
    // in a failed state refuses them.
    if (stream_->gcount() != static_cast<std::streamsize>(size)) {
        stream_->clear();
        throw UsageError(source_ + ": cannot be read (" + what + ")");
    }
}

std::vector<std::uint8_t> ElfFile::readBytes(std::uint64_t offset, std::uint64_t size, const char* what) const {
    // Checked before the allocation, so a damaged size field cannot ask for a huge buffer.
    if (!contains(offset, size)) fail(std::string(what) + " lies beyond the end of the file");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (size > 0) readInto(offset, bytes.data(), bytes.size(), what);
    return bytes;
}

void ElfFile::checkHeader() {
    // A file too short for a signature skips this and is reported below as lacking a whole header.
    // One with a wrong signature is told so, even if it is also too short for the header.
    if (size_ >= SELFMAG) {
        char magic[SELFMAG];
        readInto(0, magic, sizeof magic, "the ELF signature");
        if (std::memcmp(magic, ELFMAG, SELFMAG) != 0) fail("no ELF signature");
    }
    header_ = read<Elf64_Ehdr>(0, "the ELF header");
    if (header_.e_ident[EI_CLASS] != ELFCLASS64) fail("not a 64-bit ELF file");
    if (header_.e_ident[EI_DATA] != ELFDATA2LSB) fail("not a little-endian ELF file");
    if (header_.e_type != ET_DYN) fail("not a shared library (ELF type " + std::to_string(header_.e_type) + ")");
}

std::vector<Elf64_Phdr> ElfFile::segments() const {
    if (header_.e_phoff == 0 || header_.e_phnum == 0) fail("no program header table");
    if (header_.e_phentsize != sizeof(Elf64_Phdr))
        fail("program headers of " + std::to_string(header_.e_phentsize) + " bytes");
    // PN_XNUM marks a count too large for this field and kept in section header 0; such files are
    // refused.
    if (header_.e_phnum == PN_XNUM) fail("more program headers than a bundle has");
    const std::uint64_t count = header_.e_phnum;
    if (!contains(header_.e_phoff, count * sizeof(Elf64_Phdr)))
        fail("the program header table lies beyond the end of the file");
    std::vector<Elf64_Phdr> list(count);
    readInto(header_.e_phoff, list.data(), list.size() * sizeof(Elf64_Phdr), "the program header table");
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Elf64_Phdr& p = list[i];
        // Only the bytes stored in the file count here; p_memsz may be larger, as the loader fills
        // the rest with zeros.
        if (!contains(p.p_offset, p.p_filesz))
            fail("segment " + std::to_string(i) + " (" + std::to_string(p.p_filesz) + " bytes from byte " +
                 std::to_string(p.p_offset) + ") lies beyond the end of the file of " + std::to_string(size_) +
                 " bytes");
    }
    return list;
}

std::vector<Elf64_Shdr> ElfFile::sections() const {
    if (header_.e_shoff == 0) fail("no section header table");
    if (header_.e_shentsize != sizeof(Elf64_Shdr))
        fail("section headers of " + std::to_string(header_.e_shentsize) + " bytes");
    // With 0xff00 sections or more, the count is kept in section 0's size.
    std::uint64_t count = header_.e_shnum;
    if (count == 0) count = read<Elf64_Shdr>(header_.e_shoff, "section header 0").sh_size;
    // The division comes first because a count from sh_size has 64 bits and the product could
    // wrap: 2^58 headers of 64 bytes come to 2^64, which wraps to 0 and would pass contains().
    if (count == 0 || count > size_ / sizeof(Elf64_Shdr) || !contains(header_.e_shoff, count * sizeof(Elf64_Shdr)))
        fail("the section header table lies beyond the end of the file");
    std::vector<Elf64_Shdr> list(static_cast<std::size_t>(count));
    readInto(header_.e_shoff, list.data(), list.size() * sizeof(Elf64_Shdr), "the section header table");
    return list;
}

}  // namespace quor
