// What the certificate and request commands share: required options, the
// signature algorithm of -sigalg, times and fingerprints as they are shown.
#include <cstring>
#include <ctime>
#include <string>

#include "keytool/qorcapicmd_constants.h"
#include "keytool/qorcapicmdexception.h"
#include "keytool/qorcapicmdsha1fingerprint.h"
#include "keytool/qorcmd.h"

namespace wex::keytool {

// Gives the commands shared helpers for reading options and for showing times and fingerprints.
// The option helpers throw on bad input, so callers can use their results unchecked, whereas the
// display helpers return an empty string on failure and leave a listing able to go on.
// requiredParam() hands back the tokenizer's own pointer, and an option present without a value
// counts as missing.
const char* QorCmd::requiredParam(QorCapiTokenizer& tokenizer, const char* tag, int32_t help) {
    const char* value = tokenizer.getParam(tag, nullptr);
    if (value == nullptr) QORCAPICMD_THROW(QORCAPICMD_ERROR_MISSING_TAG, help, tag);
    return value;
}

// Maps the option's value, or the default name, to the library's identifier. Names match exactly,
// so "SHA256" is refused; md5Message is the text of the error raised for md5 in FIPS mode.
int32_t QorCmd::signatureAlgorithm(QorCapiTokenizer& tokenizer, const char* md5Message) {
    const std::string name = tokenizer.getParam(QORCAPICMD_TAG_SIG_ALG, QORCAPICMD_DEFAULT_SIG_ALG);
    // Tested before the table lookup, which would otherwise accept md5.
    if (name == "md5" && tokenizer.isPresent(QORCAPICMD_TAG_FIPS))
        QORCAPICMD_THROW(QORCAPICMD_ERROR_MD5_NOT_SUPPORTED_IN_FIPS_MODE, 0, md5Message);
    const struct {
        const char* name;
        int32_t id;
    } table[] = {{"md5", QORKM_SIGALG_MD5},       {"sha1", QORKM_SIGALG_SHA1},
                 {"sha224", QORKM_SIGALG_SHA224}, {"sha256", QORKM_SIGALG_SHA256},
                 {"sha384", QORKM_SIGALG_SHA384}, {"sha512", QORKM_SIGALG_SHA512}};
    for (const auto& row : table)
        if (name == row.name) return row.id;
    QORCAPICMD_THROW(QORCAPICMD_ERR_UNKNOWN_SIGNATURE_ALG, 0, name);
}

// Returns an empty string if the time cannot be converted. strftime() also reports text that does
// not fit as length 0, which gives an empty string too.
std::string QorCmd::localTimeText(int64_t when, bool yearLast) {
    const auto t = static_cast<time_t>(when);
    struct tm local {};
    if (qor_localtime(&t, &local) == nullptr) return {};
    char text[128];
    // The listing puts the year last, the details after the month.
    const std::size_t n = yearLast ? std::strftime(text, sizeof text, "%A, %d %B %X %p %Y", &local)
                                   : std::strftime(text, sizeof text, "%A, %d %B %Y %X %p", &local);
    return std::string(text, n);
}

// Writes the digest of the DER bytes as upper-case hex pairs joined by colons: bytes 0xA3 0x0F
// become "A3:0F".
std::string QorCmd::fingerPrintText(const unsigned char* der, std::size_t length) {
    QorBuffer digest;
    try {
        // A false result and an exception are treated alike, so callers have one failure case, the
        // empty string.
        if (!QorCapiCmdSha1FingerPrint::getFingerPrint(digest, QorBuffer(der, length))) return {};
    } catch (const QorException&) {
        return {};
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < digest.length(); ++i) {
        if (i != 0) out += ':';
        out += kDigits[digest.data()[i] >> 4];
        out += kDigits[digest.data()[i] & 0xF];
    }
    return out;
}

}  // namespace wex::keytool
