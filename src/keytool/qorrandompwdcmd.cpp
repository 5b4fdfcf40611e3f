// -random -create: printable characters from the library's generator; with
// -strong, drawn again until the library finds the password strong.
#include "keytool/qorrandompwdcmd.h"

#include <iostream>
#include <vector>

#include "keytool/qorcapicmd_constants.h"
#include "keytool/qorcapicmdexception.h"
#include "keytool/qorcapicmdutilities.h"

namespace wex::keytool {

// Generates a random password of the requested length and prints it with a line feed. parseLength
// reads the leading digits: "12x" gives 12, while null, "-5" and "abc" give 0, which execute
// refuses. With the strong option further length limits apply, and new passwords are drawn until
// the library accepts one or the attempts run out.
uint32_t QorRandomPwdCmd::parseLength(const char* text) {
    uint32_t n = 0;
    for (const char* p = text; p != nullptr && *p >= '0' && *p <= '9'; ++p) {
        n = n * 10 + static_cast<uint32_t>(*p - '0');
        // Past every limit already; stop before the number can overflow.
        if (n > kMaxLength) return kMaxLength + 1;
    }
    return n;
}

void QorRandomPwdCmd::execute(QorCapiTokenizer& tokenizer) {
    if (!tokenizer.isPresent(QORCAPICMD_TAG_LENGTH))
        QORCAPICMD_THROW(QORCAPICMD_ERROR_MISSING_TAG, QORCAPICMD_HELP_RANDOM_CREATE,
                         QORCAPICMD_TAG_LENGTH);
    const uint32_t n = parseLength(tokenizer.getParam(QORCAPICMD_TAG_LENGTH, nullptr));
    if (n < 1) QORCAPICMD_THROW(QORCAPICMD_ERROR_LENGTH_LESS_THEN_ZERO, 0, "");
    const bool strong = tokenizer.isPresent(QORCAPICMD_TAG_STRONG);
    if (strong && n < kStrongMin) QORCAPICMD_THROW(QORCAPICMD_ERROR_LENGTH_PWD_FAILED, 0, "");
    if ((strong && n > kStrongMax) || n > kMaxLength)
        QORCAPICMD_THROW(QORCAPICMD_ERROR_LENGTH_EXCEEDS_MAX, 0, "");

    // The extra byte is the terminating zero, needed because the strength check gets the buffer as
    // a C string.
    std::vector<char> password(n + 1, '\0');
    // Wiped however the command ends.
    struct Wipe {
        // A reference, so the real buffer is wiped. Declared after password, the guard is
        // destroyed while the vector still exists.
        std::vector<char>& bytes;
        ~Wipe() { QorCapiCmdUtilities::wipe(bytes.data(), bytes.size()); }
    } wipe{password};
    for (int attempt = 0;; ++attempt) {
        // Tested before the draw, so there are at most kStrongAttempts draws; without the strong
        // option the first one ends the loop.
        if (strong && attempt == kStrongAttempts)
            QORCAPICMD_THROW(QORCAPICMD_ERR_PASSWORD_STRENGTH_FAILED, 0, "");
        if (const int rc = QORKM_GenerateRandomData(n, password.data()); rc != QORKM_OK)
            QORCAPICMD_THROW(rc, 0, "");
        if (!strong || QORKM_CheckPasswordStrength(password.data()) == QORKM_OK) break;
    }
    std::cout.write(password.data(), static_cast<std::streamsize>(n));
    std::cout << "\n";
}

}  // namespace wex::keytool
