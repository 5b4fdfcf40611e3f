// The installed-file index: extraction of package directories into it, and
// its load, save and completion with the tools' run-time files.
#include "nyxinst/file_index.h"

#include <array>
#include <cerrno>

#include "line_reader.h"
#include "nyxinst/file_ops.h"
#include "nyxinst/nyx_ini.h"
#include "nyxinst/replace_file.h"
#include "nyxinst/settings.h"
#include "nyxinst/zip_file.h"

namespace wex::nyxinst {

namespace {

// Below the home directory.
constexpr std::array<const char*, 9> kRunTimeFiles = {
    "bin/libnyx.so",  "bin/probeuse",          "bin/probeuse.so", "bin/probenet", "bin/probenet.so",
    "config/Nyx.tmp", "config/SingleUserMode", "nyx.log",         "nyx.log.bak",
};

}  // namespace

// Begins with '#', so load_indexed_files skips it and a rewritten index holds one header, not one
// more per save.
std::string indexHeaderLine() {
    return std::string("# File created by NYX: ") + kVersionText + "\n";
}

int extractFromZRK(Installer& installer, const ZipFile& zip, const std::string& homeDir,
                   const std::string& subdir, mode_t mode, std::FILE* indexFile) {
    // The trailing slash keeps the prefix to whole names: with subdir "bin", entries under "bin2/"
    // do not match.
    return extractFiles(installer, zip, settings().zrkFileRoot + subdir + "/",
                        makeFileName(homeDir, subdir), mode, {}, indexFile);
}

bool load_indexed_files(const std::string& path, IndexSet& set) {
    const LineRead read = forEachLine(path, [&set](std::string_view text) {
        if (!text.empty() && text[0] != '#') set.emplace(text);
        return true;
    });
    // A missing file counts as an empty index. errno is read right after forEachLine, before
    // another call can change it.
    return read == LineRead::Done || (read == LineRead::CannotOpen && errno == ENOENT);
}

int save_indexed_files(const std::string& path, const IndexSet& set, Installer* journal) {
    std::string text = indexHeaderLine();
    for (const std::string& entry : set) {
        text += entry;
        text += '\n';
    }
    // The whole text is built first, so the file is replaced in one call and not line by line.
    return replaceFile(path, text, 0666, journal);
}

void fix_indexed_files(const NyxIni& ini, IndexSet& set) {
    // The names are added whether or not the files exist yet.
    for (const char* file : kRunTimeFiles) set.insert(makeFileName(ini.homeDirectory, file));
}

int apply_fix_to_nyx_files(const NyxIni& ini, const std::string& path, Installer* journal) {
    IndexSet set;
    // Stops before the save: otherwise an index that could not be read would be overwritten with
    // little more than the run-time names.
    if (!load_indexed_files(path, set)) return FM_CANNOT_OPEN_READ;
    fix_indexed_files(ini, set);
    return save_indexed_files(path, set, journal);
}

}  // namespace wex::nyxinst
