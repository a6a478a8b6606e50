/*
 * Keeps the unsaved document of one composition as a JSON file in a folder of the user's own. The
 * constructor works out the path without touching the disk, and writing, reading and removing then
 * act on that one path. A write puts the whole text in a neighbouring temporary file and renames
 * it over the draft, so a reader meets the old content or the new, never a half. Write failures
 * are thrown; a draft that cannot be read counts as none.
 */
#include "studio/server/Draft.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "host/core/HostError.h"
#include "host/core/QuotedText.h"

namespace quor {

namespace fs = std::filesystem;

namespace {

// FNV-1a: a name that stays the same from build to build.
std::uint64_t fingerprint(const std::string& text) {
    // The result is part of the draft's file name: with another constant, or another text hashed,
    // read() would no longer find the drafts already on disk.
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    return h;
}

[[noreturn]] void fail(const std::string& what, int error) {
    throw EvaluationError("the draft: " + what + ": " + std::strerror(error));
}

// Makes folder (mode 0700) when missing; refuses one that is not a folder of
// this user's that only this user may enter.
void privateFolder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail(nameText(folder.string()), errno);
    struct stat st {};
    // mkdir's EEXIST says only that something has the name. lstat does not follow a symbolic link,
    // so a link standing there fails the folder test below.
    if (::lstat(folder.c_str(), &st) != 0) fail(nameText(folder.string()), errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        throw EvaluationError("the draft: " + nameText(folder.string()) +
                              " is not a folder that only its owner, this user, may enter");
}

}  // namespace

fs::path draftFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') return fs::path(state) / "quor" / "drafts";
    const char* home = std::getenv("HOME");
    return fs::path(home != nullptr && home[0] == '/' ? home : "/tmp") / ".local" / "state" / "quor" / "drafts";
}

Draft::Draft(const fs::path& file, const fs::path& folder) : file_(file), folder_(folder) {
    const fs::path named = file.empty() ? folder / "untitled" : file;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fingerprint(named.string())));
    std::string stem = file.empty() ? std::string("untitled") : file.stem().string();
    for (char& c : stem)
        if (static_cast<unsigned char>(c) < 0x20 || c == '/') c = '_';
    // The stem is there for people to read; the hash of the whole path keeps /a/show.json and
    // /b/show.json apart.
    if (stem.size() > 60) stem.resize(60);
    path_ = draftFolder() / (stem + "-" + hex + ".json");
}

void Draft::write(const Json& document) const {
    const fs::path folder = path_.parent_path();
    std::error_code ec;
    // An error here is not looked at: if the state folder is missing, the mkdir in privateFolder
    // fails and reports it.
    fs::create_directories(folder.parent_path().parent_path(), ec);  // the state folder: as the system makes it
    privateFolder(folder.parent_path());
    privateFolder(folder);
    const Json content = {{"file", file_.empty() ? Json(nullptr) : Json(file_.string())},
                          {"folder", folder_.string()},
                          {"saved", static_cast<std::int64_t>(std::time(nullptr))},
                          {"document", document}};
    const std::string text = content.dump(1, ' ', false, Json::error_handler_t::replace) + "\n";
    const std::string temp = path_.string() + ".new";
    ::unlink(temp.c_str());
    // O_EXCL makes the open fail unless it creates the file, so mode 0600 applies and nothing
    // already at that name is written into.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fail(nameText(temp), errno);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so a full disk stands in as the reason.
            const int error = n < 0 ? errno : ENOSPC;
            ::close(fd);
            ::unlink(temp.c_str());
            fail(nameText(temp), error);
        }
        done += static_cast<std::size_t>(n);
    }
    // close can still report a failed write; the rename is then skipped and the last draft stays.
    if (::close(fd) != 0 || ::rename(temp.c_str(), path_.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        fail(nameText(path_.string()), error);
    }
}

std::optional<Json> Draft::read() const {
    std::error_code ec;
    if (!fs::is_regular_file(path_, ec)) return std::nullopt;
    try {
        Json content = readJsonFile(path_);
        if (!content.is_object() || !content.contains("document") || !content["document"].is_object())
            return std::nullopt;
        return content;
    } catch (const HostError&) {
        return std::nullopt;
    }
}

void Draft::remove() const noexcept { ::unlink(path_.c_str()); }

}  // namespace quor
