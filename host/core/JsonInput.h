// Reading JSON input: composition files and structure values. The reader
// keeps object key order, refuses a key given twice in one object, reports
// the line and column of a syntax error, and refuses input beyond a size and
// nesting limit so hostile files cannot exhaust the host. It takes time
// linear in the size of its input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/NSArray.h"

namespace quor {

using Json = nlohmann::ordered_json;

inline constexpr std::size_t kMaxJsonBytes = 64u << 20;
inline constexpr int kMaxJsonDepth = 64;

// Parses text; source names it in messages ("noise.json", "Structure_A").
// Raises UsageError "source:LINE:COLUMN: ..." on a syntax error or a limit.
Json parseJson(std::string_view text, const std::string& source);
// Reads and parses a file: "-" (and "/dev/stdin") is standard input, and
// FIFOs and process substitutions ("/dev/fd/63") are read like files. A
// stream is read once: naming it again raises UsageError, as does a file that
// cannot be read.
Json readJsonFile(const std::filesystem::path& path);

// A regular file readJsonFile read (or standard input, when it was one).
struct InputFile {
    std::string name;  // as it was named to readJsonFile
    std::uint64_t device = 0, inode = 0;
};
// Every regular file read so far, for a command to refuse an output that
// would overwrite one of its inputs.
std::vector<InputFile> inputFilesRead();

// Takes a parsed document apart from the leaves up without allocating. A
// document destroyed whole first reserves room for all its members at once;
// when memory is short that fails inside a destructor and ends the process.
// Recursive: for documents within parseJson's depth limit.
void releaseJson(Json& value) noexcept;

// Releases a parsed document when it goes out of scope, also while an
// exception (std::bad_alloc among them) unwinds.
class JsonRelease {
public:
    explicit JsonRelease(Json& value) noexcept : value_(value) {}
    ~JsonRelease() { releaseJson(value_); }
    JsonRelease(const JsonRelease&) = delete;
    JsonRelease& operator=(const JsonRelease&) = delete;

private:
    Json& value_;
};

// A document as CBOR bytes and back, as messages between processes carry it:
// every double (NaN and the infinities too) and every byte of a text kept.
// jsonOfCbor raises nlohmann's parse error for bytes that are no CBOR.
std::string cborOf(const Json& value);
Json jsonOfCbor(const std::string& bytes);

// A structure value from JSON: an array is a structure of its elements, an
// object a keyed structure whose values arrive in the order its keys are
// written, except a point: an object whose keys are exactly "X", "Y" and
// "Z" gives its values in the order X, Y, Z, whatever order they stand in.
// Members convert the same way; numbers become NSNumber, the strings "NaN",
// "Infinity" and "-Infinity" the special numbers, other strings NSString,
// true and false 1 and 0. Raises UsageError naming where for a value that is
// neither an array nor an object, or a null member.
Ref<NSArray> structureFromJson(const Json& value, const std::string& where);

}  // namespace quor
