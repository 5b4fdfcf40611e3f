// File and directory utilities: permission changes, copy, remove, rename,
// a file-backed stream, directory listing and walking, recursive removal and
// creation of directories, file mapping, and a few operating-system helpers.
// Every failure comes back as a small code; nothing ends the process.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "common/list.h"
#include "common/stream.h"

// Size of the path buffers these utilities work in: paths up to
// kDovPathSize - 1 characters are accepted, longer ones refused.
inline constexpr std::size_t kDovPathSize = 1024;
// Longest path a directory walk builds (dir + "/" + name).
inline constexpr std::size_t kDovWalkPathMax = 511;
// Piece size of file copies.
inline constexpr std::size_t kDovCopyChunk = 2048;

// Open modes of a file stream.
enum DovFileMode : int {
    DOV_FILE_OPEN_EXISTING = 0,  // read/write an existing file
    DOV_FILE_CREATE = 2,         // replace the file by a new empty one
};

// Results of dov_fcopy.
enum DovCopyResult : int {
    DOV_COPY_OK = 0,
    DOV_COPY_STAT_SOURCE = 1,
    DOV_COPY_OPEN = 2,  // source, or target when overwriting
    DOV_COPY_TARGET_EXISTS = 3,
    DOV_COPY_READ = 4,
    DOV_COPY_WRITE = 5,
    DOV_COPY_CHMOD = 6,
};

// ---- Files ------------------------------------------------------------------

// Sets the permission bits of path. A missing file is created empty first
// (initial mode 0400); a symbolic link at the final component is refused,
// never followed. 0, or -1 (traced with errno).
[[nodiscard]] int dov_chmod(const char* path, mode_t mode);
// Removes a file (or empty directory); a symbolic link is removed itself.
// A missing path counts as removed. 0, or -3.
[[nodiscard]] int dov_fremove(const char* path);
// Renames from to to, replacing an existing target. 0, or -3.
[[nodiscard]] int dov_frename(const char* from, const char* to);
// Copies source to target in kDovCopyChunk pieces and gives the target the
// source's permission bits. Without overwrite an existing target gives
// DOV_COPY_TARGET_EXISTS and is left alone.
[[nodiscard]] int dov_fcopy(const char* source, const char* target, int overwrite);

// A file stream over the first length bytes of path (a DovFileMode); nothing
// is opened yet. Its six slots: context, dov_fopen, dov_fread, dov_fwrite,
// dov_fclose, closeFileStream. Null when memory is short or path is null.
[[nodiscard]] StreamOps* newFileStream(const char* path, int length, int mode);
// 0; STREAM_FILE_NOT_FOUND when an existing file is wanted and there is
// none; STREAM_ERROR for any other failure or an unknown mode. The file gets
// mode 0700.
[[nodiscard]] int dov_fopen(void* context);
// Bytes read; STREAM_END at the end of the file; STREAM_ERROR on error.
[[nodiscard]] int dov_fread(void* context, char* buffer, int size, int flags);
// Bytes written; STREAM_ERROR on error.
[[nodiscard]] int dov_fwrite(void* context, const char* buffer, int size, int flags);
// The close result; the stream may be opened again.
int dov_fclose(void* context);
// Frees the stream (closing a file still left open).
void closeFileStream(StreamOps* stream);

// Copies the file named by the part of fileName after its last "/" (or,
// without one, its last backslash) from sourceDir into destDir under the
// same name; the source stays. 0 (also at once when destDir, less one
// trailing separator, equals sourceDir); -3 when fileName has no separator
// or a path is too long; else the failing dov_fcopy result.
[[nodiscard]] int moveFile(const char* destDir, const char* fileName, const char* sourceDir);

// Appends every entry name of dir ("." and ".." included), in the system's
// order, to list (records of list->elementSize bytes, 1024 by custom).
// 1, or 0 on failure.
[[nodiscard]] int listDirectory(const char* dir, List* list);

// Walk callback: the directory, the entry name, nonzero for a directory, the
// walk's context. 0 stops the walk.
using DirEntryCallback = int (*)(const char* dir, const char* name, int isDirectory, void* context);
// Calls callback for every entry of dir but "." and ".." (and below it when
// recursive). The last nonzero callback result (1 with no entry); 0 when
// stopped, or when a directory cannot be listed.
[[nodiscard]] int foreachDirEntry(const char* dir, DirEntryCallback callback, void* context,
                                  int recursive);
// Walk callback copying each file found outside destDir (the context, a
// directory path) into destDir. 1; 0 when a path is too long.
int copyFileToDir(const char* dir, const char* name, int isDirectory, void* destDir);
// Walk callback removing each non-directory entry. 1.
int deleteFile(const char* dir, const char* name, int isDirectory, void* context = nullptr);

// 0 when some line holds something other than white space before its first
// "#"; 1 otherwise, also when the file cannot be read.
[[nodiscard]] int isFileEmpty(const char* path);
// Replaces the first occurrence of oldText in each kDovCopyChunk piece of the
// file by newText, through a copy named like path with its last three
// characters replaced by "new". 0; 1 stat; 2 open; 3 create; 4 read;
// 5 or 6 write; 8 remove; 9 rename.
[[nodiscard]] int stringReplaceInFile(const char* path, const char* oldText, const char* newText);

// The text after the last '/' of path; null when it has none.
const char* getFileName(const char* path);

// ---- Operating-system helpers ------------------------------------------------

// A pseudo-random number 0 .. n-1 from the C library's generator (0 for n 0).
unsigned int dov_rand(unsigned int n);
std::size_t dov_get_page_size();
std::size_t dov_page_off(std::size_t a);
// a when aligned; down 1 rounds down to a page, anything else rounds up.
std::size_t dov_page_align(std::size_t a, int down);
// The file's size; 0 when it cannot be examined.
int64_t dov_get_file_size(const char* path);

struct DovMmapHandle {
    void* address;
    std::size_t length;
    int descriptor;
};
// Maps length bytes of path from offset, shared, read-only or read/write;
// the file is created (mode 0640) when missing. With align 1 the offset is
// rounded down to a page and the length up so the asked range is covered.
// The mapped address (the handle is filled), or MAP_FAILED.
[[nodiscard]] void* dov_file_mmap(const char* path, int64_t offset, std::size_t length, int align,
                                  int writable, DovMmapHandle** handle);
// Unmaps, closes and frees *handle (set to null). 0, or -1.
int dov_file_munmap(DovMmapHandle** handle);

// Removes a directory and everything below it; symbolic links are removed,
// never followed. 0, or 1.
[[nodiscard]] int dov_rmdir(const char* path);
// Creates a directory with mode 0700 and its missing parents. 0, also when
// the directory exists; 1 on failure, for an existing non-directory and for
// a path of kDovPathSize characters or more.
[[nodiscard]] int dov_mkdir(const char* path);
// Appends dir + "/" + name of every regular file directly in dir whose full
// path ends with suffix to list (records of list->elementSize bytes). The
// number appended; 0 when dir cannot be opened; -1 on other failures.
[[nodiscard]] int getFiles(List* list, const char* dir, const char* suffix);
