// cmds.properties as any bytes: the load with its repairs always ends with
// every value readable, a file of 146 entries, and values that survive being
// written and loaded again unchanged.
#include <cstring>
#include <string>
#include <vector>

#include "agent/state/prop_cmds.h"
#include "common/prop_file.h"
#include "fuzz_cache_support.h"

namespace {

using namespace wex::agent;

// Set once in LLVMFuzzerInitialize, before the first input, and the same for every run after it.
std::string cachePath;

std::string fileText() {
    return wex::fuzz::fileBytes(cachePath);
}

// Reads through the cache, so it is called only between initCmdsCache and closeCmdsCache. The
// fixed order, general ids first and then each command's parameters, lets two snapshots be
// compared with ==.
std::vector<std::int64_t> values() {
    std::vector<std::int64_t> all;
    for (int id = kCmdsFirstGeneral; id <= kCmdsLastGeneral; ++id) {
        std::int64_t value = 0;
        FUZZ_CHECK(getCmdsCacheGeneralIntValue(id, &value) == 0);
        all.push_back(value);
    }
    for (int cacheId = kCmdsFirstCommand; cacheId <= kCmdsLastCommand; ++cacheId) {
        for (int parameter = 1; parameter <= kCmdsParameterCount; ++parameter) {
            std::int64_t value = 0;
            FUZZ_CHECK(getCmdsCacheCommandIntValue(cacheId, parameter, &value) == 0);
            all.push_back(value);
        }
    }
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    cachePath = wex::fuzz::useScratchCacheDir(kCmdsPropertiesFile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)wex::fuzz::writeScratch(kCmdsPropertiesFile, data, size);
    FUZZ_CHECK(initCmdsCache() == 0);
    const std::vector<std::int64_t> loaded = values();
    // Parsed from disk apart from the cache and before any explicit write, so the load itself must
    // have left a complete file, even for empty input.
    PropList* list = nullptr;
    FUZZ_CHECK(createPropList(cachePath.c_str(), &list) == 0);
    FUZZ_CHECK(entries(list) == kCmdsValueCount);
    deletePropList(list);

    FUZZ_CHECK(writeAllToCmdsCache() == 0);
    // The baseline is the text after a write, not the fuzzer's input, which repairs may have
    // changed.
    const std::string written = fileText();
    FUZZ_CHECK(closeCmdsCache() == 0);
    FUZZ_CHECK(initCmdsCache() == 0);
    FUZZ_CHECK(values() == loaded);
    FUZZ_CHECK(writeAllToCmdsCache() == 0);
    // Comparing text also catches a change in order or formatting that equal values would hide.
    FUZZ_CHECK(fileText() == written);
    FUZZ_CHECK(closeCmdsCache() == 0);
    return 0;
}
