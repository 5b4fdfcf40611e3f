// The installed-file index NYX_files: every file the installer put into an
// installation, so that a removal deletes exactly those.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <set>
#include <string>

namespace wex::nyxinst {

class Installer;
class ZipFile;
struct NyxIni;

using IndexSet = std::set<std::string>;

// The index's first line, its line end included.
std::string indexHeaderLine();

// Extracts the package directory subdir into <homeDir>/<subdir>; the status of extractFiles.
[[nodiscard]] int extractFromZRK(Installer& installer, const ZipFile& zip,
                                 const std::string& homeDir, const std::string& subdir, mode_t mode,
                                 std::FILE* indexFile);
// Adds the index's paths (not empty lines, not '#' lines). False when an
// index is there but cannot be read (what was read is added); a missing one
// adds nothing and is no failure.
bool load_indexed_files(const std::string& path, IndexSet& set);
// Replaces the index whole with the header and the set in order; 0, 2 when
// it cannot be written, else the write status (the old index then stays).
// With a journal its temporary file is journaled (see replaceFile).
int save_indexed_files(const std::string& path, const IndexSet& set, Installer* journal = nullptr);
// Adds the files the scanner tools create at run time in the record's home.
void fix_indexed_files(const NyxIni& ini, IndexSet& set);
// Completes the index file with the run-time files: 0, the status of the
// save, or FM_CANNOT_OPEN_READ when it cannot be read (it is then left
// alone: rewriting it would lose the paths of the installed files).
int apply_fix_to_nyx_files(const NyxIni& ini, const std::string& path,
                           Installer* journal = nullptr);

}  // namespace wex::nyxinst
