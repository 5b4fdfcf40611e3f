// Paths below an installation directory are walked with lstat, so a link
// planted there cannot redirect the installer's writes.
#include "safe_path.h"

#include <sys/stat.h>

#include "nyxinst/installer.h"

namespace wex::nyxinst {

// Decides by text whether a path lies below a directory, then checks on disk that no link stands
// between the two. The text comparison needs normalised paths, which is why boundaryFor normalises
// its result: "/a//b/" becomes "/a/b".
std::string normalisedPath(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (const char c : path)
        if (c != '/' || out.empty() || out.back() != '/') out += c;
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

bool isBelow(std::string_view path, std::string_view dir) {
    if (dir.empty() || path.size() <= dir.size() || path.substr(0, dir.size()) != dir) return false;
    // The match must end at a component, so "/opt/nyx2" is not below "/opt/nyx"; a dir of "/"
    // brings its own slash.
    return dir.back() == '/' || path[dir.size()] == '/';
}

std::string boundaryFor(const Installer& installer, std::string_view path,
                        std::string_view fallback) {
    if (!installer.home().empty()) {
        std::string home = normalisedPath(installer.home());
        const std::string at = normalisedPath(path);
        if (at == home || isBelow(at, home)) return home;
    }
    return normalisedPath(fallback);
}

bool linkFreeBelow(std::string_view root, std::string_view path, bool lastMayBeFile) {
    if (!isBelow(path, root)) return true;
    std::size_t at = root.size();
    while (at < path.size()) {
        const auto next = path.find('/', at + 1);
        const bool last = next == std::string_view::npos;
        // For root "/a" and path "/a/b/c" this tests "/a/b", then "/a/b/c"; root itself is not
        // tested, and a missing component gives false.
        const std::string prefix(path.substr(0, last ? path.size() : next));
        struct stat st {};
        if (::lstat(prefix.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
        if (!S_ISDIR(st.st_mode) && !(last && lastMayBeFile)) return false;
        if (last) break;
        at = next;
    }
    return true;
}

bool isSafeEntryName(std::string_view name) {
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return false;
    }
    std::size_t start = 0;
    for (;;) {
        const auto slash = name.find('/', start);
        // Only a whole component counts: "a/../b" is refused, "a..b" passes.
        if (name.substr(start, slash == std::string_view::npos ? slash : slash - start) == "..")
            return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

}  // namespace wex::nyxinst
