// Journaled file operations: every change is recorded in the installer's
// journal so that a failed installation can be rolled back.
#include "nyxinst/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "nyxinst/installer.h"
#include "nyxinst/replace_file.h"
#include "nyxinst/zip_file.h"
#include "safe_path.h"
#include "wex/replace_file.h"
#include "wex/unique_fd.h"
#include "wex/write_all.h"

namespace wex::nyxinst {

namespace {

// Creates directories, copies and unpacks files, and reports through FM_ codes. Extraction and
// copyFile share one course: check the target's directory for links, let prepareTarget clear the
// name, record the Created event, then write a new file. journalReplacement and backupFile serve
// callers that replace a file themselves, so the old one is copied and stays in place. Both
// courses ask journaled first, which keeps the first backup of a path in a run from being
// overwritten. Events are recorded before the change they describe.
constexpr std::array<const char*, 14> kStatusTexts = {
    "Ok",
    "Cannot open file for reading",
    "Cannot open file for writing",
    "Cannot create file",
    "Cannot read file",
    "Cannot write file",
    "Cannot write file (out of space)",
    "Access denied",
    "Cannot close file",
    "Cannot rename file",
    "Cannot delete file",
    "Cannot create directory",
    "Cannot remove directory",
    "Cannot change file permissions",
};
// The FM_ code is the index into the table, so a new code needs its text at the same position; the
// assertion checks the count, not the order.
static_assert(kStatusTexts.size() == FM_CANNOT_CHMOD + 1);

constexpr std::size_t kCopyBlock = 4096;
constexpr int kExtractBlock = 8192;

struct DirCloser {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// Uses lstat, so a link counts as an entry even when its target is gone. A failed lstat for
// another reason, such as a denied directory, also reads as absent.
bool entryExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

using wex::directoryOf;

// A new file, never an existing entry or a link: owner-only until written.
wex::UniqueFd createExclusive(const std::string& path) {
    return wex::UniqueFd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
}

// The directory walk of createPath (includeLast false) and createPathNew.
// Below boundary (normalised; empty: none) a link or a file in the way fails.
int createPathBelow(Installer& installer, const std::string& path, mode_t mode, int* counter,
                    bool includeLast, const std::string& boundary) {
    // Set before the walk, so after a failure it tells how many directories were made up to then.
    if (counter != nullptr) *counter = 0;
    std::string rest = path;
    std::string built;
    for (;;) {
        const auto slash = rest.find('/');
        // Without includeLast the part after the last slash is left out: "/a/b/c" makes /a and
        // /a/b, while "/a/b/" makes both because b is followed by a slash.
        if (slash == std::string::npos && !includeLast) break;
        const std::string component = slash == std::string::npos ? rest : rest.substr(0, slash);
        rest.erase(0, slash == std::string::npos ? rest.size() : slash + 1);
        built += component;
        // Empty only for the leading slash of an absolute path, where there is nothing to create
        // yet.
        if (!built.empty()) {
            struct stat st {};
            // Below the boundary lstat is used, so a link is seen as a link and refused. Elsewhere
            // stat follows links, because the system's own directories may well be reached through
            // one.
            if (isBelow(normalisedPath(built), boundary)) {
                if (component == "..") return FM_CANNOT_CREATE_DIR;
                if (::lstat(built.c_str(), &st) == 0) {
                    if (!S_ISDIR(st.st_mode)) return FM_CANNOT_CREATE_DIR;
                } else {
                    // Only a missing entry may be created. The event comes before mkdir, so no
                    // directory is made without a record; if mkdir then fails, the record stays
                    // behind.
                    if (errno != ENOENT ||
                        installer.record(EventLogOp::Directory, built) != FM_OK ||
                        createDirectory(built, mode) != 0)
                        return FM_CANNOT_CREATE_DIR;
                    if (counter != nullptr) ++*counter;
                }
            } else if (::stat(built.c_str(), &st) != 0) {
                if (installer.record(EventLogOp::Directory, built) != FM_OK ||
                    createDirectory(built, mode) != 0)
                    return FM_CANNOT_CREATE_DIR;
                if (counter != nullptr) ++*counter;
            }
        }
        if (rest.empty() && (includeLast || slash == std::string::npos)) break;
        built += '/';
    }
    return FM_OK;
}

int extractFileBelow(Installer& installer, const ZipFile& zip, const ZipEntry& entry,
                     const std::string& path, mode_t mode, const std::string& boundary) {
    // Opened before anything on disk is touched: an entry that cannot be read leaves the existing
    // file where it is.
    const std::unique_ptr<InputStream> stream = zip.getEntryStream(&entry);
    if (!stream) return FM_CANNOT_OPEN_READ;
    // Before the old file is moved: its directory must not be reached through a link.
    if (!linkFreeBelow(boundary, normalisedPath(directoryOf(path)), false))
        return FM_CANNOT_OPEN_WRITE;
    int status = prepareTarget(installer, path);
    if (status != FM_OK) return status;
    // Written under a temporary name: the file's name never holds part of
    // it. Both are journaled at once: the old file is out of the way already.
    const std::string temp = temporaryName(path);
    status = installer.record(EventLogOp::Created, path, temp);
    if (status != FM_OK) return status;
    // A leftover with this name would make the exclusive open below fail.
    if (entryExists(temp)) (void)::unlink(temp.c_str());
    wex::UniqueFd out = createExclusive(temp);
    if (!out.valid()) return FM_CANNOT_OPEN_WRITE;

    char buffer[kExtractBlock];
    // The loop ends on zero and on a negative count alike, so only failed() afterwards tells the
    // end of the entry from an error.
    for (int n; status == FM_OK && (n = stream->read(buffer, kExtractBlock)) > 0;)
        if (!wex::writeAll(out.get(), buffer, static_cast<std::size_t>(n)))
            status = errnoToStatus(errno);
    // A damaged entry: a read error, a short or long entry, another checksum.
    if (status == FM_OK && stream->failed()) status = FM_CANNOT_READ;
    // fchmod is not filtered by the umask, so the default applies it by hand: mode 0 with umask
    // 022 gives 0644, while a given mode is set exactly.
    if (status == FM_OK) (void)::fchmod(out.get(), mode != 0 ? mode : 0666 & ~currentUmask());
    // Flushed before the rename, so that after a crash the final name does not stand for data that
    // never reached the disk.
    if (status == FM_OK && ::fsync(out.get()) != 0) status = errnoToStatus(errno);
    // Closed on failure too, but an earlier error keeps its status.
    if (out.close() != 0 && status == FM_OK) status = FM_CANNOT_CLOSE;
    if (status == FM_OK && std::rename(temp.c_str(), path.c_str()) != 0) status = FM_CANNOT_RENAME;
    // Removes only the partial file; an old file that prepareTarget moved aside is not moved back
    // here.
    if (status != FM_OK) (void)::unlink(temp.c_str());
    return status;
}

}  // namespace

const char* fmErrorToString(int code) {
    if (code < 0 || code >= static_cast<int>(kStatusTexts.size())) return "Unknown error";
    return kStatusTexts[static_cast<std::size_t>(code)];
}

// Any other error becomes FM_CANNOT_WRITE, also when it came from fsync or from the rename in
// backupFile.
int errnoToStatus(int error) {
    if (error == EACCES) return FM_ACCESS_DENIED;
    if (error == ENOSPC) return FM_OUT_OF_SPACE;
    return FM_CANNOT_WRITE;
}

// The name depends on the path alone, so a backup from an earlier run can be in the way; callers
// remove it first.
std::string getBackupName(const Installer&, const std::string& path) {
    return path + BackupSuffix;
}

std::string makeFileName(std::string_view dir, std::string_view name) {
    std::string out(dir);
    // "/opt" and "/opt/" both give "/opt/bin" for bin. An empty dir gets a slash as well, so the
    // result is "/bin", not a relative name.
    if (!hasTrailingPathSeparator(out)) out += '/';
    out += name;
    return out;
}

std::string makeFileName_new(std::string_view dir, std::string_view name) {
    // An empty name gives the directory unchanged, where makeFileName would add a slash.
    return name.empty() ? std::string(dir) : makeFileName(dir, name);
}

bool hasTrailingPathSeparator(std::string_view path) {
    return !path.empty() && path.back() == '/';
}

int copyFileContents(const std::string& source, const std::string& target) {
    const wex::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!in.valid() || ::fstat(in.get(), &st) != 0) return FM_CANNOT_OPEN_READ;
    // The source is already open at this point, so an unreadable source costs no target. Unlinking
    // first also means a link at the target is replaced, not written through.
    if (entryExists(target) && ::unlink(target.c_str()) != 0) return FM_CANNOT_OPEN_WRITE;
    wex::UniqueFd out = createExclusive(target);
    if (!out.valid()) return FM_CANNOT_OPEN_WRITE;
    char buffer[kCopyBlock];
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        // A signal interrupted the read before any data came; it is simply tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return FM_CANNOT_READ;
        if (n == 0) break;
        if (!wex::writeAll(out.get(), buffer, static_cast<std::size_t>(n)))
            return errnoToStatus(errno);
    }
    (void)::fchmod(out.get(), st.st_mode & 07777);
    if (::fsync(out.get()) != 0) return errnoToStatus(errno);
    return out.close() == 0 ? FM_OK : FM_CANNOT_CLOSE;
}

int backupFile(Installer& installer, const std::string& path) {
    // A second backup in one run would replace the first, the original.
    if (journaled(installer, path)) return FM_OK;
    const std::string backup = getBackupName(installer, path);
    // The Backup event is recorded before the new copy gets its name. An older file left here
    // could be taken for that copy if the run stopped in between.
    if (entryExists(backup)) (void)::unlink(backup.c_str());
    // Copied under a temporary name: a backup is whole or not there.
    const std::string temp = temporaryName(backup);
    int status = installer.recordTemporary(temp);
    if (status == FM_OK) status = copyFileContents(path, temp);
    if (status == FM_OK) status = installer.record(EventLogOp::Backup, path);
    // The rename finishes the backup's write: its failure is the write's status.
    if (status == FM_OK && std::rename(temp.c_str(), backup.c_str()) != 0)
        status = errnoToStatus(errno);
    if (status != FM_OK) {
        (void)::unlink(temp.c_str());
        return status;
    }
    // The path will next be written by the caller. This event follows the Backup event, the same
    // order that prepareTarget and copyFile produce.
    return installer.record(EventLogOp::Created, path);
}

int journalReplacement(Installer& installer, const std::string& path) {
    if (journaled(installer, path)) return FM_OK;
    // Backs up by copying, so the old file stays readable under its name until the caller replaces
    // it. With backups off, or nothing there, only the creation is recorded.
    if (installer.backupEnabled && entryExists(path)) return backupFile(installer, path);
    return installer.record(EventLogOp::Created, path);
}

bool journaled(const Installer& installer, const std::string& path) {
    for (const EventLogEntry& e : installer.events)
        if (e.path == path && (e.op == EventLogOp::Backup || e.op == EventLogOp::Created))
            return true;
    return false;
}

int prepareTarget(Installer& installer, const std::string& path) {
    if (!entryExists(path)) return FM_OK;
    // A second backup in one run would replace the first, the original.
    if (installer.backupEnabled && !journaled(installer, path)) {
        const std::string backup = getBackupName(installer, path);
        if (entryExists(backup)) (void)::unlink(backup.c_str());
        const int status = installer.record(EventLogOp::Backup, path);
        if (status != FM_OK) return status;
        // Moved within its directory, so nothing is copied, and a link is moved as a link.
        return std::rename(path.c_str(), backup.c_str()) == 0 ? FM_OK : FM_CANNOT_RENAME;
    }
    return ::unlink(path.c_str()) == 0 ? FM_OK : FM_CANNOT_DELETE;
}

int copyFile(Installer& installer, const std::string& source, const std::string& target) {
    if (!linkFreeBelow(boundaryFor(installer, target), normalisedPath(directoryOf(target)), false))
        return FM_CANNOT_OPEN_WRITE;
    int status = prepareTarget(installer, target);
    // Recorded before the first byte, because the copy is written directly under the target name
    // and a failure can leave part of it there.
    if (status == FM_OK) status = installer.record(EventLogOp::Created, target);
    if (status == FM_OK) status = copyFileContents(source, target);
    return status;
}

int changeFileMode(Installer&, const std::string& path, mode_t mode) {
    // Mode 0 is applied as it stands here, while extraction takes it for the default.
    return ::chmod(path.c_str(), mode) == 0 ? FM_OK : FM_CANNOT_CHMOD;
}

int extractFile(Installer& installer, const ZipFile& zip, const ZipEntry& entry,
                const std::string& path, mode_t mode) {
    // The boundary is worked out for this one path; extractFiles uses a single boundary for all
    // its entries.
    return extractFileBelow(installer, zip, entry, path, mode, boundaryFor(installer, path));
}

int extractFiles(Installer& installer, const ZipFile& zip, std::string_view prefix,
                 const std::string& targetDir, mode_t mode, std::string_view excludeList,
                 std::FILE* indexFile) {
    // Without a home below which it lies, the target directory is the limit.
    const std::string boundary = boundaryFor(installer, targetDir, targetDir);
    // Entries are handled in archive order, and no parent is made for a file. Its directory must
    // exist already or come earlier as an entry of its own.
    for (const ZipEntry& entry : zip.entries()) {
        // The exclude list is matched against the full entry name, prefix included.
        if (!excludeList.empty() && isInList(excludeList, entry.name)) continue;
        if (entry.name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string_view relative = std::string_view(entry.name).substr(prefix.size());
        // One refused name ends the whole extraction; files unpacked before it stay, with their
        // events in the journal.
        if (!isSafeEntryName(relative)) return FM_CANNOT_CREATE;
        std::string target = targetDir + "/";
        target += relative;
        // A targetDir of "/opt/x/" gives "/opt/x//bin/a", which becomes "/opt/x/bin/a". The
        // journal compares paths as text, so one file needs one spelling.
        for (auto at = target.find("//"); at != std::string::npos; at = target.find("//"))
            target.erase(at, 1);
        if (target.size() <= 1) continue;
        int status;
        if (target.back() == '/') {
            // The trailing slash makes the walk create the last directory too, though includeLast
            // is false.
            status = createPathBelow(installer, target, mode, nullptr, false, boundary);
        } else {
            status = extractFileBelow(installer, zip, entry, target, mode, boundary);
            // Written before the status is looked at, so a file whose extraction failed is listed
            // as well. Directories are not listed.
            if (indexFile != nullptr) std::fprintf(indexFile, "%s\n", target.c_str());
        }
        if (status != FM_OK) return status;
    }
    return FM_OK;
}

int createPath(Installer& installer, const std::string& path, mode_t mode) {
    // Makes only the parents: the part after the last slash is taken for a file name and left
    // alone.
    return createPathBelow(installer, path, mode, nullptr, false, boundaryFor(installer, path));
}

int createPathNew(Installer& installer, const std::string& path, mode_t mode, int* counter) {
    return createPathBelow(installer, path, mode, counter, true, boundaryFor(installer, path));
}

int writeNewFile(const std::string& path, std::string_view content) {
    // The exclusive open below refuses an existing entry, so it is removed first; a link is
    // removed itself, not its target.
    if (entryExists(path) && ::unlink(path.c_str()) != 0) return FM_CANNOT_OPEN_WRITE;
    wex::UniqueFd out = createExclusive(path);
    if (!out.valid()) return FM_CANNOT_OPEN_WRITE;
    int status = FM_OK;
    if (!wex::writeAll(out.get(), content.data(), content.size())) status = errnoToStatus(errno);
    (void)::fchmod(out.get(), 0666 & ~currentUmask());
    if (out.close() != 0 && status == FM_OK) status = FM_CANNOT_CLOSE;
    return status;
}

int createDirectory(const std::string& path, mode_t mode) {
    // mkdir applies the umask to either mode: 0775 under umask 027 gives 0750. Returns 0 or -1
    // with errno, not an FM_ code.
    return ::mkdir(path.c_str(), mode != 0 ? mode : 0777);
}

int removeDirectory(const std::string& path) {
    // rmdir refuses a directory that still has entries, so files put there by others are kept.
    return ::rmdir(path.c_str());
}

int enumerateFiles(const std::string& dir, std::vector<std::string>& names) {
    // A link in place of the directory lists nothing: no walk goes through one.
    wex::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return 0;
    // fdopendir takes over the descriptor only on success. Until the release below fd still owns
    // it and closes it on the early return; without the release it would be closed twice.
    const UniqueDir handle(::fdopendir(fd.get()));
    if (!handle) return 0;
    (void)fd.release();
    int count = 0;
    while (const dirent* entry = ::readdir(handle.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        // Names are appended to what the vector holds, in no set order and with subdirectories
        // among them; the count covers this call only.
        names.emplace_back(name);
        ++count;
    }
    return count;
}

void addToList(std::string& list, std::string_view item) {
    // Each item gets a separator on both sides: with S for the separator, adding a and then b
    // gives SaSSbS.
    list += ListSeparator;
    list += item;
    list += ListSeparator;
}

bool isInList(std::string_view list, std::string_view item) {
    // Searching for the item with its separators finds whole items only: b is not found in SabS. A
    // list built elsewhere needs separators at both ends too, or its first and last items are
    // missed.
    std::string token = ListSeparator;
    token += item;
    token += ListSeparator;
    return list.find(token) != std::string_view::npos;
}

}  // namespace wex::nyxinst
