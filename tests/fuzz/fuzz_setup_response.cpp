// The setup program's response file: setParametersNew over the input as the
// named response file. Success only with a block of terminated, valid fields.
#include <cstring>
#include <string>

#include "common/prop_file.h"
#include "fuzz_support.h"
#include "wexsetup/inst_params.h"

namespace {

using namespace wex::setup;

// The search stops at the field's size, so a field with no zero byte gives false instead of being
// read past its end. Each argument must be an array of at least kInstTextSize bytes.
bool terminated(const char* field) {
    return std::memchr(field, '\0', kInstTextSize) != nullptr;
}

// The cast keeps bytes from 0x80 up, such as UTF-8 text, from comparing as negative where char is
// signed. Tab and newline count as control characters.
bool hasControl(const char* text) {
    for (const char* p = text; *p != '\0'; ++p)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f) return true;
    return false;
}

bool yesNo(const char* text) {
    return std::strcmp(text, "y") == 0 || std::strcmp(text, "n") == 0;
}

// Zero passes as well as 65535; -1 and 65536 do not.
bool port(int32_t value) {
    return value >= 0 && value <= 65535;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string install = wex::fuzz::scratchDir() + "/inst";
    static const std::string data_dir = wex::fuzz::scratchDir() + "/data";
    const std::string path = wex::fuzz::writeScratch("response.txt", data, size);
    const int rc = setParametersNew(install.c_str(), data_dir.c_str(), path.c_str());
    // The named file exists even for an empty input, so SET_PARAMS_DEFAULTS is not accepted here.
    FUZZ_CHECK(rc == SET_PARAMS_FROM_FILE || rc == SET_PARAMS_FAILED);
    if (rc != SET_PARAMS_FROM_FILE) return 0;
    const InstallParameters& p = inst_params;
    // This has to come before the checks below, which read the same fields as C strings.
    for (const char* text :
         {p.defaultFilesDir, p.scanGroup, p.server, p.uri, p.organization, p.useProxy, p.proxyName,
          p.fipsEnabled, p.installDir, p.dataDir, p.agentTempDir, p.dsd, p.nyxDestinationDir})
        FUZZ_CHECK(terminated(text));
    for (int slot = 0; slot < kFileSlotCount; ++slot) FUZZ_CHECK(terminated(inst_srcfiles[slot]));
    // Decoded texts never carry a control character into the configuration file.
    FUZZ_CHECK(!hasControl(p.server) && !hasControl(p.organization));
    FUZZ_CHECK(isValidScanGroup(p.scanGroup) == 1);
    FUZZ_CHECK(port(p.port) && port(p.securePort) && port(p.clientAuthSecurePort) &&
               port(p.proxyPort));
    FUZZ_CHECK(p.securityLevel >= 0 && p.securityLevel <= 2);
    FUZZ_CHECK(yesNo(p.useProxy) && yesNo(p.fipsEnabled) && yesNo(p.dsd));
    FUZZ_CHECK(p.nyxPrivateInstance == 0 || p.nyxPrivateInstance == 1);
    FUZZ_CHECK(p.nyxSingleUserMode == 0 || p.nyxSingleUserMode == 1);
    FUZZ_CHECK(std::strpbrk(p.nyxDestinationDir, " \t") == nullptr);
    const std::size_t n = std::strlen(p.defaultFilesDir);
    // The length is tested first because n - 1 would wrap around for an empty text. The slash
    // matters to the next check, where the file name is appended directly: "/a/" gives
    // "/a/wexagent.ini".
    FUZZ_CHECK(n > 0 && p.defaultFilesDir[n - 1] == '/');
    FUZZ_CHECK(std::string(inst_srcfiles[SLOT_CONF_TEMPLATE]) ==
               std::string(p.defaultFilesDir) + "wexagent.ini");
    FUZZ_CHECK(std::strcmp(inst_srcfiles[SLOT_SERVER_CERT], "none") != 0 &&
               std::strcmp(inst_srcfiles[SLOT_PRIVATE_CERT], "none") != 0);
    // When the first call does not return 0, the second runs on the state the first one left and
    // must return 1.
    FUZZ_CHECK(setFilesToCopy() == 0 || setFilesToCopy() == 1);
    return 0;
}
