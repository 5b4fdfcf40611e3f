// File and directory utilities and the small operating-system helpers.
#include "common/file_utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "common/config_store.h"
#include "common/trace.h"
#include "lumlog/lum_event.h"
#include "wex/unique_fd.h"
#include "wex/write_all.h"

namespace {

// Does file work on top of POSIX calls: permissions, removal, copying, a file-backed stream,
// directory walks, text edits, memory mapping and whole directory trees. foreachDirEntry lists a
// directory in full and then hands its entries to a callback such as deleteFile or copyFileToDir,
// which goes through moveFile to dov_fcopy. newFileStream fills a StreamOps record with functions
// that share one FileStreamContext from open to destroy. Descriptors and directory handles sit in
// owning wrappers, so early returns release them. Result codes differ: dov_fcopy and dov_mkdir
// give 0 for success, while listDirectory gives 1.
LumObject* systemLogger() {
    return traceLoggers[TRACE_SYSTEM];
}

using wex::UniqueFd;
using wex::writeAll;

struct DirCloser {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// Retries when a signal interrupts the open, and sets O_CLOEXEC so that programs started later do
// not inherit the descriptor.
int openNoIntr(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

ssize_t readNoIntr(int fd, void* buffer, std::size_t size) {
    ssize_t n;
    do {
        n = ::read(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

// dir + "/" + name, false when longer than limit characters.
bool joinPath(std::string& out, std::string_view dir, std::string_view name, std::size_t limit) {
    // The limit leaves out the closing NUL, which is why callers with a buffer size pass it less
    // one. Nothing is written to out when the path is refused.
    if (dir.size() + 1 + name.size() > limit) return false;
    out.assign(dir);
    out += '/';
    out += name;
    return true;
}

// Copies text into a zeroed record of size bytes; false when it does not fit
// with its NUL (a cut path would name another file).
bool appendText(List* list, std::string_view text) {
    if (list->elementSize == 0 || text.size() >= list->elementSize) return false;
    // append gets a pointer but no length, so a full-size record is passed rather than the shorter
    // text.
    std::vector<char> record(list->elementSize, '\0');
    std::memcpy(record.data(), text.data(), text.size());
    return append(list, record.data()) == 0;
}

bool isDotEntry(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

}  // namespace

// ---- Files ------------------------------------------------------------------

int dov_chmod(const char* path, mode_t mode) {
    if (path == nullptr) return -1;
    // O_NOFOLLOW keeps a planted link from redirecting the change; O_NONBLOCK
    // keeps a FIFO from blocking the open.
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK;
    UniqueFd fd(openNoIntr(path, kFlags));
    if (!fd.valid() && errno == ENOENT) {
        // A missing file is created empty rather than reported, with mode 0400 until fchmod sets
        // the wanted one.
        fd.reset(openNoIntr(path, kFlags | O_CREAT | O_EXCL, 0400));
        // Someone else created it meanwhile: use theirs.
        if (!fd.valid() && errno == EEXIST) fd.reset(openNoIntr(path, kFlags));
    }
    if (!fd.valid()) {
        Error(systemLogger(), __FILE__, "dov_chmod", __LINE__,
              "dov_chmod: failure opening file %s - errno: %d", LUM_PARM_STRING, path, LUM_PARM_INT,
              errno, LUM_PARM_END);
        return -1;
    }
    if (::fchmod(fd.get(), mode) != 0) {
        Error(systemLogger(), __FILE__, "dov_chmod", __LINE__,
              "dov_chmod: failure changing file permissions on file %s - errno: %d",
              LUM_PARM_STRING, path, LUM_PARM_INT, errno, LUM_PARM_END);
        return -1;
    }
    return 0;
}

// Absence counts as success, both at the start and when something else removes the entry in
// between. remove also takes an empty directory, but not a filled one.
int dov_fremove(const char* path) {
    if (path == nullptr) return -3;
    struct stat st {};
    if (::lstat(path, &st) != 0) return errno == ENOENT ? 0 : -3;
    // A read-only entry is made removable; a link is removed as it is.
    if (!S_ISLNK(st.st_mode)) (void)dov_chmod(path, 0700);
    if (std::remove(path) != 0) return errno == ENOENT ? 0 : -3;
    return 0;
}

int dov_frename(const char* from, const char* to) {
    if (from == nullptr || to == nullptr) return -3;
    struct stat st {};
    if (::lstat(to, &st) == 0 && dov_fremove(to) != 0) return -3;
    return ::rename(from, to) == 0 ? 0 : -3;
}

int dov_fcopy(const char* source, const char* target, int overwrite) {
    if (source == nullptr || target == nullptr) return DOV_COPY_STAT_SOURCE;
    struct stat sourceStat {};
    if (::stat(source, &sourceStat) != 0) {
        Error(systemLogger(), __FILE__, "dov_fcopy", __LINE__, "error stat-ing file %s (%d)",
              LUM_PARM_STRING, source, LUM_PARM_INT, errno, LUM_PARM_END);
        return DOV_COPY_STAT_SOURCE;
    }
    UniqueFd in(openNoIntr(source, O_RDONLY));
    if (!in.valid()) {
        Error(systemLogger(), __FILE__, "dov_fcopy", __LINE__, "error opening file %s (%d)",
              LUM_PARM_STRING, source, LUM_PARM_INT, errno, LUM_PARM_END);
        return DOV_COPY_OPEN;
    }
    UniqueFd out;
    if (overwrite == 0) {
        // O_EXCL makes the existence test and the creation one step. The mode stays 0600 during
        // the copy, so others cannot read the contents before the source's mode is set.
        out.reset(openNoIntr(target, O_WRONLY | O_CREAT | O_EXCL, 0600));
        if (!out.valid()) {
            Error(systemLogger(), __FILE__, "dov_fcopy", __LINE__, "error opening file %s (%d)",
                  LUM_PARM_STRING, target, LUM_PARM_INT, errno, LUM_PARM_END);
            return DOV_COPY_TARGET_EXISTS;
        }
    } else {
        // Truncated only once it is known not to be the source itself, which
        // truncation would wipe out.
        out.reset(openNoIntr(target, O_WRONLY | O_CREAT, 0600));
        if (!out.valid()) {
            Error(systemLogger(), __FILE__, "dov_fcopy", __LINE__, "error opening file %s (%d)",
                  LUM_PARM_STRING, target, LUM_PARM_INT, errno, LUM_PARM_END);
            return DOV_COPY_OPEN;
        }
        // Device and inode together identify a file, so a hard link or another spelling of the
        // same path is caught too. The copy then counts as done.
        struct stat targetStat {};
        if (::fstat(out.get(), &targetStat) == 0 && targetStat.st_dev == sourceStat.st_dev &&
            targetStat.st_ino == sourceStat.st_ino) {
            return DOV_COPY_OK;
        }
        // An existing target may be longer than the source, and its tail would otherwise remain
        // behind the new data.
        if (::ftruncate(out.get(), 0) != 0) {
            Error(systemLogger(), __FILE__, "dov_fcopy", __LINE__, "error opening file %s (%d)",
                  LUM_PARM_STRING, target, LUM_PARM_INT, errno, LUM_PARM_END);
            return DOV_COPY_OPEN;
        }
    }
    char buffer[kDovCopyChunk];
    for (;;) {
        const ssize_t n = readNoIntr(in.get(), buffer, sizeof buffer);
        if (n < 0) {
            Error(systemLogger(), __FILE__, "dov_fcopy", __LINE__, "error reading file %s (%d)",
                  LUM_PARM_STRING, source, LUM_PARM_INT, errno, LUM_PARM_END);
            return DOV_COPY_READ;
        }
        if (n == 0) break;
        if (!writeAll(out.get(), buffer, static_cast<std::size_t>(n))) {
            Error(systemLogger(), __FILE__, "dov_fcopy", __LINE__, "error writing file %s (%d)",
                  LUM_PARM_STRING, target, LUM_PARM_INT, errno, LUM_PARM_END);
            return DOV_COPY_WRITE;
        }
    }
    // On the open descriptor, so the bits land on the file just written.
    if (::fchmod(out.get(), sourceStat.st_mode & 07777) != 0) {
        Error(systemLogger(), __FILE__, "dov_fcopy", __LINE__,
              "error executing chmod on file %s (%d)", LUM_PARM_STRING, target, LUM_PARM_INT, errno,
              LUM_PARM_END);
        return DOV_COPY_CHMOD;
    }
    // A failed close of the target may mean lost data (delayed write errors).
    if (out.reset() != 0) {
        Error(systemLogger(), __FILE__, "dov_fcopy", __LINE__, "error writing file %s (%d)",
              LUM_PARM_STRING, target, LUM_PARM_INT, errno, LUM_PARM_END);
        return DOV_COPY_WRITE;
    }
    return DOV_COPY_OK;
}

// ---- File stream --------------------------------------------------------------

namespace {

// State of one stream, reached through the context pointer of StreamOps. The descriptor is invalid
// until dov_fopen succeeds, and the read, write and close calls test it.
struct FileStreamContext {
    std::string path;
    int mode = DOV_FILE_OPEN_EXISTING;
    UniqueFd fd;
    int32_t bytesWritten = 0;
};

FileStreamContext* fileContext(void* context) {
    return static_cast<FileStreamContext*>(context);
}

}  // namespace

// Only prepares the stream: the path is not touched and the mode not checked until dov_fopen. The
// caller owns the result and ends it with closeFileStream, which is also set as its destroy
// function.
StreamOps* newFileStream(const char* path, int length, int mode) {
    if (path == nullptr || length < 0) return nullptr;
    try {
        auto context = std::make_unique<FileStreamContext>();
        context->path.assign(path, strnlen(path, static_cast<std::size_t>(length)));
        context->mode = mode;
        auto stream = std::make_unique<StreamOps>();
        stream->open = dov_fopen;
        stream->read = dov_fread;
        stream->write = dov_fwrite;
        stream->close = dov_fclose;
        stream->destroy = closeFileStream;
        // Released only after the last allocation, so that a throw before this point frees both
        // objects.
        stream->context = context.release();
        return stream.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

int dov_fopen(void* context) {
    FileStreamContext* stream = fileContext(context);
    if (stream == nullptr) return STREAM_ERROR;
    const char* path = stream->path.c_str();
    if (stream->mode == DOV_FILE_CREATE) {
        // Replace: whatever is there (a link included) goes, and only a file
        // this call creates is used.
        if (dov_fremove(path) != 0) return STREAM_ERROR;
        // O_EXCL makes the open fail if something reappears after the removal, and O_APPEND sends
        // each write to the end of the file.
        UniqueFd fd(openNoIntr(path, O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW, 0600));
        if (!fd.valid()) return STREAM_ERROR;
        if (::fchmod(fd.get(), 0700) != 0) {
            Error(systemLogger(), __FILE__, "dov_fopen", __LINE__,
                  "dov_chmod: failure changing file permissions on file %s - errno: %d",
                  LUM_PARM_STRING, path, LUM_PARM_INT, errno, LUM_PARM_END);
        }
        stream->fd.reset(fd.release());
    } else if (stream->mode == DOV_FILE_OPEN_EXISTING) {
        // Opened without O_CREAT or O_APPEND: a missing file gets its own result code, and writing
        // starts at the beginning, over the old contents.
        UniqueFd fd(openNoIntr(path, O_RDWR));
        if (!fd.valid()) return errno == ENOENT ? STREAM_FILE_NOT_FOUND : STREAM_ERROR;
        stream->fd.reset(fd.release());
        (void)dov_chmod(path, 0700);
    } else {
        return STREAM_ERROR;
    }
    stream->bytesWritten = 0;
    return 0;
}

int dov_fread(void* context, char* buffer, int size, int /*flags*/) {
    FileStreamContext* stream = fileContext(context);
    if (stream == nullptr || !stream->fd.valid() || buffer == nullptr || size < 0)
        return STREAM_ERROR;
    const ssize_t n = readNoIntr(stream->fd.get(), buffer, static_cast<std::size_t>(size));
    if (n < 0) return STREAM_ERROR;
    if (n == 0) return STREAM_END;
    return static_cast<int>(n);
}

// Makes one write, which may take only part of the buffer; the caller compares the result with
// size and sends the rest.
int dov_fwrite(void* context, const char* buffer, int size, int /*flags*/) {
    FileStreamContext* stream = fileContext(context);
    if (stream == nullptr || !stream->fd.valid() || buffer == nullptr || size < 0)
        return STREAM_ERROR;
    ssize_t n;
    do {
        n = ::write(stream->fd.get(), buffer, static_cast<std::size_t>(size));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return STREAM_ERROR;
    // The count is a 32-bit field; it wraps like one rather than overflowing.
    stream->bytesWritten = static_cast<int32_t>(static_cast<uint32_t>(stream->bytesWritten) +
                                                static_cast<uint32_t>(n));
    return static_cast<int>(n);
}

int dov_fclose(void* context) {
    FileStreamContext* stream = fileContext(context);
    if (stream == nullptr || !stream->fd.valid()) return -1;
    return stream->fd.reset();
}

void closeFileStream(StreamOps* stream) {
    if (stream == nullptr) return;
    // newFileStream gave up both objects as raw pointers; they are taken back here and freed on
    // return. Freeing the context also closes a descriptor left open.
    std::unique_ptr<FileStreamContext> context(fileContext(stream->context));
    std::unique_ptr<StreamOps> record(stream);
}

// ---- Copies between directories -------------------------------------------------

int moveFile(const char* destDir, const char* fileName, const char* sourceDir) {
    if (destDir == nullptr || fileName == nullptr || sourceDir == nullptr) return -3;
    // The backslash is tried only when there is no slash, so a/b\c gives b\c. A name with no
    // separator is refused.
    const char* base = std::strrchr(fileName, '/');
    if (base == nullptr) base = std::strrchr(fileName, '\\');
    if (base == nullptr) return -3;
    ++base;
    // One trailing separator is ignored for the comparison, so /data/x/ and /data/x count as the
    // same directory and nothing is copied.
    std::string_view dest(destDir);
    if (!dest.empty() && (dest.back() == '/' || dest.back() == '\\')) dest.remove_suffix(1);
    if (dest == sourceDir) return 0;
    std::string from;
    std::string to;
    if (!joinPath(from, sourceDir, base, kDovPathSize - 1) ||
        !joinPath(to, destDir, base, kDovPathSize - 1)) {
        return -3;
    }
    // The source file stays in place: this is a copy that overwrites the target.
    return dov_fcopy(from.c_str(), to.c_str(), 1);
}

// ---- Directory listing and walking ---------------------------------------------

int listDirectory(const char* dir, List* list) {
    if (dir == nullptr || dir[0] == '\0' || list == nullptr) {
        Error(systemLogger(), __FILE__, "listDirectory", __LINE__, "Error, null or empty directory",
              LUM_PARM_END);
        return 0;
    }
    UniqueDir handle(::opendir(dir));
    if (!handle) {
        Error(systemLogger(), __FILE__, "listDirectory", __LINE__,
              "Error, cannot open given directory: %s, errno: %d", LUM_PARM_STRING, dir,
              LUM_PARM_INT, errno, LUM_PARM_END);
        return 0;
    }
    for (;;) {
        // readdir gives null both at the end and on an error, and only errno tells them apart, so
        // it is cleared before each call.
        errno = 0;
        const dirent* entry = ::readdir(handle.get());
        if (entry == nullptr) break;
        // A name too long for the list's records ends the listing with 0. Names added before it
        // stay in the list, and the two dot entries can be among them.
        if (!appendText(list, entry->d_name)) return 0;
    }
    // A read error is not the end of the directory.
    return errno == 0 ? 1 : 0;
}

// Calls back for a directory before going into it, and a callback result of 0 stops the walk at
// every level. Names are listed in full first, so a callback may remove entries without disturbing
// the reading. An empty directory gives 1.
int foreachDirEntry(const char* dir, DirEntryCallback callback, void* context, int recursive) {
    if (dir == nullptr || callback == nullptr) return 0;
    UniqueList names(createList(kDovPathSize));
    if (!names) {
        Error(systemLogger(), __FILE__, "foreachDirEntry", __LINE__,
              "Could not create dir_contents list.", LUM_PARM_END);
        return 0;
    }
    // A directory that cannot be read is a failed walk, not an empty one.
    if (listDirectory(dir, names.get()) != 1) {
        Error(systemLogger(), __FILE__, "foreachDirEntry", __LINE__, "Could not list %s .",
              LUM_PARM_STRING, dir, LUM_PARM_END);
        return 0;
    }
    int result = 1;
    std::string path;
    for (void* record = getNext(names.get(), nullptr); record != nullptr;
         record = getNext(names.get(), record)) {
        const char* name = static_cast<const char*>(record);
        if (isDotEntry(name)) continue;
        if (!joinPath(path, dir, name, kDovWalkPathMax)) {
            Error(systemLogger(), __FILE__, "foreachDirEntry", __LINE__,
                  "Could not build full path %s%s%s . Buffer too small.", LUM_PARM_STRING, dir,
                  LUM_PARM_STRING, "/", LUM_PARM_STRING, name, LUM_PARM_END);
            return 0;
        }
        struct stat st {};
        // An entry that has vanished or is a link to nothing is passed over; a working link is
        // judged by its target.
        if (::stat(path.c_str(), &st) != 0) continue;
        const int isDirectory = S_ISDIR(st.st_mode) ? 1 : 0;
        result = callback(dir, name, isDirectory, context);
        if (result == 0) return 0;
        if (recursive != 0 && isDirectory != 0) {
            result = foreachDirEntry(path.c_str(), callback, context, recursive);
            if (result == 0) return 0;
        }
    }
    return result;
}

int copyFileToDir(const char* dir, const char* name, int isDirectory, void* destDir) {
    const char* dest = static_cast<const char*>(destDir);
    if (isDirectory != 0 || dir == nullptr || name == nullptr || dest == nullptr) return 1;
    if (std::strcmp(dir, dest) == 0) return 1;
    // moveFile takes the part after the last separator, so the bare name needs one in front.
    std::string fileName("/");
    if (std::strlen(name) + 1 > kDovWalkPathMax) {
        Error(systemLogger(), __FILE__, "copyFileToDir", __LINE__,
              "Could not build path %s%s%s . Buffer too small.", LUM_PARM_STRING, dir,
              LUM_PARM_STRING, "/", LUM_PARM_STRING, name, LUM_PARM_END);
        return 0;
    }
    fileName += name;
    // A file that cannot be copied is reported by the copy; the walk goes on.
    (void)moveFile(dest, fileName.c_str(), dir);
    return 1;
}

// A callback for foreachDirEntry that returns 1 even on failure, so one file that cannot be
// removed does not end the walk.
int deleteFile(const char* dir, const char* name, int isDirectory, void* /*context*/) {
    if (isDirectory != 0 || dir == nullptr || name == nullptr) return 1;
    std::string path;
    if (!joinPath(path, dir, name, kDovPathSize - 1)) {
        Error(systemLogger(), __FILE__, "deleteFile", __LINE__,
              "Could not build full file path for %s", LUM_PARM_STRING, name, LUM_PARM_END);
        return 1;
    }
    LumLogDebugMid(systemLogger(), __FILE__, "deleteFile", __LINE__, "Removing %s", LUM_PARM_STRING,
                   path.c_str(), LUM_PARM_END);
    if (std::remove(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
        Error(systemLogger(), __FILE__, "deleteFile", __LINE__, "Error while removing %s, errno %d",
              LUM_PARM_STRING, path.c_str(), LUM_PARM_INT, errno, LUM_PARM_END);
    }
    return 1;
}

// ---- Text files ------------------------------------------------------------------

int isFileEmpty(const char* path) {
    if (path == nullptr) return 1;
    std::ifstream in(path, std::ios::binary);
    if (!in) return 1;
    std::string line;
    while (std::getline(in, line)) {
        // Text from # onwards does not count: a line starting with # is blank, while a=1 # x makes
        // the file non-empty.
        const std::size_t comment = line.find('#');
        if (comment != std::string::npos) line.resize(comment);
        // The configuration store's trimming, so both agree on what is blank.
        trimString(line.data());
        // trimString changes the characters in place and cannot change the string's size, so the
        // first character is tested instead of empty().
        if (line.c_str()[0] != '\0') return 0;
    }
    return 1;
}

// Writes the edited text to a second file and then puts it in place of the original, which is not
// removed until the copy has been written and closed. The result is 0 or a number for the step
// that failed, such as 4 for reading, 5 and 6 for writing, and 8 and 9 for the final swap.
int stringReplaceInFile(const char* path, const char* oldText, const char* newText) {
    if (path == nullptr || oldText == nullptr || newText == nullptr) return 1;
    struct stat st {};
    if (::stat(path, &st) != 0) return 1;
    UniqueFd in(openNoIntr(path, O_RDONLY));
    if (!in.valid()) return 2;
    const std::size_t length = std::strlen(path);
    if (length < 3) return 3;
    // The last three characters make way for new, so conf.txt is copied to conf.new in the same
    // directory. That keeps the final rename within one directory.
    std::string copyPath(path, length - 3);
    copyPath += "new";
    // A file already named so would be its own copy and be wiped out.
    if (copyPath == path) return 3;
    UniqueFd out(openNoIntr(copyPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, st.st_mode & 07777));
    if (!out.valid()) return 3;
    const std::string_view oldView(oldText);
    const std::string_view newView(newText);
    char buffer[kDovCopyChunk];
    for (;;) {
        const ssize_t n = readNoIntr(in.get(), buffer, sizeof buffer);
        if (n < 0) return 4;
        if (n == 0) break;
        const std::string_view chunk(buffer, static_cast<std::size_t>(n));
        const std::size_t at = oldView.empty() ? std::string_view::npos : chunk.find(oldView);
        if (at == std::string_view::npos) {
            if (!writeAll(out.get(), chunk.data(), chunk.size())) return 5;
            continue;
        }
        if (!writeAll(out.get(), chunk.data(), at)) return 5;
        const std::string_view rest = chunk.substr(at + oldView.size());
        if (!writeAll(out.get(), newView.data(), newView.size()) ||
            !writeAll(out.get(), rest.data(), rest.size())) {
            return 6;
        }
    }
    in.reset();
    // Checked before the original is removed, since a delayed write error may show up only at the
    // close.
    if (out.reset() != 0) return 6;
    if (std::remove(path) != 0) return 8;
    if (::rename(copyPath.c_str(), path) != 0) return 9;
    return 0;
}

// Gives null when there is no slash, so a bare name has no result, and an empty string after a
// trailing slash. The result points into path and is valid only as long as that is.
const char* getFileName(const char* path) {
    if (path == nullptr) return nullptr;
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? nullptr : slash + 1;
}

// ---- Operating-system helpers ------------------------------------------------

unsigned int dov_rand(unsigned int n) {
    if (n == 0) return 0;
    const uint64_t r1 = static_cast<uint64_t>(std::rand());
    const uint64_t r2 = static_cast<uint64_t>(std::rand());
    // One draw covers small ranges; two combined reach past the generator's
    // smallest permitted maximum (32767).
    const uint64_t s = n <= 32767 ? 1 : 60;
    // With s 1 this is r1 % n. With s 60 and a generator maximum of 32767 the sum reaches 60 *
    // 32767 + 59 = 1966079; the 64-bit type leaves room for larger maxima.
    return static_cast<unsigned int>((s * r1 + r2 % s) % n);
}

std::size_t dov_get_page_size() {
    const long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::size_t>(size) : 4096;
}

std::size_t dov_page_off(std::size_t a) {
    return a % dov_get_page_size();
}

// Rounds up unless down is 1, and leaves a multiple of the page size alone. With pages of 4096,
// 5000 becomes 4096 going down and 8192 going up.
std::size_t dov_page_align(std::size_t a, int down) {
    const std::size_t off = dov_page_off(a);
    if (off == 0) return a;
    return down == 1 ? a - off : a - off + dov_get_page_size();
}

int64_t dov_get_file_size(const char* path) {
    if (path == nullptr) return 0;
    struct stat st {};
    if (::stat(path, &st) != 0) return 0;
    return static_cast<int64_t>(st.st_size);
}

// Maps the file shared, so writes reach it, and creates it if it is missing. With align other than
// 1, offset must already be a multiple of the page size, as mmap demands. On failure the caller's
// handle is left untouched.
void* dov_file_mmap(const char* path, int64_t offset, std::size_t length, int align, int writable,
                    DovMmapHandle** handle) {
    if (path == nullptr || handle == nullptr || offset < 0) return MAP_FAILED;
    UniqueFd fd(openNoIntr(path, (writable != 0 ? O_RDWR : O_RDONLY) | O_CREAT, 0640));
    if (!fd.valid()) return MAP_FAILED;
    std::size_t start = static_cast<std::size_t>(offset);
    if (align == 1) {
        // mmap starts only at page boundaries, so the start moves back and the length grows by as
        // much. With pages of 4096, offset 5000 and length 100, shift is 904, start 4096 and
        // length 4096. The returned address is that of byte 4096, so the caller adds 904 to reach
        // its offset.
        const std::size_t shift = dov_page_off(start);
        start -= shift;
        length = dov_page_align(length + shift, 0);
    }
    const int protection = PROT_READ | (writable != 0 ? PROT_WRITE : 0);
    void* address =
        ::mmap(nullptr, length, protection, MAP_SHARED, fd.get(), static_cast<off_t>(start));
    if (address == MAP_FAILED) return MAP_FAILED;
    auto* record = new (std::nothrow) DovMmapHandle{address, length, fd.get()};
    if (record == nullptr) {
        ::munmap(address, length);
        return MAP_FAILED;
    }
    fd.release();
    *handle = record;
    return address;
}

// Frees the record and closes the descriptor even if unmapping fails, and clears the caller's
// pointer so that a second call gives -1.
int dov_file_munmap(DovMmapHandle** handle) {
    if (handle == nullptr || *handle == nullptr) return -1;
    std::unique_ptr<DovMmapHandle> record(*handle);
    *handle = nullptr;
    const int rc = ::munmap(record->address, record->length);
    UniqueFd fd(record->descriptor);
    return rc == 0 ? 0 : -1;
}

namespace {

// Empties the directory open at dirFd, whose path with its separator is
// prefix characters long. Every step goes by descriptor and never through a
// link, so a directory swapped for a link meanwhile is not followed.
bool emptyDirectoryAt(int dirFd, std::size_t prefix) {
    // closedir closes the descriptor it works on, so the listing gets a duplicate and dirFd stays
    // usable for the calls below.
    const int listFd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    UniqueDir handle(listFd >= 0 ? ::fdopendir(listFd) : nullptr);
    if (!handle) {
        if (listFd >= 0) ::close(listFd);
        return false;
    }
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(handle.get());
        if (entry == nullptr) {
            if (errno != 0) return false;
            break;
        }
        // Names are collected before anything is deleted, as removing entries during a listing can
        // affect what readdir returns.
        if (!isDotEntry(entry->d_name)) names.emplace_back(entry->d_name);
    }
    for (const std::string& name : names) {
        // The path of an entry stays within the path buffer's limit.
        if (prefix + name.size() > kDovPathSize - 1) return false;
        struct stat st {};
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (S_ISDIR(st.st_mode)) {
            const UniqueFd child(
                ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            // The extra 1 is the separator after the child's name: with /a/b open the prefix is 5,
            // and for its child c it becomes 7.
            if (!child.valid() || !emptyDirectoryAt(child.get(), prefix + name.size() + 1))
                return false;
            if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0) return false;
        } else if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
            if (::unlinkat(dirFd, name.c_str(), 0) != 0) return false;
        }
    }
    // Other kinds, such as sockets and FIFOs, are left in place, and removing the directory that
    // holds them then fails.
    return true;
}

}  // namespace

// An empty directory goes with the first call; otherwise it is emptied and removed again. A
// failure part-way does not bring back what has already been deleted.
int dov_rmdir(const char* path) {
    if (path == nullptr) return 1;
    if (::rmdir(path) == 0) return 0;
    if (errno != ENOTEMPTY && errno != EEXIST) return 1;
    {
        const UniqueFd dir(::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dir.valid()) return 1;
        const std::string_view text(path);
        const bool hasSlash = !text.empty() && text.back() == '/';
        if (!emptyDirectoryAt(dir.get(), text.size() + (hasSlash ? 0 : 1))) return 1;
    }
    return ::rmdir(path) == 0 ? 0 : 1;
}

// Creates missing parents too, by calling itself with the path cut at the last slash: for /a/b/c
// with only /a present, it first makes /a/b and then /a/b/c. A directory that exists already is a
// success, a file of that name is not.
int dov_mkdir(const char* path) {
    if (path == nullptr) return 1;
    const std::size_t length = strnlen(path, kDovPathSize);
    if (length == 0 || length >= kDovPathSize) return 1;
    if (::mkdir(path, 0700) == 0) return 0;
    const int error = errno;
    std::string copy(path, length);
    while (copy.size() > 1 && copy.back() == '/') copy.pop_back();
    auto existsAsDirectory = [&copy]() {
        struct stat st {};
        return ::stat(copy.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    if (error == EEXIST) return existsAsDirectory() ? 0 : 1;
    if (error != ENOENT) return 1;
    const std::size_t slash = copy.rfind('/');
    if (slash == std::string::npos) return 1;
    // A slash in first place means the parent is the root, where substr would give an empty path.
    const std::string parent = slash == 0 ? std::string("/") : copy.substr(0, slash);
    if (dov_mkdir(parent.c_str()) != 0) return 1;
    if (::mkdir(copy.c_str(), 0700) == 0) return 0;
    // Made by someone else meanwhile.
    return errno == EEXIST && existsAsDirectory() ? 0 : 1;
}

// Adds the path of each regular file that ends in suffix, with dir in front, and returns how many
// were added. A directory that cannot be opened gives 0, while a failure after that gives -1 and
// leaves the paths added so far in the list.
int getFiles(List* list, const char* dir, const char* suffix) {
    if (list == nullptr || dir == nullptr || suffix == nullptr) return -1;
    UniqueDir handle(::opendir(dir));
    if (!handle) return 0;
    const std::string_view ending(suffix);
    int count = 0;
    std::string path;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(handle.get());
        if (entry == nullptr) {
            if (errno != 0) return -1;
            break;
        }
        if (isDotEntry(entry->d_name)) continue;
        path.assign(dir);
        path += '/';
        path += entry->d_name;
        // The length is tested first, because the subtraction would wrap for a path shorter than
        // the suffix.
        if (path.size() < ending.size() ||
            path.compare(path.size() - ending.size(), ending.size(), ending) != 0) {
            continue;
        }
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return -1;
        if (!S_ISREG(st.st_mode)) continue;
        if (!appendText(list, path)) return -1;
        ++count;
    }
    return count;
}
