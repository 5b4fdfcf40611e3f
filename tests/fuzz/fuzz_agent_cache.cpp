// agent.properties as any bytes: the load with its repairs always ends with
// every value readable inside its field, a file of 55 entries, and values
// that survive being written and loaded again.
#include <cstring>
#include <string>
#include <vector>

#include "agent/state/prop_agent.h"
#include "agent/state/prop_utils.h"
#include "common/prop_file.h"
#include "fuzz_cache_support.h"

namespace {

using namespace wex::agent;

std::string cachePath;

std::string fileText() {
    return wex::fuzz::fileBytes(cachePath);
}

std::vector<std::int64_t> intValues() {
    std::vector<std::int64_t> values;
    for (int id = kAgentFirstValue; id <= kAgentLastIntValue; ++id) {
        std::int64_t value = 0;
        FUZZ_CHECK(getAgentCacheIntValue(id, &value) == 0);
        values.push_back(value);
    }
    return values;
}

void checkTexts() {
    for (int id = kAgentFirstTextValue; id <= kAgentLastValue; ++id) {
        char text[kAgentTextValueSize + 1];
        std::memset(text, 0x7f, sizeof text);
        FUZZ_CHECK(getAgentCacheCharValue(id, text, kAgentTextValueSize) == 0);
        FUZZ_CHECK(text[kAgentTextValueSize] == 0x7f);  // nothing past the field
        FUZZ_CHECK(std::memchr(text, '\0', kAgentTextValueSize) != nullptr);
        const std::size_t n = std::strlen(text);
        if (id == AGENT_SERVER_GUID) {
            FUZZ_CHECK(std::strpbrk(text, "\r\n") == nullptr);
            FUZZ_CHECK(n == 0 || (text[0] != '"' && text[n - 1] != '"'));
        } else {
            FUZZ_CHECK(isValidChecksum(text) == 1);
        }
    }
}

void checkFileHoldsEveryValue() {
    PropList* list = nullptr;
    FUZZ_CHECK(createPropList(cachePath.c_str(), &list) == 0);
    FUZZ_CHECK(entries(list) == kAgentValueCount);
    deletePropList(list);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    cachePath = wex::fuzz::useScratchCacheDir(kAgentPropertiesFile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)wex::fuzz::writeScratch(kAgentPropertiesFile, data, size);
    FUZZ_CHECK(initAgentCache() == 0);
    const std::vector<std::int64_t> loaded = intValues();
    checkTexts();
    checkFileHoldsEveryValue();

    // Written and loaded again: the numbers stay, and after one more round
    // the file no longer changes.
    FUZZ_CHECK(writeAllToAgentCache() == 0);
    std::string previous = fileText();
    for (int round = 0; round < 2; ++round) {
        FUZZ_CHECK(closeAgentCache() == 0);
        FUZZ_CHECK(initAgentCache() == 0);
        FUZZ_CHECK(intValues() == loaded);
        checkTexts();
        FUZZ_CHECK(writeAllToAgentCache() == 0);
        const std::string written = fileText();
        if (round == 1) FUZZ_CHECK(written == previous);
        previous = written;
    }
    FUZZ_CHECK(closeAgentCache() == 0);
    return 0;
}
