// -cert -modify and -cert -sign: an entry's trust, and a certificate issued
// for a request with an entry's private key.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "keytool/qorcapicmd_constants.h"
#include "keytool/qorcapicmdexception.h"
#include "keytool/qorcapicmdutilities.h"
#include "keytool/qorcertcmd.h"

namespace wex::keytool {

// Changes the trust status of a stored certificate, or issues a certificate for a request file
// using a stored entry's private key. Both commands read their required options first, so a
// missing one is reported before any database is opened. The signing command also checks the
// expiry and the target file up front, then confirms that the signer exists, loads the request and
// hands everything to one issuing call that receives the target path. Library failures stored in
// rc by the later calls become exceptions.
void QorCertModifyCmd::execute(QorCapiTokenizer& tokenizer) {
    const std::string label =
        requiredParam(tokenizer, QORCAPICMD_TAG_LABEL, QORCAPICMD_HELP_CERT_MODIFY);
    rc = open_db_cms(tokenizer, handle, nullptr, nullptr, nullptr, false);
    // Renaming is refused here, before the trust status can be changed.
    if (tokenizer.getParam(QORCAPICMD_TAG_NEW_LABEL, nullptr) != nullptr)
        QORCAPICMD_THROW(QORCAPICMD_TOKENIZING_FAILURE, 0, QORCAPICMD_TAG_NEW_LABEL);
    const char* trust = tokenizer.getParam(QORCAPICMD_TAG_TRUST, nullptr);
    // Without a trust option the command ends normally and changes nothing.
    if (trust == nullptr) return;
    const std::string value = trust;
    if (value != "enable" && value != "disable")
        QORCAPICMD_THROW(QORCAPICMD_ERR_UNKNOWN_TRUST_STATUS, 0, value);
    rc = QORKM_SetTrustStatus(handle, label.c_str(), value == "enable" ? 1 : 0);
    if (rc != QORKM_OK) QORCAPICMD_THROW(rc, 0, label);
}

void QorCertSignCmd::execute(QorCapiTokenizer& tokenizer) {
    const std::string file = requiredParam(tokenizer, QORCAPICMD_TAG_FILE, QORCAPICMD_HELP_CERT_SIGN);
    const std::string label =
        requiredParam(tokenizer, QORCAPICMD_TAG_LABEL, QORCAPICMD_HELP_CERT_SIGN);
    const std::string target =
        requiredParam(tokenizer, QORCAPICMD_TAG_TARGET, QORCAPICMD_HELP_CERT_SIGN);
    const std::string expire = tokenizer.getParam(QORCAPICMD_TAG_EXPIRE, QORCAPICMD_DEFAULT_EXPIRE);
    // isdigstr() lets a leading minus through, so the sign still has to be tested after the
    // conversion.
    if (!isdigstr(expire.c_str()))
        QORCAPICMD_THROW(QORCAPICMD_ERROR_INCORRECT_EXPIRY, QORCAPICMD_HELP_CERT_SIGN, expire);
    // strtoll() sets errno on overflow but does not clear it, so an old ERANGE would otherwise
    // turn a valid number into INT32_MAX.
    errno = 0;
    const long long number = std::strtoll(expire.c_str(), nullptr, 10);
    // As certificate create: no certificate lasts 0 days or less.
    if (number == 0)
        QORCAPICMD_THROW(QORCAPICMD_ERROR_INCORRECT_EXPIRY, QORCAPICMD_HELP_CERT_SIGN, expire);
    if (number < 0)
        QORCAPICMD_THROW(QORKM_ERR_EXPIRE_DAYS_TOO_LARGE, QORCAPICMD_HELP_CERT_SIGN, expire);
    // More days than a certificate holds: the library's 129.
    const int32_t days = number > INT32_MAX || errno == ERANGE ? INT32_MAX
                                                               : static_cast<int32_t>(number);
    // The written certificate never replaces a file, the database least.
    if (QORKM_IsFilePresent(target.c_str()) != 0)
        QORCAPICMD_THROW(QORCAPICMD_ERROR_TARGET_EXISTS, 0, target);
    const bool ascii =
        std::strcmp(tokenizer.getParam(QORCAPICMD_TAG_FORMAT, QORCAPICMD_DEFAULT_FORMAT),
                    QORCAPICMD_DEFAULT_FORMAT) == 0;
    rc = open_db(tokenizer, handle, nullptr, nullptr, nullptr, false, true);
    // The record is fetched only to learn whether the label exists; it is freed before rc is
    // tested so that the throw cannot leak it.
    _qorkm_keyrecord* signer = nullptr;
    rc = QORKM_GetKeyItemByLabel(handle, label.c_str(), &signer);
    QORKM_FreeKeyItem(signer);
    if (rc != QORKM_OK) QORCAPICMD_THROW(rc, 0, "");
    const char* serial = tokenizer.getParam(QORCAPICMD_TAG_SER_NUM, nullptr);
    // The copy keeps the text for the issuing call, while the serial pointer still tells an absent
    // option, passed on as null, from a given one.
    const std::string serialText = serial != nullptr ? serial : "";
    const int32_t algorithm = signatureAlgorithm(tokenizer, "");

    QorBuffer request;
    unsigned char* data = nullptr;
    uint32_t length = 0;
    // Base64 text is tried first; a file that does not decode is read again as raw binary.
    if (QORKM_Base64DecodeFileToBuf(file.c_str(), &data, &length) == QORKM_OK) {
        // Frees the decoded buffer even if assign() throws.
        const std::unique_ptr<unsigned char, decltype(&std::free)> owned(data, &std::free);
        request.assign(data, length);
    } else {
        request = QorCapiCmdUtilities::readBinaryFile(file);
    }
    rc = QORKM_IssueCertSig(handle, request.data(), static_cast<uint32_t>(request.length()),
                            label.c_str(), 2, serial != nullptr ? serialText.c_str() : nullptr,
                            days, algorithm, target.c_str(), ascii ? 1 : 0, 0, 0);
    if (rc != QORKM_OK) QORCAPICMD_THROW(rc, 0, label);
}

}  // namespace wex::keytool
