// The registry nyx.ini: reading, a write and read-back round trip, version
// texts and build dates, and the exploiter list operations.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "nyxinst/file_ops.h"
#include "nyxinst/installer.h"
#include "nyxinst/nyx_ini.h"
#include "nyxinst/nyx_version.h"

namespace {

using namespace wex::nyxinst;

// The arguments are not interchangeable: a is the record that was saved and b the one read back,
// since only a's fifth version field is cleared before comparing.
bool sameRecord(const NyxIni& a, const NyxIni& b) {
    NyxVersion av = a.version;
    av.fifth = 0;  // not written
    return av == b.version && a.buildDate == b.buildDate && a.exploiters == b.exploiters &&
           a.homeDirectory == b.homeDirectory && a.configRootDirectory == b.configRootDirectory;
}

void checkVersionText(const std::string& text) {
    // The -1 fields serve as a marker: a refused text must leave all five untouched, which the rc
    // != 0 branch checks.
    NyxVersion version{-1, -1, -1, -1, -1};
    const int rc = parseVersionString(text.c_str(), &version);
    FUZZ_CHECK(rc == 0 || rc == -1);
    // A null output is allowed and must give the same return code as a real one.
    FUZZ_CHECK(parseVersionString(text.c_str(), nullptr) == rc);
    if (rc != 0) {
        FUZZ_CHECK(version == (NyxVersion{-1, -1, -1, -1, -1}));
        return;
    }
    // Any accepted version must survive being formatted and parsed again, fifth field included if
    // the comparison covers it.
    NyxVersion back;
    FUZZ_CHECK(parseVersionString(getVersionString(version).c_str(), &back) == 0);
    FUZZ_CHECK(back == version && back.compare(version) == 0);
    const int date = convertBuildDate(text);
    FUZZ_CHECK(date >= 0 && date <= 999999);
}

// Takes the record by value, so the identifiers added and removed here never reach the ini that
// the caller saves afterwards.
void checkExploiters(NyxIni ini, const std::string& id) {
    if (id.find(':') != std::string::npos) return;
    const bool listed = isExploiterInNyxIni(ini, id);
    // Adding returns whether the identifier was there before, hence the lookup first. An empty
    // identifier is exempt from the listed check and must give -1 on removal.
    FUZZ_CHECK(addExploiterToNyxIni(ini, id) == listed);
    FUZZ_CHECK(id.empty() || isExploiterInNyxIni(ini, id));
    const int removed = removeExploiterFromNyxIni(ini, id);
    FUZZ_CHECK(id.empty() ? removed == -1 : removed == 0 || removed == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const wex::fuzz::MemFile input(data, size);
    NyxIni ini;
    const int status = loadNyxIniFromFile(input.path(), &ini);
    FUZZ_CHECK(status == NYXINI_OK || status == NYXINI_KEY_MISSING || status == NYXINI_BAD_VERSION);
    FUZZ_CHECK(loadNyxIniFromFile(input.path(), nullptr) == status);

    const std::string text = wex::fuzz::asText(data, size);
    checkVersionText(text.substr(0, text.find('\0')));
    // With no newline, find gives npos and the minimum falls back to 40, so the identifier is the
    // first line cut to 40 characters.
    checkExploiters(ini, text.substr(0, std::min<std::size_t>(text.find('\n'), 40)));
    // The checks above run even on a partly read record; the round trip needs one that loaded
    // completely.
    if (status != NYXINI_OK) return 0;

    // What was read is written back and reads the same, unless a value would add a line.
    const std::string path = wex::fuzz::scratchDir() + "/nyx.ini";
    Installer installer(false);
    const int saved = saveNyxIniToFile(installer, path, ini);
    // A CR or LF in any of the four joined strings is enough to expect the refusal, and then
    // nothing is read back.
    const bool breaks =
        (ini.buildDate + ini.exploiters + ini.homeDirectory + ini.configRootDirectory)
            .find_first_of("\r\n") != std::string::npos;
    FUZZ_CHECK(saved == (breaks ? FM_CANNOT_WRITE : FM_OK));
    if (saved == FM_OK) {
        NyxIni back;
        FUZZ_CHECK(loadNyxIniFromFile(path, &back) == NYXINI_OK);
        FUZZ_CHECK(sameRecord(ini, back));
    }
    return 0;
}
