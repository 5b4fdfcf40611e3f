// -cert -add: a CA certificate, or the certificates of a PKCS#7 or S/MIME
// message, into a key database.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "keytool/qorcapicmd_constants.h"
#include "keytool/qorcapicmdexception.h"
#include "keytool/qorcapicmdutilities.h"
#include "keytool/qorcertcmd.h"
#include "wex/unique_fd.h"

namespace wex::keytool {
namespace {

// Adds certificates to a key database from one of two kinds of input, chosen by the file's name. A
// message goes through readSmimeBody(), which yields PKCS#7 bytes, and
// KMCMS_ImportKeysFromP7Data(), which stores the certificates found in them one by one. Other
// files are read as a single certificate, Base64 or DER, and stored directly. The execute method
// checks its parameters before it opens the database, and changes the trust status last, once the
// certificate is there to be found by its label.
struct CertListFree {
    void operator()(_qorkm_certlistnode* list) const { QORKM_FreeCertItemList(list); }
};

// Owns a buffer that the toolkit allocated and gives it back with the toolkit's own release
// function. Copying is forbidden because two owners would release the same memory twice.
struct LibraryBytes {
    unsigned char* data = nullptr;
    uint32_t length = 0;
    LibraryBytes() = default;
    LibraryBytes(const LibraryBytes&) = delete;
    LibraryBytes& operator=(const LibraryBytes&) = delete;
    ~LibraryBytes() { QORKM_Free(data); }
};

bool isMessageName(const std::string& file) {
    // The marks may stand anywhere in the path and are compared with case kept, so "ca.p7b" and
    // "ca.p7m" both count as messages through ".p7".
    for (const char* mark : {".p7", ".eml", ".smime"})
        if (file.find(mark) != std::string::npos) return true;
    return false;
}

// Where the body starts after the blank line that ends the header, or the
// size when there is none.
std::size_t bodyStart(const unsigned char* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        // The fifth byte must not start another line end, so with several blank lines the body
        // begins after the last one. In "A\r\n\r\nQ" the match is at index 1 and the result is 5.
        if (i + 4 < n && b[i] == '\r' && b[i + 1] == '\n' && b[i + 2] == '\r' &&
            b[i + 3] == '\n' && b[i + 4] != '\r')
            return i + 4;
        // The same rule for bare line feeds: "A\n\n\nQ" is passed over at index 1 and matched at
        // index 2, giving 4. Requiring a byte after the pair means that a file ending in a blank
        // line has no body.
        if (i + 2 < n && b[i] == '\n' && b[i + 1] == '\n' && b[i + 2] != '\n') return i + 2;
    }
    return n;
}

// DER (a SEQUENCE) or PEM armour at the start of the file.
bool isPkcs7File(const unsigned char* b, std::size_t n) {
    static constexpr char kArmour[] = "-----BEGIN ";
    // The terminator of the literal is not part of the armour, so 11 bytes are compared and not
    // 12.
    constexpr std::size_t kArmourLength = sizeof kArmour - 1;
    if (n != 0 && b[0] == 0x30) return true;
    return n >= kArmourLength && std::memcmp(b, kArmour, kArmourLength) == 0;
}

}  // namespace

// Appends the file to what the buffer already holds and returns only the number of bytes added.
// With 10 bytes present and a file of 5, the buffer ends up with 15 and the result is 5.
int32_t readWholeFile(QorBuffer& out, const char* path) {
    // stat, not an attempt to change anything: a readable file in a
    // read-only directory is there.
    struct stat st {};
    if (::stat(path, &st) != 0)
        throw QorException(__FILE__, __LINE__, QORKM_ERR_FILE_OPEN_NOT_EXIST,
                           std::string("File not found:") + path + "(" + std::to_string(errno) +
                               ")");
    const wex::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    // Turns away a file known to be too large before anything is read. The check inside the loop
    // is still needed for input whose status gives no useful size, or which grows meanwhile.
    if (!fd.valid() || st.st_size > INT32_MAX)
        throw QorException(__FILE__, __LINE__, QORKM_ERR_FILE_OPEN_NOT_EXIST,
                           std::string("File not found:") + path);
    std::vector<unsigned char> bytes(out.data(), out.data() + out.length());
    const std::size_t before = bytes.size();
    unsigned char chunk[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            throw QorException(__FILE__, __LINE__, QORKM_ERR_FILE_OPEN_TO_READ,
                               std::string("File not found:") + path);
        if (n == 0) break;
        // The limit applies to the added bytes alone, because that count is what has to fit the
        // signed 32-bit result.
        if (bytes.size() - before + static_cast<std::size_t>(n) > INT32_MAX)
            throw QorException(__FILE__, __LINE__, QORKM_ERR_FILE_OPEN_TO_READ,
                               std::string("File not found:") + path);
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    // The buffer is assigned only after the whole file was read, so a failure on the way leaves
    // its old content in place.
    out.assign(bytes.data(), bytes.size());
    return static_cast<int32_t>(bytes.size() - before);
}

// Returns -1 when the file cannot be read, 0 when it has no body, and otherwise the length of the
// input before decoding. A body of "QUJD" returns 4 while the buffer holds 3 bytes, so callers
// must take the data length from the buffer. The flag is only ever set to true; the caller has to
// start it at false.
int readSmimeBody(QorBuffer& out, const char* path, bool* whole) {
    QorBuffer file;
    try {
        (void)readWholeFile(file, path);
    } catch (const QorException&) {
        return -1;
    }
    out.clear();
    // A PKCS#7 file as such, DER or PEM, carries no message header: the
    // library reads it whole.
    if (isPkcs7File(file.data(), file.length())) {
        if (file.length() > INT_MAX) QORCAPICMD_THROW(QORKM_ERR_INVALID_PKCS12_DATA, 0, path);
        out.assign(file.data(), file.length());
        if (whole != nullptr) *whole = true;
        return static_cast<int>(file.length());
    }
    const std::size_t start = bodyStart(file.data(), file.length());
    const std::size_t length = file.length() - start;
    if (length == 0) return 0;
    // Content that is not Base64 is thrown as an error naming the file, unlike an unreadable file,
    // which is left to the caller through the result.
    if (length > INT_MAX || !QorUtility::decodeBase64(file.data() + start, length, out))
        QORCAPICMD_THROW(QORKM_ERR_INVALID_PKCS12_DATA, 0, path);
    return static_cast<int>(length);
}

// Stores the certificates in list order and stops at the first failure, returning its code. Those
// stored before that point stay in the database.
uint32_t KMCMS_ImportKeysFromP7Data(unsigned handle, const unsigned char* data, int length,
                                    const char* label) {
    _qorkm_certlistnode* raw = nullptr;
    int code = length > 0 ? QORKM_ExtractCertListFromPKCS7Data(data, static_cast<uint32_t>(length),
                                                               &raw)
                          : QORKM_ERR_INVALID_PKCS12_DATA;
    // The list is taken over before the code is looked at, so anything the extraction handed out
    // is released on each way out.
    const std::unique_ptr<_qorkm_certlistnode, CertListFree> list(raw);
    int n = 0;
    for (const _qorkm_certlistnode* node = list.get(); node != nullptr && code == QORKM_OK;
         node = node->next, ++n) {
        const _qorkm_certrecord& cert = *node->cert;
        std::string chosen;
        // A label can name one certificate only, so it goes to the first. The others, or all of
        // them when no label is given, are stored under their subject name.
        if (n == 0 && label != nullptr && *label != '\0') {
            chosen = label;
        } else {
            QorASNx509Certificate x509;
            try {
                x509.decode(cert.der, cert.derLength);
                chosen = QorASNUtility::getRFC2253String(x509.getSubject()).str();
            } catch (const QorException&) {
                // A certificate that does not decode has no subject to be named by, so it is not
                // stored and the import ends.
                code = QORKM_ERR_ASN;
                break;
            }
        }
        code = QORKM_StoreCACert(handle, cert.der, cert.derLength, chosen.c_str());
    }
    return static_cast<uint32_t>(code);
}

void QorCertAddCmd::execute(QorCapiTokenizer& tokenizer) {
    const char* labelValue = tokenizer.getParam(QORCAPICMD_TAG_LABEL, nullptr);
    if (labelValue == nullptr)
        QORCAPICMD_THROW(QORCAPICMD_ERROR_MISSING_TAG, QORCAPICMD_HELP_CERT_ADD,
                         QORCAPICMD_TAG_LABEL);
    // Copied and trimmed once, so that storing and the later trust change use the same name.
    const std::string label = trim(labelValue);
    const char* fileValue = tokenizer.getParam(QORCAPICMD_TAG_FILE, nullptr);
    if (fileValue == nullptr)
        QORCAPICMD_THROW(QORCAPICMD_ERROR_MISSING_TAG, QORCAPICMD_HELP_CERT_ADD,
                         QORCAPICMD_TAG_FILE);
    const std::string file = fileValue;
    bool cms = false;
    rc = open_db(tokenizer, handle, &cms, nullptr, nullptr, false, false);
    // A PKCS#12 file is not a place certificates can be added to: storing
    // them in a converted copy would drop them.
    if (!cms && handle == 0) QORCAPICMD_THROW(1, 0, "DB must be CMS type");

    if (isMessageName(file)) {
        QorBuffer body;
        bool whole = false;
        const int found = readSmimeBody(body, file.c_str(), &whole);
        if (found < 0) QORCAPICMD_THROW(QORKM_ERR_FILE_OPEN_NOT_EXIST, 0, file);
        if (found == 0) QORCAPICMD_THROW(QORKM_ERR_INVALID_PKCS12_DATA, 0, file);
        if (body.length() > INT_MAX) QORCAPICMD_THROW(QORKM_ERR_INVALID_PKCS12_DATA, 0, file);
        // The buffer's length is passed and not the earlier result, which counts the characters
        // before Base64 decoding. The cast cannot overflow because of the check just above.
        rc = static_cast<int32_t>(KMCMS_ImportKeysFromP7Data(
            handle, body.data(), static_cast<int>(body.length()), label.c_str()));
        // A file that is no PKCS#7 is named, as an undecodable message is.
        if (rc == QORKM_ERR_INVALID_PKCS12_DATA && whole) QORCAPICMD_THROW(rc, 0, file);
        if (rc != QORKM_OK) QORCAPICMD_THROW(rc, 0, label);
    } else {
        // The default value makes sure that the comparison gets a text even when the option is
        // absent. A format other than the default word is read as binary.
        const bool ascii = std::strcmp(tokenizer.getParam(QORCAPICMD_TAG_FORMAT,
                                                          QORCAPICMD_DEFAULT_FORMAT),
                                       QORCAPICMD_DEFAULT_FORMAT) == 0;
        LibraryBytes decoded;
        QorBuffer der;
        if (ascii) rc = QORKM_Base64DecodeFileToBuf(file.c_str(), &decoded.data, &decoded.length);
        // A Base64 file that does not decode is tried once more as DER.
        if (!ascii || rc != QORKM_OK) der = QorCapiCmdUtilities::readBinaryFile(file);
        // Has to be worked out before the store call overwrites rc. It picks the buffer that was
        // really filled: the decoded one, or the raw file after a failed decoding or for binary
        // input.
        const bool fromLibrary = ascii && rc == QORKM_OK;
        const unsigned char* bytes = fromLibrary ? decoded.data : der.data();
        const auto length = fromLibrary ? decoded.length : static_cast<uint32_t>(der.length());
        rc = QORKM_StoreCACert(handle, bytes, length, label.c_str());
        if (rc != QORKM_OK) QORCAPICMD_THROW(rc, 0, label);
    }

    // Nothing is done when the option is absent, has no value or names the default. Another value
    // clears the trust status, and only for the certificate under this label, even if a message
    // brought in several.
    if (tokenizer.isPresent(QORCAPICMD_TAG_TRUST) &&
        std::strcmp(tokenizer.getParam(QORCAPICMD_TAG_TRUST, QORCAPICMD_DEFAULT_TRUST),
                    QORCAPICMD_DEFAULT_TRUST) != 0) {
        rc = QORKM_SetTrustStatus(handle, label.c_str(), 0);
        if (rc != QORKM_OK) QORCAPICMD_THROW(rc, 0, label);
    }
}

}  // namespace wex::keytool
