// The logging properties reader over any file, twice: into a property list
// (CxPropListRead, whole keys) and into the log manager (keys split at their
// last '.' into configuration and property). The two must agree: the same
// grammar errors, and on success the same pairs.
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "fuzz_support.h"
#include "lumlog/cx_text.h"
#include "lumlog/lum_logmanager.h"
#include "lumlog/lum_properties.h"
#include "lumlog/zel.h"

namespace {

struct TextFree {
    void operator()(char* text) const { ZelMemoryFree(text); }
};
using Text = std::unique_ptr<char, TextFree>;

// The configuration and property a key names, or false when it names none.
bool split(const std::string& key, std::string& cfg, std::string& prop) {
    const std::size_t dot = key.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == key.size()) return false;
    cfg = key.substr(0, dot);
    prop = key.substr(dot + 1);
    return true;
}

// The own value of a property of a registered configuration.
bool ownValue(const std::string& cfgName, const std::string& prop, std::string& value) {
    if (lumIntlLogMgrHasCfg(cfgName.c_str()) == 0) return false;
    LumObjCfg* cfg = lumIntlLogMgrGetCfg(cfgName.c_str());
    bool found = false;
    const Text text(cfg != nullptr ? LumGetMapProp(cfg->properties, prop.c_str(), &found) : nullptr);
    LumReleaseObjCfg(cfg);
    if (!found || text == nullptr) return false;
    value = text.get();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const wex::fuzz::MemFile file(data, size);

    CxPropList list{};
    const int listed = CxPropListRead(file.path().c_str(), &list);
    FUZZ_CHECK(listed == 0 || listed == 1);
    FUZZ_CHECK(list.count >= 0 && list.count <= list.capacity);
    std::set<std::string> keys;
    bool allSplit = true;
    for (int i = 0; i < list.count; ++i) {
        FUZZ_CHECK(list.pairs[i].key != nullptr && list.pairs[i].value != nullptr);
        const std::string key = list.pairs[i].key;
        FUZZ_CHECK(!key.empty());
        FUZZ_CHECK(keys.insert(key).second);  // a later line replaced the value
        std::string cfg;
        std::string prop;
        allSplit = allSplit && split(key, cfg, prop);
    }
    // A missing list is refused without reading.
    FUZZ_CHECK(CxPropListRead(file.path().c_str(), nullptr) == 0);

    FUZZ_CHECK(lumInitLogMgr() == 1);
    const int managed = lumDoReadProps(file.path().c_str(), nullptr);
    FUZZ_CHECK(managed == 0 || managed == 1);
    // The grammar does not depend on the target: a file the list refused is
    // refused here too, and one it took is taken when every key splits.
    if (listed == 0) FUZZ_CHECK(managed == 0);
    if (managed == 1) {
        FUZZ_CHECK(listed == 1 && allSplit);
        for (int i = 0; i < list.count; ++i) {
            std::string cfg;
            std::string prop;
            std::string value;
            FUZZ_CHECK(split(list.pairs[i].key, cfg, prop));
            FUZZ_CHECK(ownValue(cfg, prop, value));
            FUZZ_CHECK(value == list.pairs[i].value);
        }
    } else if (listed == 1) {
        // Some key names no configuration (or the root "/").
        bool unusable = !allSplit;
        for (int i = 0; !unusable && i < list.count; ++i) {
            std::string cfg;
            std::string prop;
            split(list.pairs[i].key, cfg, prop);
            unusable = cfg == LUM_ROOT_CFG_NAME;
        }
        FUZZ_CHECK(unusable);
    }
    lumCloseLogMgr();
    CxPropListDiscard(&list);
    return 0;
}
