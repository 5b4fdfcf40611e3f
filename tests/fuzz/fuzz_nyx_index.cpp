// The installed-file index: loading, and a sorted save read back as the same set.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "nyxinst/file_index.h"
#include "nyxinst/nyx_ini.h"

// Loads the input into a set, saves that set to a scratch file and loads it back for comparison.
// The same scratch file is then passed to apply_fix_to_nyx_files, so the comparison has to come
// first.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace wex::nyxinst;
    const wex::fuzz::MemFile input(data, size);
    IndexSet set;
    FUZZ_CHECK(load_indexed_files(input.path(), set));
    for (const std::string& entry : set)
        FUZZ_CHECK(!entry.empty() && entry[0] != '#' && entry.find('\n') == std::string::npos);

    const std::string path = wex::fuzz::scratchDir() + "/NYX_files";
    FUZZ_CHECK(save_indexed_files(path, set) == 0);
    IndexSet back;
    FUZZ_CHECK(load_indexed_files(path, back));
    FUZZ_CHECK(back == set);

    NyxIni ini;
    ini.homeDirectory = "/opt/n";
    FUZZ_CHECK(apply_fix_to_nyx_files(ini, path) == 0);
    IndexSet fixed;
    FUZZ_CHECK(load_indexed_files(path, fixed));
    // The fix may add entries but not shrink the set; the sizes can be equal when the log path was
    // already listed.
    FUZZ_CHECK(fixed.size() >= set.size() && fixed.count("/opt/n/nyx.log") == 1);
    return 0;
}
