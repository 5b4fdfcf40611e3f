// Shared set-up of the state-cache fuzz targets: the cache directory in the
// scratch space and the cache file's bytes.
#pragma once

#include <cstdio>
#include <string>

#include "common/base_dir.h"
#include "common/text_utils.h"
#include "fuzz_support.h"
#include "wex/unique_file.h"

namespace wex::fuzz {

// Points the cache directory at the scratch directory; the cache file's path.
inline std::string useScratchCacheDir(const char* fileName) {
    const std::string dir = scratchDir();
    FUZZ_CHECK(dir.size() < kBaseDirPathSize);
    (void)copyBounded(cacheDir, kBaseDirPathSize, dir);
    return dir + "/" + fileName;
}

inline std::string fileBytes(const std::string& path) {
    const wex::UniqueFile f(std::fopen(path.c_str(), "rb"));
    FUZZ_CHECK(f.valid());
    std::string text;
    char block[4096];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, f.get())) > 0;)
        text.append(block, n);
    return text;
}

}  // namespace wex::fuzz
