// Password stash files over any bytes, read by the agent's reader and by the
// toolkit's: both accept exactly the files of a whole masked block and agree
// on the password, each within its own bound.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "qorvex/kdb.h"
#include "qorvex/qorvex.h"
#include "security/stash_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the size of the agent's password buffer (1 to 192).
    const size_t bufferSize = data[0] % 192 + 1;
    wex::fuzz::MemFile input(data + 1, size - 1);
    const size_t fileSize = size - 1;

    std::vector<char> password(bufferSize + 1, '\x7f');
    const int agent = readStashFile(input.path().c_str(), password.data(), bufferSize);
    FUZZ_CHECK(password[bufferSize] == '\x7f');  // nothing written past the buffer
    FUZZ_CHECK(std::memchr(password.data(), '\0', bufferSize) != nullptr);

    std::string toolkitPassword = "unchanged";
    const int toolkit = qorvex::kdb::readStash(input.path(), toolkitPassword);

    const bool whole = fileSize >= QOR_STASH_FILE_SIZE;
    FUZZ_CHECK(agent == (whole ? 0 : -1));
    FUZZ_CHECK(toolkit == (whole ? QORKM_OK : QORKM_ERR_DATABASE_READ));
    if (!whole) {
        FUZZ_CHECK(password[0] == '\0' && toolkitPassword == "unchanged");
        return 0;
    }
    // The password runs to the first unmasked zero of the block, bounded by
    // the agent's buffer and by the toolkit's limit.
    size_t zero = 0;
    while (zero < QOR_STASH_FILE_SIZE && (data[1 + zero] ^ QOR_STASH_MASK) != 0) ++zero;
    const size_t agentLength = std::strlen(password.data());
    FUZZ_CHECK(agentLength == std::min(zero, bufferSize - 1));
    FUZZ_CHECK(toolkitPassword.size() == std::min<size_t>(zero, QORKM_STASH_PASSWORD_MAX));
    const size_t common = std::min(agentLength, toolkitPassword.size());
    FUZZ_CHECK(std::memcmp(password.data(), toolkitPassword.data(), common) == 0);
    for (size_t i = 0; i < toolkitPassword.size(); ++i)
        FUZZ_CHECK(static_cast<uint8_t>(toolkitPassword[i]) == (data[1 + i] ^ QOR_STASH_MASK));
    return 0;
}
