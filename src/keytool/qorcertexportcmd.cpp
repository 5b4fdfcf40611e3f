// -cert -export, -import, -extract and -receive: entries copied between
// databases and files, a certificate written out, a signed certificate
// taken back.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "keytool/qorcapicmd_constants.h"
#include "keytool/qorcapicmdexception.h"
#include "keytool/qorcapicmdutilities.h"
#include "keytool/qorcertcmd.h"

namespace wex::keytool {
namespace {

// The labels to copy: the one -label names (a list of our own), else every
// label of the source (the library's list).
class Labels {
 public:
    Labels(uint32_t handle, const char* label) {
        if (label != nullptr) {
            one_ = label;
            node_.label = one_.data();
            node_.next = nullptr;
            return;
        }
        _qorkm_labelnode* raw = nullptr;
        const int rc = QORKM_GetKeyDbLabelList(handle, &raw);
        all_.reset(raw);
        if (rc != QORKM_OK) QORCAPICMD_THROW(rc, 0, "");
    }
    Labels(const Labels&) = delete;  // the node points into the object
    // A copy of nothing would still create or replace the target.
    void requireSome() const {
        if (get() == nullptr) QORCAPICMD_THROW(QORKM_ERR_KEY_GET_BY_LABEL, 0, "no entries to copy");
    }
    Labels& operator=(const Labels&) = delete;
    const _qorkm_labelnode* get() const { return all_ ? all_.get() : (one_.empty() ? nullptr : &node_); }

 private:
    std::string one_;
    _qorkm_labelnode node_{};
    LabelListPtr all_;
};

// The target of an export or import: its handle (closed here unless the
// command hands it on), name and password.
struct Target {
    uint32_t handle = 0;
    bool cms = false;
    std::string name;
    QorBuffer password;
    ~Target() {
        if (handle != 0) (void)QORKM_CloseKeyDb(handle);
    }
};

void closeOrThrow(uint32_t& handle) {
    const int rc = QORKM_CloseKeyDb(handle);
    handle = 0;
    if (rc != QORKM_OK) QORCAPICMD_THROW(rc, 0, "");
}

// A failed copy of entries; a key made on a token is named as the reason.
void throwCopyFailure(int rc) {
    if (rc == QORKM_ERR_EXPORT_TYPE)
        QORCAPICMD_THROW(rc, 0, "the private key is on a token and cannot be exported");
    if (rc != QORKM_OK) QORCAPICMD_THROW(rc, 0, "");
}

void exportPkcs12(uint32_t source, const Target& target, const _qorkm_labelnode* labels, bool fips) {
    const int rc = QORKM_ExportKeysEx(source, QORKM_EXPORT_PKCS12, target.name.c_str(),
                                      target.password.c_str(), labels, fips ? 1 : 0);
    if (rc == QORCAPICMD_KM_PKCS12_FIPS)
        QORCAPICMD_THROW(QORCAPICMD_ERROR_PKCS12_FIPS_UNSUPPORTED, 0, "");
    throwCopyFailure(rc);
}

// Only PKCS#12 files are written as files; a PKCS#7 target would get
// PKCS#12 bytes under its name.
void refuseOtherFile(const QorCmd& command, int32_t help) {
    if (!command.openedPkcs12()) QORCAPICMD_THROW(QORCAPICMD_ERROR_INCORRECT_TYPE, help, "");
}

// The certificate of -cert -receive: Base64 when the format is "ascii" and
// it decodes, else the file's bytes.
QorBuffer receivedBytes(const std::string& file, const std::string& format) {
    if (format == QORCAPICMD_DEFAULT_FORMAT) {
        unsigned char* data = nullptr;
        uint32_t length = 0;
        if (QORKM_Base64DecodeFileToBuf(file.c_str(), &data, &length) == QORKM_OK) {
            const std::unique_ptr<unsigned char, decltype(&std::free)> owned(data, &std::free);
            return QorBuffer(data, length);
        }
    }
    return QorCapiCmdUtilities::readBinaryFile(file);
}

}  // namespace

void QorCertExportCmd::execute(QorCapiTokenizer& tokenizer) {
    const bool fips = tokenizer.isPresent(QORCAPICMD_TAG_FIPS);
    std::string sourceName;
    QorBuffer sourcePassword;
    rc = open_db(tokenizer, handle, nullptr, &sourceName, &sourcePassword, false, true);
    // Known before the target is opened (and a missing one created).
    const Labels labels(handle, tokenizer.getParam(QORCAPICMD_TAG_LABEL, nullptr));
    labels.requireSome();
    Target target;
    rc = open_db(tokenizer, target.handle, &target.cms, &target.name, &target.password, true,
                 false);
    const bool token = openedToken();
    if (!target.cms && !token) refuseOtherFile(*this, QORCAPICMD_HELP_CERT_EXPORT);
    if (target.cms) {
        closeOrThrow(target.handle);
        rc = QORKM_ExportKeys(handle, QORKM_EXPORT_CMS, target.name.c_str(),
                              target.password.c_str(), labels.get());
        throwCopyFailure(rc);
    } else if (token) {
        // A token takes the entries as a CMS target does, through its
        // secondary database; the source is read from its file.
        rc = QORKM_ImportKeysEx(target.handle, sourceName.c_str(), sourcePassword.c_str(),
                                labels.get(), nullptr);
        if (rc != QORKM_OK) QORCAPICMD_THROW(rc, 0, "");
        closeOrThrow(target.handle);
    } else {
        exportPkcs12(handle, target, labels.get(), fips);
    }
}

void QorCertImportCmd::execute(QorCapiTokenizer& tokenizer) {
    const bool fips = tokenizer.isPresent(QORCAPICMD_TAG_FIPS);
    bool sourceCms = false;
    std::string sourceName;
    QorBuffer sourcePassword;
    rc = open_db(tokenizer, handle, &sourceCms, &sourceName, &sourcePassword, false, true);
    if (!sourceCms) QORCAPICMD_THROW(QORCAPICMD_ERROR_INCORRECT_TYPE, QORCAPICMD_HELP_CERT_IMPORT, "");
    const char* label = tokenizer.getParam(QORCAPICMD_TAG_LABEL, nullptr);
    // Known before the target is opened (and a missing one created).
    const Labels labels(handle, label);
    labels.requireSome();
    Target target;
    rc = open_db(tokenizer, target.handle, &target.cms, &target.name, &target.password, true,
                 false);
    const bool token = openedToken();
    if (!target.cms && !token) refuseOtherFile(*this, QORCAPICMD_HELP_CERT_IMPORT);
    std::string newLabel;
    bool renamed = false;
    if (label != nullptr) {
        if (const char* value = tokenizer.getParam(QORCAPICMD_TAG_NEW_LABEL, nullptr);
            value != nullptr) {
            newLabel = value;
            renamed = true;
        }
    }
    if (target.cms || token) {
        closeOrThrow(handle);
        rc = QORKM_ImportKeysEx(target.handle, sourceName.c_str(), sourcePassword.c_str(),
                                labels.get(), renamed ? newLabel.c_str() : nullptr);
        if (rc != QORKM_OK) QORCAPICMD_THROW(rc, 0, "");
        closeOrThrow(target.handle);
    } else {
        exportPkcs12(handle, target, labels.get(), fips);
    }
}

void QorCertExtractCmd::execute(QorCapiTokenizer& tokenizer) {
    const std::string label =
        requiredParam(tokenizer, QORCAPICMD_TAG_LABEL, QORCAPICMD_HELP_CERT_EXTRACT);
    const std::string target =
        requiredParam(tokenizer, QORCAPICMD_TAG_TARGET, QORCAPICMD_HELP_CERT_EXTRACT);
    if (QORKM_IsFilePresent(target.c_str()) != 0)
        QORCAPICMD_THROW(QORCAPICMD_ERROR_TARGET_EXISTS, 0, target);
    const std::string format = tokenizer.getParam(QORCAPICMD_TAG_FORMAT, QORCAPICMD_DEFAULT_FORMAT);
    if (format != QORCAPICMD_DEFAULT_FORMAT && format != QORCAPICMD_FORMAT_BINARY)
        QORCAPICMD_THROW(QORCAPICMD_ERROR_INCORRECT_FORMAT, QORCAPICMD_HELP_CERT_EXTRACT, format);
    rc = open_db(tokenizer, handle, nullptr, nullptr, nullptr, false, true);
    rc = QORKM_ExportCert(handle, label.c_str(), target.c_str(),
                          format == QORCAPICMD_DEFAULT_FORMAT ? 1 : 0);
    if (rc != QORKM_OK) QORCAPICMD_THROW(rc, 0, "");
}

void QorCertReceiveCmd::execute(QorCapiTokenizer& tokenizer) {
    const std::string file =
        requiredParam(tokenizer, QORCAPICMD_TAG_FILE, QORCAPICMD_HELP_CERT_RECEIVE);
    const bool makeDefault =
        std::strcmp(tokenizer.getParam(QORCAPICMD_TAG_DEFAULT_CERT, QORCAPICMD_DEFAULT_DEFAULT_CERT),
                    "yes") == 0;
    rc = open_db_cms(tokenizer, handle, nullptr, nullptr, nullptr, false);
    const QorBuffer cert = receivedBytes(
        file, tokenizer.getParam(QORCAPICMD_TAG_FORMAT, QORCAPICMD_DEFAULT_FORMAT));
    const auto length = static_cast<uint32_t>(cert.length());
    int32_t renewal = 1;
    rc = QORKM_CheckCertAsRenewal(handle, cert.data(), length, &renewal);
    if (rc == QORKM_OK && renewal != 0) {
        rc = QORKM_RenewCert(handle, cert.data(), length);
        if (rc != QORKM_OK) QORCAPICMD_THROW(rc, 0, file);
        return;
    }
    rc = QORKM_ReceiveCert(handle, cert.data(), length, makeDefault ? 1 : 0);
    if (rc == QORKM_ERR_REQKEY_FOR_CERT_NULL) QORCAPICMD_THROW(rc, 0, "certreq");
    if (rc != QORKM_OK) QORCAPICMD_THROW(rc, 0, file);
}

}  // namespace wex::keytool
