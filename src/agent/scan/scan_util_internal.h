// Pieces of the scanner integration shared with its tests and fuzz targets.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace wex::agent::detail {

// What the registry names: the first home and version lines.
struct NyxRegistry {
    bool homeFound = false;
    std::string home;  // the home directory itself, without "/bin"
    bool versionFound = false;
    std::string version;  // at most 63 characters
};

// Reads registry lines until both keys were found or the file ends.
NyxRegistry parseNyxRegistry(std::FILE* file);

// Whether runs of the scan type write an output file.
bool scanHasOutput(int type);

// The steps of runNyxtask after a successful tool run: change detection of
// the hardware scan, then staging of the output in uploadDir under the time
// stamp; a runNyxtask result.
int stageNyxOutput(int type, int force, std::int64_t stamp);

// The longest run of a tool, in seconds; tests shorten it.
int nyxRunLimit();
void setNyxRunLimit(int seconds);

}  // namespace wex::agent::detail
