/*
 * Reads JSON text into an ordered document and converts documents into structures. readJsonFile
 * takes a descriptor or a path, notes regular files in a process-wide list, reads within the byte
 * limit and passes the text to parseJson, which drives nlohmann's SAX parser into a Builder that
 * enforces depth and unique keys. structureFromJson and objectFromJson call each other down a
 * parsed value to make arrays, numbers and strings. The list of inputs and the set of consumed
 * descriptors last for the whole process, each under its own mutex.
 */
#include "host/core/JsonInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_set>

#include "host/core/HostError.h"
#include "host/core/QuotedText.h"
#include "platform/NSNumber.h"
#include "platform/NSString.h"

namespace quor {

namespace {

// Builds the document from the parser's events. Object members are appended
// as they come, so an object of n keys takes time linear in n; a set of the
// keys seen per open object refuses a key given twice.
class Builder {
public:
    // Keeps a reference, so source must outlive the builder.
    explicit Builder(const std::string& source) : source_(source) {}
    // A parse cut short (by an error, or by memory running out) leaves a partial document.
    ~Builder() { releaseJson(root); }
    // open_ points into root; a copy's pointers would still lead into the original's document.
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;

    Json root;

    // The parser calls these handlers in text order; returning true lets it go on, false ends the
    // parse.
    bool null() { return add(Json(nullptr)); }
    bool boolean(bool v) { return add(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return add(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return add(Json(v)); }
    bool number_float(Json::number_float_t v, const std::string&) { return add(Json(v)); }
    bool string(std::string& v) { return add(Json(std::move(v))); }
    bool binary(Json::binary_t&) { return false; }  // JSON text holds none
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    // Stores the key until its value arrives, when insert() uses it. The path in the message
    // starts at index 1 because the top container has no label: with "patches" and then "noise"
    // open, it reads patches.noise.
    bool key(std::string& k) {
        if (!open_.back().keys.insert(k).second) {
            std::string where;
            for (std::size_t i = 1; i < open_.size(); ++i) where += (i > 1 ? "." : "") + open_[i].label;
            throw UsageError(source_ + ": the key " + quotedText(k) + " appears twice in " +
                             (where.empty() ? "the top object" : "the object at " + where));
        }
        key_ = std::move(k);
        return true;
    }
    // Keeps the message and returns false, so that parseJson words the error. The cast separates
    // syntax errors, which get a line and column, from other exceptions such as the one for a
    // number out of range.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
        error_ = e.what();
        errorAt_ = position;
        parseError_ = dynamic_cast<const Json::parse_error*>(&e) != nullptr;
        return false;
    }

    const std::string& error() const { return error_; }
    std::size_t errorAt() const { return errorAt_; }
    bool isParseError() const { return parseError_; }

private:
    // A container the parser is still inside. value points into the parent's storage and stays
    // valid because the parent receives no further member until this one is closed.
    struct Open {
        Json* value;
        std::string label;  // the key or index it stands under, for messages
        std::unordered_set<std::string> keys;
    };

    // A key in the path of an object, for messages.
    static std::string excerpt(const std::string& text) { return nameText(text); }

    // Puts v at the root, at the end of the open array, or under key_ in the open object, and
    // returns where it landed. The next append to the same container may move it, so open() alone
    // keeps the address.
    Json* insert(Json&& v) {
        if (open_.empty()) {
            root = std::move(v);
            return &root;
        }
        Json& top = *open_.back().value;
        if (top.is_array()) {
            auto& items = top.get_ref<Json::array_t&>();
            items.push_back(std::move(v));
            return &items.back();
        }
        // Appended without the map's own search for the key, which is linear.
        auto& members = static_cast<Json::object_t::Container&>(top.get_ref<Json::object_t&>());
        // key() has refused duplicates already, so appending unsearched cannot give an object the
        // same key twice.
        members.emplace_back(std::move(key_), std::move(v));
        return &members.back().second;
    }
    bool add(Json&& v) {
        insert(std::move(v));
        return true;
    }
    // The depth is checked before anything is inserted: 64 open containers pass, a 65th is
    // refused. This also bounds the recursion of releaseJson and structureFromJson over parsed
    // documents.
    bool open(Json&& container) {
        if (open_.size() + 1 > static_cast<std::size_t>(kMaxJsonDepth))
            throw UsageError(source_ + ": nested deeper than the limit of " + std::to_string(kMaxJsonDepth) +
                             " levels");
        // The label must be taken before insert(), which moves key_ away and lengthens the array.
        // An array holding two items labels the container about to be added "2".
        std::string label;
        if (!open_.empty())
            label = open_.back().value->is_array() ? std::to_string(open_.back().value->size()) : excerpt(key_);
        Json* at = insert(std::move(container));
        open_.push_back({at, std::move(label), {}});
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    const std::string& source_;
    std::vector<Open> open_;
    std::string key_;
    std::string error_;
    std::size_t errorAt_ = 0;
    bool parseError_ = false;
};

// Converts a 0-based byte offset to "line:column", both from 1. Columns count bytes, not
// characters, and an offset past the end stops at the end. In "{", newline, two spaces, "x",
// offset 4 gives 2:3.
std::string position(std::string_view text, std::size_t byte) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < byte && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return std::to_string(line) + ":" + std::to_string(column);
}

// Converts one member. Integers pass through double, so those beyond 2^53 may be rounded:
// 9007199254740993 becomes 9007199254740992. Nested containers go back to structureFromJson with
// where, which grows into a path such as "Structure_A member 2 member 0".
Ref<NSObject> objectFromJson(const Json& value, const std::string& where) {
    switch (value.type()) {
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            return NSNumber::numberWithDouble(value.get<double>());
        case Json::value_t::boolean:
            return NSNumber::numberWithDouble(value.get<bool>() ? 1.0 : 0.0);
        case Json::value_t::string: {
            const auto& s = value.get_ref<const std::string&>();
            // JSON has no literals for these values. The spelling must match exactly; "nan" stays
            // text.
            if (s == "NaN") return NSNumber::numberWithDouble(std::numeric_limits<double>::quiet_NaN());
            if (s == "Infinity") return NSNumber::numberWithDouble(std::numeric_limits<double>::infinity());
            if (s == "-Infinity") return NSNumber::numberWithDouble(-std::numeric_limits<double>::infinity());
            return NSString::stringWithUTF8String(s);
        }
        case Json::value_t::array:
        case Json::value_t::object:
            return structureFromJson(value, where);
        default:
            throw UsageError(where + ": null is not a structure member");
    }
}

}  // namespace

// Children are emptied before their parent's clear(), so no destructor meets a nested tree. The
// value is left as an empty container of its kind; scalars and null are untouched.
void releaseJson(Json& value) noexcept {
    if (value.is_array()) {
        auto& items = value.get_ref<Json::array_t&>();
        for (Json& item : items) releaseJson(item);
        items.clear();
    } else if (value.is_object()) {
        auto& members = static_cast<Json::object_t::Container&>(value.get_ref<Json::object_t&>());
        for (auto& member : members) releaseJson(member.second);
        members.clear();
    }
}

// Checks the size here too, since callers may pass text that did not come through readAll.
Json parseJson(std::string_view text, const std::string& source) {
    if (text.size() > kMaxJsonBytes)
        throw UsageError(source + ": " + std::to_string(text.size()) + " bytes is more than the limit of " +
                         std::to_string(kMaxJsonBytes));
    Builder builder(source);
    if (Json::sax_parse(text.begin(), text.end(), &builder)) {
        // The parser takes a NUL after the value for the end of the text,
        // and would miss what follows it.
        if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
            throw UsageError(source + ":" + position(text, nul) +
                             ": malformed JSON: a NUL byte, which JSON text never holds");
        // The move leaves root null, so the builder's destructor has nothing to release.
        return std::move(builder.root);
    }
    std::string what = builder.error();
    if (builder.isParseError()) {
        // nlohmann's text reads "[json.exception.parse_error.101] parse error at line 1, column 2: ...".
        const std::size_t colon = what.find(": ");
        std::string reason = colon == std::string::npos ? what : what.substr(colon + 2);
        // The parser repeats the token it read last, which may be long.
        if (reason.size() > kQuotedTextLongest + 100)
            reason = reason.substr(0, kQuotedTextLongest) + "... (" + std::to_string(reason.size()) + " bytes)";
        // The parser counts the bytes it has read, from 1, and position() wants an offset from 0;
        // the test for 0 keeps the unsigned subtraction from wrapping. For "{x" the count is 2,
        // the offset 1 and the place reported 1:2.
        const std::size_t at = builder.errorAt() == 0 ? 0 : builder.errorAt() - 1;
        throw UsageError(source + ":" + position(text, at) + ": malformed JSON: " + reason);
    }
    // A number too large for a double ("1e999") is refused while parsing.
    const std::size_t bracket = what.find("] ");
    // Only the bracketed exception name is cut off; no position is added.
    throw UsageError(source + ": malformed JSON: " + (bracket == std::string::npos ? what : what.substr(bracket + 2)));
}

namespace {

// Reads a whole stream up to the size limit.
std::string readAll(int fd, const std::string& source) {
    // Reads until end of file instead of relying on a size, which pipes do not have. The
    // descriptor stays the caller's to close.
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A signal interrupted the read before any data came; nothing is lost by trying again.
            if (errno == EINTR) continue;
            throw UsageError(source + ": cannot be read: " + std::strerror(errno));
        }
        if (n == 0) return text;
        // Tested before appending, so text never grows past the limit.
        if (text.size() + static_cast<std::size_t>(n) > kMaxJsonBytes)
            throw UsageError(source + ": more than the limit of " + std::to_string(kMaxJsonBytes) + " bytes");
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// Guards both inputs and inputsSeen, which must change together.
std::mutex inputsGuard;
std::vector<InputFile> inputs;
std::set<std::pair<std::uint64_t, std::uint64_t>> inputsSeen;  // a file read again (a reload) is noted once

// Device and inode identify the file itself, so one reached through two paths is listed once,
// under the name used first. Pipes and terminals are left out.
void noteInput(const std::string& name, const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return;
    const auto device = static_cast<std::uint64_t>(st.st_dev), inode = static_cast<std::uint64_t>(st.st_ino);
    std::lock_guard lock(inputsGuard);
    if (inputsSeen.emplace(device, inode).second) inputs.push_back({name, device, inode});
}

// The descriptor that "/dev/stdin" or "/dev/fd/N" names, read as it stands.
std::optional<int> descriptorOf(const std::string& name) {
    if (name == "-" || name == "/dev/stdin") return 0;
    for (std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        if (!name.starts_with(prefix)) continue;
        int fd = -1;
        auto r = std::from_chars(name.data() + prefix.size(), name.data() + name.size(), fd);
        // The whole rest of the name must be a number: "/dev/fd/63" gives 63, while "/dev/fd/6x"
        // gives nothing and is then opened as an ordinary path.
        if (r.ec == std::errc() && r.ptr == name.data() + name.size() && name.size() > prefix.size()) return fd;
    }
    return std::nullopt;
}

}  // namespace

Json readJsonFile(const std::filesystem::path& path) {
    const std::string name = path.string();
    const std::string source = name == "-" ? std::string("standard input") : nameText(name);
    // The system would read the name only up to a NUL: another file.
    if (name.find('\0') != std::string::npos) throw UsageError(source + ": a file name cannot hold a NUL");
    if (const std::optional<int> fd = descriptorOf(name)) {
        // A stream can be read once; a second reading would see nothing.
        static std::mutex guard;
        // Keyed by number, so "-", "/dev/stdin" and "/dev/fd/0" count as the same stream.
        static std::set<int> consumed;
        std::unique_lock lock(guard);
        struct stat st {};
        // Checked before the insertion, so a number that is not open is not marked as consumed.
        if (::fstat(*fd, &st) != 0) throw UsageError(source + ": no such open descriptor");
        if (!consumed.insert(*fd).second)
            throw UsageError(source + ": already read once; a stream can be read only once");
        // Released before reading, which may block for as long as the writer takes; the insertion
        // has already claimed the descriptor.
        lock.unlock();
        noteInput(source, st);
        return parseJson(readAll(*fd, source), source);
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) throw UsageError(source + ": no such file");
        throw UsageError(source + ": cannot be read: " + std::strerror(errno));
    }
    if (S_ISDIR(st.st_mode)) throw UsageError(source + ": is a folder, not a file");
    // Refuses a large file before reading any of it. readAll applies the limit again for streams
    // and for a file that grows meanwhile.
    if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > kMaxJsonBytes)
        throw UsageError(source + ": " + std::to_string(st.st_size) + " bytes is more than the limit of " +
                         std::to_string(kMaxJsonBytes));
    // Not only regular files: a FIFO or a process substitution is read the same way.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw UsageError(source + ": cannot be read: " + std::strerror(errno));
    // Asks the open descriptor, not the path, so the file noted is the one being read even if the
    // path was replaced since stat().
    if (::fstat(fd, &st) == 0) noteInput(source, st);
    std::string text;
    // readAll throws on a read error, at the limit or when memory runs out; the descriptor must be
    // closed then too.
    try {
        text = readAll(fd, source);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    return parseJson(text, source);
}

// Returns a copy made under the lock, so the caller can walk it while other threads read files.
std::vector<InputFile> inputFilesRead() {
    std::lock_guard lock(inputsGuard);
    return inputs;
}

// Only values enter the array; an object's keys serve for order and messages. An empty array or
// object gives an empty structure.
Ref<NSArray> structureFromJson(const Json& value, const std::string& where) {
    if (!value.is_array() && !value.is_object())
        throw UsageError(where + ": expected a structure (a JSON array or object), got " +
                         std::string(value.type_name()));
    std::vector<Ref<NSObject>> members;
    members.reserve(value.size());
    // Size 3 with all three names present means exactly these keys. {"Z":3,"X":1,"Y":2} gives 1,
    // 2, 3; with a fourth key the written order holds.
    if (value.is_object() && value.size() == 3 && value.contains("X") && value.contains("Y") && value.contains("Z")) {
        // A point reads by name, whatever order its keys were written in.
        for (const char* axis : {"X", "Y", "Z"})
            members.push_back(objectFromJson(value.at(axis), where + " member " + quotedText(axis)));
        return NSArray::arrayWithVector(std::move(members));
    }
    std::size_t i = 0;
    for (const auto& item : value.items()) {
        std::string member =
            value.is_array() ? where + " member " + std::to_string(i) : where + " member " + quotedText(item.key());
        members.push_back(objectFromJson(item.value(), member));
        ++i;
    }
    return NSArray::arrayWithVector(std::move(members));
}

// The string serves as a byte buffer that may contain NULs, so its size marks the end.
std::string cborOf(const Json& value) {
    std::string bytes;
    Json::to_cbor(value, bytes);
    return bytes;
}

Json jsonOfCbor(const std::string& bytes) { return Json::from_cbor(bytes, true, false); }

}  // namespace quor
