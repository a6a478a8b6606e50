/*
 * Maps a decoded URL path to a regular file under one root folder, first by refusing certain path
 * text and then by comparing resolved paths, and picks a content type by extension.
 */
#include "studio/server/StaticFiles.h"

#include <algorithm>
#include <string>

namespace quor {

namespace fs = std::filesystem;

bool climbsOut(std::string_view path) {
    if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) return true;
    std::size_t start = 0;
    // With <= the last segment is checked even when it is empty: "/a/.." is taken as "", "a" and
    // "..".
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view segment = path.substr(start, end - start);
        if (segment == "." || segment == "..") return true;
        start = end + 1;
    }
    return false;
}

std::optional<fs::path> staticFile(const fs::path& root, std::string_view urlPath) {
    if (climbsOut(urlPath) || !urlPath.starts_with('/')) return std::nullopt;
    // The leading slash has to go: base / "/x" would be "/x", with the base dropped.
    std::string relative(urlPath.substr(1));
    if (relative.empty() || relative.back() == '/') relative += "index.html";
    for (std::size_t i = 0; i < relative.size(); ++i)
        if (relative[i] == '.' && (i == 0 || relative[i - 1] == '/')) return std::nullopt;  // hidden files
    std::error_code ec;
    const fs::path base = fs::canonical(root, ec);
    if (ec) return std::nullopt;
    const fs::path file = fs::canonical(base / relative, ec);
    if (ec || !fs::is_regular_file(file, ec)) return std::nullopt;
    // Links may not lead out of the folder.
    const auto [rootEnd, fileAt] = std::mismatch(base.begin(), base.end(), file.begin(), file.end());
    if (rootEnd != base.end()) return std::nullopt;
    return file;
}

const char* contentTypeOf(const fs::path& file) {
    // The match is case-sensitive, so .PNG goes out as application/octet-stream.
    const std::string ext = file.extension().string();
    if (ext == ".html") return "text/html; charset=utf-8";
    if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
    if (ext == ".css") return "text/css; charset=utf-8";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".png") return "image/png";
    if (ext == ".json") return "application/json";
    if (ext == ".ico") return "image/x-icon";
    return "application/octet-stream";
}

}  // namespace quor
