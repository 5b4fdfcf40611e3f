// Crash-safe whole-file replacement through a synced temporary file.
#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "wex/replace_file.h"
#include "wex/unique_fd.h"
#include "wex/write_all.h"

namespace {

// Links followed before giving up, as the kernel does.
constexpr int kMaxLinkDepth = 40;

using wex::currentUmask;
using wex::directoryOf;

}  // namespace

// Follows the links at the last component of path one by one until lstat finds something that is
// not a link. A name that lstat cannot read also ends the search with success, so a link to a
// missing file yields the path where that file is to be created. Links among the parent
// directories are left to the kernel.
bool resolveFinalTarget(const std::string& path, std::string& target) {
    std::string current = path;
    for (int depth = 0; depth < kMaxLinkDepth; ++depth) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            target = current;
            return true;
        }
        // A link may report size 0, as those under /proc do, hence the 255 fallback. The extra
        // byte exposes truncation: readlink cuts silently, so a completely filled buffer counts as
        // failure.
        std::vector<char> link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
        if (n < 0 || static_cast<std::size_t>(n) >= link.size()) return false;
        std::string text(link.data(), static_cast<std::size_t>(n));
        if (text.empty()) return false;
        // Relative link text counts from the link's own directory, not the working directory:
        // /etc/a pointing to b/c becomes /etc/b/c.
        current = text[0] == '/' ? text : directoryOf(current) + "/" + text;
    }
    errno = ELOOP;
    return false;
}

namespace {

// The new file's bits: exactMode when given, else those of the old file, else
// createMode less the umask.
int replace(const char* path, std::string_view content, mode_t createMode,
            std::optional<mode_t> exactMode) {
    if (path == nullptr || *path == '\0') {
        errno = EINVAL;
        return -1;
    }
    std::string target;
    if (!resolveFinalTarget(path, target)) return -1;

    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    // EISDIR stands for anything that is not a regular file, devices and FIFOs included.
    if (exists && !S_ISREG(old.st_mode)) {
        errno = EISDIR;
        return -1;
    }

    const std::string dir = directoryOf(target);
    const auto slash = target.find_last_of('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // Placed beside the target because a rename cannot cross file systems. mkostemp overwrites the
    // six X's in place, so temp then holds the real name.
    std::string temp = dir + "/." + base + ".XXXXXX";
    wex::UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) return -1;

    // mkostemp creates the file with 0600, so the final bits are worked out here. Only createMode
    // is cut by the umask: 0666 under umask 022 gives 0644.
    const mode_t mode = exactMode ? *exactMode & 07777
                        : exists  ? old.st_mode & 07777
                                  : createMode & 0777 & ~currentUmask();
    const bool written = wex::writeAll(fd.get(), content);
    const bool done =
        wex::commitReplacement(fd, temp, target, mode, exists ? &old : nullptr, written);
    return done ? 0 : -1;
}

}  // namespace

int replaceFileAtomically(const char* path, std::string_view content) {
    return replace(path, content, 0666, std::nullopt);
}

int replaceFileWithMode(const char* path, std::string_view content, mode_t mode) {
    return replace(path, content, 0, mode);
}

// Builds old content plus text in memory and hands it to replace. Returns -1 when the arguments or
// the reading fail, -2 when the replacement itself fails.
int appendFileAtomically(const char* path, std::string_view text, mode_t createMode) {
    if (path == nullptr || *path == '\0') {
        errno = EINVAL;
        return -1;
    }
    std::string content;
    wex::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    // A missing file counts as empty. Any other open error must stop here, or the replacement
    // would drop content that could not be read.
    if (fd.get() < 0 && errno != ENOENT) return -1;
    if (fd.get() >= 0) {
        // Only a plain file is replaced; a device would never end.
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return -1;
        if (!S_ISREG(st.st_mode)) {
            errno = EISDIR;
            return -1;
        }
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return -1;
            if (n == 0) break;
            content.append(chunk, static_cast<std::size_t>(n));
        }
        fd.close();
    }
    content += text;
    return replace(path, content, createMode, std::nullopt) == 0 ? 0 : -2;
}

// Streams the source in chunks and gives the copy the source's permission bits, whatever the
// target had. Unlike replace, it does not resolve links in target first.
int copyFileAtomically(const char* source, const char* target) {
    if (source == nullptr || target == nullptr || *target == '\0') {
        errno = EINVAL;
        return -1;
    }
    wex::UniqueFd in(::open(source, O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return -1;
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = EISDIR;
        return -1;
    }
    const std::string dir = directoryOf(target);
    std::string temp = dir + "/.copy.XXXXXX";
    wex::UniqueFd out(::mkostemp(temp.data(), O_CLOEXEC));
    if (out.get() < 0) return -1;
    bool ok = true;
    char chunk[8192];
    while (ok) {
        const ssize_t n = ::read(in.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // A read error clears ok, while end of file leaves it true; both leave the loop, and
        // commitReplacement learns from ok which it was.
        if (n < 0) ok = false;
        if (n <= 0) break;
        ok = wex::writeAll(out.get(), std::string_view(chunk, static_cast<std::size_t>(n)));
    }
    return wex::commitReplacement(out, temp, target, st.st_mode & 07777, nullptr, ok) ? 0 : -1;
}
