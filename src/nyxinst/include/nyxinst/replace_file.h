// Whole-file replacement for every file the installer rewrites.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "wex/replace_file.h"

namespace wex::nyxinst {

class Installer;

// Replaces the file at path with content through a temporary file beside it,
// renamed over it, so a crash leaves the old or the new file. A plain file
// keeps its owner and mode; a new one (or one that was a link, which is
// replaced, not followed) gets createMode less the file-creation mask.
// 0; FM_CANNOT_OPEN_WRITE when the temporary file cannot be made; else the
// write status of the failure (errnoToStatus). On failure the old file stays.
// With a journal the temporary file has a fixed name (temporaryName), and
// its creation is journaled first, so a run killed before the rename leaves
// nothing its recovery does not remove.
[[nodiscard]] int replaceFile(const std::string& path, std::string_view content, mode_t createMode,
                              Installer* journal = nullptr);

// The fixed name beside path under which a new version of it is written.
std::string temporaryName(const std::string& path);

// The process's file-creation mask, the tree's one reading of it.
using wex::currentUmask;

// Sets the process file-creation mask for one scope.
class UmaskScope {
 public:
    explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskScope() { ::umask(old_); }
    UmaskScope(const UmaskScope&) = delete;
    UmaskScope& operator=(const UmaskScope&) = delete;

 private:
    mode_t old_;
};

}  // namespace wex::nyxinst
