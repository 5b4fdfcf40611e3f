// The one ending of every whole-file replacement in the tree: the new
// content, complete in a temporary file beside the target, reaches the disk
// and is renamed over the target, so a reader finds the old file or the new
// one, never a short one. Also the file-creation mask read without changing it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "wex/unique_fd.h"
#include "wex/unique_file.h"

namespace wex {

// The process's file-creation mask without changing it (umask() would, for a
// moment, for every thread); 022 when the system does not tell.
inline mode_t currentUmask() {
    const UniqueFile status(std::fopen("/proc/self/status", "re"));
    if (!status) return 022;
    char line[256];
    while (std::fgets(line, sizeof line, status.get()) != nullptr) {
        if (std::strncmp(line, "Umask:", 6) == 0)
            return static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8)) & 0777;
    }
    return 022;
}

// The directory a path's last component lives in: "." without a slash, "/"
// for an entry of the root.
inline std::string directoryOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Syncs the directory path's last component lives in, so that a rename or
// creation there reaches the disk too; a directory that cannot be opened is
// left alone.
inline void syncDirectoryOf(const std::string& path) {
    const UniqueFd dir(::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) (void)::fsync(dir.get());
}

// Puts the temporary file temp, whose content fd holds in full, in place of
// target. owner (the replaced file's status): the new file gets its owner and
// group when they differ; mode, when given, its permission bits (set after
// the owner, whose change would clear set-id bits). The file is synced,
// closed and renamed over target, then target's directory is synced so the
// rename lasts too. written false means the content is not complete: the
// replacement is abandoned. False on any failure: temp is removed, target
// untouched, errno kept.
inline bool commitReplacement(UniqueFd& fd, const std::string& temp, const std::string& target,
                              std::optional<mode_t> mode, const struct stat* owner,
                              bool written = true) {
    bool ok = written;
    if (ok && owner != nullptr) {
        struct stat fresh {};
        ok = ::fstat(fd.get(), &fresh) == 0;
        if (ok && (fresh.st_uid != owner->st_uid || fresh.st_gid != owner->st_gid))
            ok = ::fchown(fd.get(), owner->st_uid, owner->st_gid) == 0;
    }
    ok = ok && (!mode || ::fchmod(fd.get(), *mode & 07777) == 0);
    ok = ok && ::fsync(fd.get()) == 0;
    ok = fd.close() == 0 && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        const int saved = errno;
        (void)::unlink(temp.c_str());
        errno = saved;
        return false;
    }
    syncDirectoryOf(target);
    return true;
}

}  // namespace wex
