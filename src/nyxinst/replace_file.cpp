// Crash-safe whole-file replacement through a synced temporary file.
#include "nyxinst/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "nyxinst/file_ops.h"
#include "nyxinst/installer.h"
#include "wex/unique_fd.h"
#include "wex/write_all.h"

namespace wex::nyxinst {

// Writes the new content to a temporary file beside the target and hands it to commitReplacement
// together with the target's old state. With a journal the temporary has a fixed name,
// "etc/a.conf" giving "etc/.a.conf.nyxnew", so that it can be recorded before it exists; without
// one mkostemp picks a unique name.
std::string temporaryName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, start) + "." + path.substr(start) + ".nyxnew";
}

int replaceFile(const std::string& path, std::string_view content, mode_t createMode,
                Installer* journal) {
    // lstat looks at a link itself, so a link counts as existing but not plain and its mode is not
    // carried over.
    struct stat old {};
    const bool exists = ::lstat(path.c_str(), &old) == 0;
    const bool plain = exists && S_ISREG(old.st_mode);
    if (exists && S_ISDIR(old.st_mode)) return errnoToStatus(EISDIR);

    const auto slash = path.find_last_of('/');
    const std::string dir = wex::directoryOf(path);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp;
    wex::UniqueFd fd;
    if (journal != nullptr) {
        temp = temporaryName(path);
        const int status = journal->recordTemporary(temp);
        if (status != FM_OK) return status;
        // One a killed run left behind.
        struct stat stale {};
        if (::lstat(temp.c_str(), &stale) == 0) (void)::unlink(temp.c_str());
        // O_EXCL makes the open fail if the name is taken again after the unlink.
        fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    } else {
        temp = dir + "/." + base + ".XXXXXX";
        fd.reset(::mkostemp(temp.data(), O_CLOEXEC));
    }
    if (!fd.valid()) return FM_CANNOT_OPEN_WRITE;

    // A regular file keeps all its mode bits; otherwise 0666 under umask 022 gives 0644.
    const mode_t mode = plain ? old.st_mode & 07777 : createMode & 0777 & ~currentUmask();
    const bool written = wex::writeAll(fd.get(), content.data(), content.size());
    if (!wex::commitReplacement(fd, temp, path, mode, plain ? &old : nullptr, written))
        return errnoToStatus(errno);
    return FM_OK;
}

}  // namespace wex::nyxinst
