// -cert -create: a new key pair with a self-signed certificate.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "keytool/qorcapicmd_constants.h"
#include "keytool/qorcapicmdexception.h"
#include "keytool/qorcapicmdutilities.h"
#include "keytool/qorcertcmd.h"

namespace wex::keytool {
namespace {

// Turns the command's parameters into one library call that makes a key pair and its self-signed
// certificate. Every parameter is read and checked before open_db_cms runs, so a bad value ends
// the command with the database still unopened. The subject stays owned by a unique_ptr with this
// deleter until after the call, which only borrows it, while the encoded extensions move into
// library memory and are handed over at the call. The handle belongs to the base class, whose
// destructor closes it, so a throw after the opening needs no cleanup.
struct DnFree {
    void operator()(_qorkm_dnitem* item) const { QORKM_FreeDNItem(item); }
};

// The number in the text's leading digits; 0 without any.
long leadingNumber(const char* text) {
    long n = 0;
    // Stops once n has reached 100000000, so the result is at most 999999999 and fits even a
    // 32-bit long: "99999999999" ends there after nine digits. Text behind the digits is ignored,
    // so "3x" gives 3, and a leading sign gives 0.
    for (const char* p = text; *p >= '0' && *p <= '9' && n < 100000000; ++p) n = n * 10 + (*p - '0');
    return n;
}

}  // namespace

// Fills name with value under the given choice. A stringKind outside 0 to 5 throws before name is
// touched.
void setGeneralNameValue(QorASNGeneralName& name, const QorBuffer& value, int choice,
                         int stringKind) {
    // Every string kind sets the text's bytes here: IA5 is what the three
    // text alternatives hold.
    if (stringKind < 0 || stringKind > 5)
        throw QorException(__FILE__, __LINE__, QORASN_ERR_UNSUPPORTED_CHOICE, "string kind");
    if (choice == 3) {
        // A directoryName is given as its RFC 2253 text.
        QorASNX500Name directory;
        QorASNUtility::setRFC2253Name(directory, value.c_str());
        // What is stored is the DER of the parsed name, not the text the caller passed.
        name.set(choice, directory.der().data(), directory.der().size());
        return;
    }
    name.set(choice, value.data(), value.length());
}

void QorCertCreateCmd::execute(QorCapiTokenizer& tokenizer) {
    // Without the tag the default is compared with itself, so ascii is true; a different value
    // makes it false.
    const bool ascii = std::strcmp(tokenizer.getParam(QORCAPICMD_TAG_FORMAT,
                                                      QORCAPICMD_DEFAULT_FORMAT),
                                   QORCAPICMD_DEFAULT_FORMAT) == 0;
    const char* fileValue = tokenizer.getParam(QORCAPICMD_TAG_FILE, nullptr);
    // An absent tag and an empty value both give an empty string here; fileValue keeps them apart,
    // and the library gets null only for an absent tag.
    const std::string file = fileValue != nullptr ? fileValue : "";
    const std::string label = trim(requiredParam(tokenizer, QORCAPICMD_TAG_LABEL, QORCAPICMD_HELP_CERT_CREATE));
    const bool makeDefault =
        std::strcmp(tokenizer.getParam(QORCAPICMD_TAG_DEFAULT_CERT,
                                       QORCAPICMD_DEFAULT_DEFAULT_CERT),
                    "yes") == 0;
    const char* versionText =
        tokenizer.getParam(QORCAPICMD_TAG_X509VERSION, QORCAPICMD_DEFAULT_X509VERSION);
    const long version = leadingNumber(versionText);
    if (version < 1 || version > 3)
        QORCAPICMD_THROW(QORCAPICMD_INCORRECT_VERSION_NUMBER, QORCAPICMD_HELP_CERT_CREATE,
                         versionText);
    // No range check is made here; leadingNumber's upper bound keeps the later cast to int32_t
    // lossless, and text without digits passes 0.
    const long keySize =
        leadingNumber(tokenizer.getParam(QORCAPICMD_TAG_SIZE, QORCAPICMD_DEFAULT_SIZE));
    const std::string dnText = requiredParam(tokenizer, QORCAPICMD_TAG_DN, QORCAPICMD_HELP_CERT_CREATE);
    _qorkm_dnitem* rawDn = nullptr;
    if (const int code = getDnDetails(rawDn, dnText.c_str()); code != 0)
        QORCAPICMD_THROW(code, QORCAPICMD_HELP_CERT_CREATE, dnText);
    const std::unique_ptr<_qorkm_dnitem, DnFree> subject(rawDn);

    const char* expireText = tokenizer.getParam(QORCAPICMD_TAG_EXPIRE, QORCAPICMD_DEFAULT_EXPIRE);
    if (!isdigstr(expireText))
        QORCAPICMD_THROW(QORCAPICMD_ERROR_INCORRECT_EXPIRY, QORCAPICMD_HELP_CERT_CREATE,
                         expireText);
    const bool negative = expireText[0] == '-';
    // The sign is skipped so that the digits behind it can be read: "-5" gives 5 and is then
    // refused as negative, while "-0" gives 0 and is refused as an incorrect expiry.
    const long magnitude = leadingNumber(expireText + (negative ? 1 : 0));
    if (magnitude == 0)
        QORCAPICMD_THROW(QORCAPICMD_ERROR_INCORRECT_EXPIRY, QORCAPICMD_HELP_CERT_CREATE,
                         expireText);
    if (negative)
        QORCAPICMD_THROW(QORKM_ERR_EXPIRE_DAYS_TOO_LARGE, QORCAPICMD_HELP_CERT_CREATE,
                         expireText);
    // Too many days for a certificate: the library's 129.
    const int32_t days = magnitude > 10000000 ? INT32_MAX : static_cast<int32_t>(magnitude);

    QorASNx509Extensions extensions;
    if (tokenizer.isPresent(QORCAPICMD_TAG_CA)) {
        const std::string ca =
            QorCapiCmdUtilities::strlower(requiredParam(tokenizer, QORCAPICMD_TAG_CA, QORCAPICMD_HELP_CERT_CREATE));
        if (ca != "true" && ca != "false")
            QORCAPICMD_THROW(QORCAPICMD_INCORRECT_CA_TAG_VALUE, QORCAPICMD_HELP_CERT_CREATE, ca);
        QorASNXBasicConstraints constraints;
        constraints.setCA(ca == "true");
        // Marked critical, unlike the alternative names below. Without the tag no basic
        // constraints are added at all, which differs from giving "false".
        extensions.add(QorASNOID::VALUE_BasicConstraints, true, constraints.encode());
    }
    QorASNGeneralNames names;
    bool san = false;
    if (tokenizer.isPresent(QORCAPICMD_TAG_SAN_EMAIL_ADDR)) {
        QorASNGeneralName name;
        const QorBuffer address(std::string_view(requiredParam(tokenizer, QORCAPICMD_TAG_SAN_EMAIL_ADDR, QORCAPICMD_HELP_CERT_CREATE)));
        setGeneralNameValue(name, address, 1, 0);
        names.add(name);
        san = true;
    } else if (tokenizer.isPresent(QORCAPICMD_TAG_SAN_IP_ADDR)) {
        // Addresses are not put into certificates: refused rather than
        // dropped from a certificate that would then lack them.
        QORCAPICMD_THROW(QORCAPICMD_TOKENIZING_FAILURE, 0, QORCAPICMD_TAG_SAN_IP_ADDR);
    } else if (tokenizer.isPresent(QORCAPICMD_TAG_SAN_DNS_NAME)) {
        const std::string list = requiredParam(tokenizer, QORCAPICMD_TAG_SAN_DNS_NAME, QORCAPICMD_HELP_CERT_CREATE);
        std::size_t start = 0;
        // Empty pieces are skipped: "a,,b" adds a and b. A trailing comma leaves start equal to
        // the size, where substr is still valid and yields an empty piece; the break then ends the
        // loop.
        while (start <= list.size()) {
            const std::size_t end = list.find(',', start);
            const std::string piece =
                list.substr(start, end == std::string::npos ? end : end - start);
            if (!piece.empty()) {
                QorASNGeneralName name;
                setGeneralNameValue(name, QorBuffer(std::string_view(piece)), 2, 0);
                names.add(name);
            }
            if (end == std::string::npos) break;
            start = end + 1;
        }
        san = true;
    }
    if (san) extensions.add(QorASNOID::VALUE_SubjectAlternativeName, false, names.encode());

    const int32_t algorithm = signatureAlgorithm(tokenizer, "md5");

    unsigned char* der = nullptr;
    uint32_t derLength = 0;
    const std::vector<unsigned char> encoded = extensions.encode();
    // An empty DER sequence is two bytes, a tag and a zero length. In that case der stays null and
    // derLength 0, so the library is given no extensions.
    if (encoded.size() > 2) {
        // Allocated with the library's own function because the library is the one to free it.
        der = static_cast<unsigned char*>(QORKM_Malloc(encoded.size()));
        if (der == nullptr) QORCAPICMD_THROW(QORKM_ERR_MEMORY_ALLOCATE, 0, "");
        std::memcpy(der, encoded.data(), encoded.size());
        derLength = static_cast<uint32_t>(encoded.size());
    }
    // The library frees the extensions memory on every way out; until the
    // call it is ours.
    std::unique_ptr<unsigned char, decltype(&QORKM_Free)> pending(der, &QORKM_Free);
    rc = open_db_cms(tokenizer, handle, nullptr, nullptr, nullptr, false);
    // The version is passed counting from 0, as X.509 encodes it: 3 becomes 2.
    rc = QORKM_CreateSelfSignedCertSigExt(
        handle, label.c_str(), makeDefault ? 1 : 0, static_cast<int32_t>(version - 1),
        static_cast<int32_t>(keySize), subject.get(), days, algorithm, pending.release(),
        derLength, fileValue != nullptr ? file.c_str() : nullptr, ascii ? 1 : 0);
    if (rc != QORKM_OK) QORCAPICMD_THROW(rc, 0, label);
}

}  // namespace wex::keytool
