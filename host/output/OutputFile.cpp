#include "host/output/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "host/core/HostError.h"

namespace quor {

void writeFileAtomically(const std::filesystem::path& path, std::string_view content) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        throw UsageError("cannot write " + path.string() + ": folder " + folder.string() + " does not exist");
    if (std::filesystem::is_directory(path, ec)) throw UsageError("cannot write " + path.string() + ": it is a folder");
    std::string temp = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(temp.data());
    if (fd < 0) throw UsageError("cannot write " + path.string() + ": " + std::strerror(errno));
    std::size_t written = 0;
    bool ok = true;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    const int savedErrno = errno;
    if (::fchmod(fd, 0644) != 0) { /* keep mkstemp's mode */
    }
    if (::close(fd) != 0) ok = false;
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        const int e = ok ? errno : savedErrno;
        ::unlink(temp.c_str());
        throw UsageError("cannot write " + path.string() + ": " + std::strerror(e));
    }
}

}  // namespace quor
