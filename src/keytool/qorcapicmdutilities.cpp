// Static helpers of the key tool.
#include "keytool/qorcapicmdutilities.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <array>
#include <cstring>
#include <vector>

#include "keytool/qorcapicmd_constants.h"
#include "keytool/qorcapicmd_errors.h"
#include "keytool/qorcapicmdexception.h"
#include "wex/system_root.h"
#include "wex/unique_fd.h"

namespace wex::keytool {
namespace {

// Gathers the helpers that the tokenizer, the commands and the error report share: recognising
// option words, reading files, asking for passwords, naming error codes and clearing memory. The
// two word tables decide how the command line is read and what gets masked, so a new option
// belongs in the first, and one that takes a password in both. The functions keep no state between
// calls.
constexpr std::array<const char*, 41> kOptionWords = {
    QORCAPICMD_TAG_DB,           QORCAPICMD_TAG_PASSWORD,        QORCAPICMD_TAG_TYPE,
    QORCAPICMD_TAG_EXPIRE,       QORCAPICMD_TAG_STASHED,         QORCAPICMD_TAG_STASH,
    QORCAPICMD_TAG_CRYPTO,       QORCAPICMD_TAG_TOKENLABEL,      QORCAPICMD_TAG_NEW_PASSWORD,
    QORCAPICMD_TAG_LABEL,        QORCAPICMD_TAG_FILE,            QORCAPICMD_TAG_FORMAT,
    QORCAPICMD_TAG_TRUST,        QORCAPICMD_TAG_SHOWOID,         QORCAPICMD_TAG_DN,
    QORCAPICMD_TAG_SIZE,         QORCAPICMD_TAG_LENGTH,          QORCAPICMD_TAG_X509VERSION,
    QORCAPICMD_TAG_DEFAULT_CERT, QORCAPICMD_TAG_TARGET,          QORCAPICMD_TAG_TARGET_PW,
    QORCAPICMD_TAG_TARGET_TYPE,  QORCAPICMD_TAG_ENCRYPTION,      QORCAPICMD_TAG_NEW_LABEL,
    QORCAPICMD_TAG_SECONDARYDB,  QORCAPICMD_TAG_SECONDARYDBPW,   QORCAPICMD_TAG_PFX,
    QORCAPICMD_TAG_STRONG,       QORCAPICMD_TAG_FIPS,            QORCAPICMD_TAG_EXPIRY,
    QORCAPICMD_TAG_CONTINUE_ON_ERROR, QORCAPICMD_TAG_LOG_FILE,   QORCAPICMD_TAG_NEW_DB_NAME,
    QORCAPICMD_TAG_PRESERVE,     QORCAPICMD_TAG_SIG_ALG,         QORCAPICMD_TAG_SER_NUM,
    QORCAPICMD_TAG_CA,           QORCAPICMD_TAG_SAN_EMAIL_ADDR,  QORCAPICMD_TAG_SAN_IP_ADDR,
    QORCAPICMD_TAG_SAN_DNS_NAME, QORCAPICMD_TAG_T61_LATIN};

constexpr std::array<const char*, 4> kSensitiveWords = {
    QORCAPICMD_TAG_PASSWORD, QORCAPICMD_TAG_NEW_PASSWORD, QORCAPICMD_TAG_TARGET_PW,
    QORCAPICMD_TAG_SECONDARYDBPW};

}  // namespace

// Compares exactly, without folding case, so the caller must pass a lowered word, as tokenize()
// does with its keys.
bool QorCapiCmdUtilities::isSensitiveData(std::string_view word) {
    return std::any_of(kSensitiveWords.begin(), kSensitiveWords.end(),
                       [&](const char* w) { return word == w; });
}

bool QorCapiCmdUtilities::isOptionWord(std::string_view word) {
    // Only the typed word is lowered, not the table, so an entry can match only if it is written
    // in lower case.
    const std::string lower = strlower(word);
    return std::any_of(kOptionWords.begin(), kOptionWords.end(),
                       [&](const char* w) { return lower == w; });
}

QorBuffer QorCapiCmdUtilities::readBinaryFile(const std::string& path) {
    const wex::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) QORCAPICMD_THROW(QORCAPICMD_ERROR_FILE_OPEN, 0, "");
    // To the end, not to the size the file's status gives: a pipe has none.
    std::vector<unsigned char> bytes;
    std::array<unsigned char, 8192> chunk{};
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
        // A signal that arrives before any data is no error; the read is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) QORCAPICMD_THROW(QORCAPICMD_ERROR_FILE_OPEN, 0, "");
        if (n == 0) break;
        // Tested before the bytes are added, so the collected size never passes 2147483647 and
        // fits a signed 32-bit length. A file of exactly that size is still accepted.
        if (bytes.size() + static_cast<std::size_t>(n) > INT32_MAX)
            QORCAPICMD_THROW(QORCAPICMD_ERROR_FILE_OPEN, 0, "");
        bytes.insert(bytes.end(), chunk.data(), chunk.data() + n);
    }
    QorBuffer out(bytes.data(), bytes.size());
    wipe(bytes.data(), bytes.size());
    return out;
}

// Returns -1 when the status cannot be read, which keeps a failure apart from 0, the size of an
// empty file.
int64_t QorCapiCmdUtilities::getfilesize(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

std::string QorCapiCmdUtilities::strlower(std::string_view text) {
    std::string out(text);
    // Only the ASCII letters A to Z change, whatever the locale, so the bytes of UTF-8 characters
    // pass through untouched.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string QorCapiCmdUtilities::getErrorMsg(int32_t code) {
    return "Error: " + std::to_string(code) +
           "\n\nPlease refer to the QorCapiCmd User's Guide\nfor the meaning of the error.\n";
}

void QorCapiCmdUtilities::promptForPassword(const char* prompt, QorBuffer& out) {
    // Set before the password is stored, so the buffer is already marked when it receives it.
    out.setSensitiveData();
    char* typed = QORKM_GetPassword(prompt);
    // No input gives an empty buffer, so the caller cannot tell it from an empty password.
    if (typed == nullptr) {
        out.assign("", 0);
        return;
    }
    const std::size_t length = std::strlen(typed);
    out.assign(typed, length);
    // Must come before the release, while the memory still belongs to this function. The extra
    // byte is the terminator.
    wipe(typed, length + 1);
    QORKM_Free(typed);
}

std::string QorCapiCmdUtilities::gettmpdir() {
    return wex::systemPath("/tmp/");
}

std::string QorCapiCmdUtilities::getErrorString(int32_t code) {
    if (code == 0) return "QORKM_OK";
    // This table is indexed by the code itself: code 1 reads entry 1, and entry 0 is not reached
    // because 0 was answered above. The count is an inclusive bound, so the table needs one entry
    // more than it.
    if (code >= 1 && code <= qorKmErrCodeCount) return qorKmErrCodeName[code];
    // The tool's own codes start at an offset: the first code plus 3 reads entry 3. A code outside
    // both ranges is returned as its number.
    if (code >= QORCAPICMD_ERROR_FIRST && code <= QORCAPICMD_ERROR_LAST)
        return qorCapiErrCodeName[code - QORCAPICMD_ERROR_FIRST];
    return QorUtility::numToString(code).str();
}

void QorCapiCmdUtilities::wipe(void* data, std::size_t size) {
    // explicit_bzero is used because a plain memset before a release may be optimised away.
    if (data != nullptr) ::explicit_bzero(data, size);
}

}  // namespace wex::keytool
