// The -certreq commands: pending certificate requests made, listed, shown,
// written out again and deleted.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "keytool/qorcapicmd_constants.h"
#include "keytool/qorcapicmdexception.h"
#include "keytool/qorcertreqcmd.h"

namespace wex::keytool {
namespace {

// Makes, shows, lists, rewrites and deletes the certificate requests kept in a key database. Each
// command reads its required parameters first, then opens the database with open_db_cms, makes its
// library call and throws if the result is not QORKM_OK. The handle and rc are fields of the
// command, and the base destructor closes the handle, also after a throw. Extract and recreate
// share one helper and differ only in their help number and in whether the label is trimmed.
struct DnFree {
    void operator()(_qorkm_dnitem* item) const { QORKM_FreeDNItem(item); }
};
// Frees a request record, which is a different type from a certificate entry and has its own
// library function.
struct ReqItemFree {
    void operator()(_qorkm_reqkeyrecord* r) const { QORKM_FreeReqKeyItem(r); }
};

// The item's length counts only when there is data; a null pointer gives an empty buffer.
QorBuffer itemBytes(const _qorkm_item& item) {
    return QorBuffer(item.data, item.data != nullptr ? item.length : 0);
}

}  // namespace

void QorCertReqCreateCmd::execute(QorCapiTokenizer& tokenizer) {
    // Stored without surrounding blanks: " web " becomes "web". Delete, details and extract use
    // the label as typed, so there it must match the trimmed form.
    const std::string label =
        trim(requiredParam(tokenizer, QORCAPICMD_TAG_LABEL, QORCAPICMD_HELP_CERTREQ_CREATE));
    const std::string file =
        requiredParam(tokenizer, QORCAPICMD_TAG_FILE, QORCAPICMD_HELP_CERTREQ_CREATE);
    const std::string dnText =
        requiredParam(tokenizer, QORCAPICMD_TAG_DN, QORCAPICMD_HELP_CERTREQ_CREATE);
    _qorkm_dnitem* rawDn = nullptr;
    if (const int code = getDnDetails(rawDn, dnText.c_str()); code != 0)
        QORCAPICMD_THROW(code, QORCAPICMD_HELP_CERTREQ_CREATE, dnText);
    const std::unique_ptr<_qorkm_dnitem, DnFree> subject(rawDn);
    // Reads the leading number only: "2048x" gives 2048, and text without digits gives 0.
    const long size =
        std::strtol(tokenizer.getParam(QORCAPICMD_TAG_SIZE, QORCAPICMD_DEFAULT_SIZE), nullptr, 10);
    // Keeps the cast within int32_t: 1000000 passes unchanged, while 1000001 and -1 both become 0.
    // Judging the size itself is left to the library.
    const int32_t keySize = size < 0 || size > 1000000 ? 0 : static_cast<int32_t>(size);
    const int32_t algorithm = signatureAlgorithm(tokenizer, "md5");
    rc = open_db_cms(tokenizer, handle, nullptr, nullptr, nullptr, false);
    // The null and 0 after the algorithm mean that the request carries no extensions. The subject
    // is only borrowed and is freed when the command returns.
    rc = QORKM_CreateNewCertReqSigExt(handle, label.c_str(), keySize, subject.get(), algorithm,
                                      nullptr, 0, file.c_str(), 0, 0);
    if (rc != QORKM_OK) QORCAPICMD_THROW(rc, 0, "");
}

void QorCertReqDeleteCmd::execute(QorCapiTokenizer& tokenizer) {
    const std::string label =
        requiredParam(tokenizer, QORCAPICMD_TAG_LABEL, QORCAPICMD_HELP_CERTREQ_DELETE);
    rc = open_db_cms(tokenizer, handle, nullptr, nullptr, nullptr, false);
    rc = QORKM_DeleteRequestKeyPair(handle, label.c_str());
    if (rc != QORKM_OK) QORCAPICMD_THROW(rc, 0, "");
}

// Shows one request, as a summary or in the longer form when the show-OID tag is present. The
// summary takes its subject from the decoded request, the longer form from the library's record,
// which therefore does not need the decoding to succeed.
void QorCertReqDetailsCmd::execute(QorCapiTokenizer& tokenizer) {
    const std::string label =
        requiredParam(tokenizer, QORCAPICMD_TAG_LABEL, QORCAPICMD_HELP_CERTREQ_DETAILS);
    rc = open_db_cms(tokenizer, handle, nullptr, nullptr, nullptr, false);
    _qorkm_reqkeyrecord* raw = nullptr;
    rc = QORKM_GetReqKeyItemByLabel(handle, label.c_str(), &raw);
    // Takes ownership before rc is tested; request below refers into this record and is valid only
    // while it lives.
    const std::unique_ptr<_qorkm_reqkeyrecord, ReqItemFree> record(raw);
    if (rc != QORKM_OK) QORCAPICMD_THROW(rc, 0, "");
    const _qorkm_reqdata& request = record->request;
    QorASNPKCS10CertRequest decoded;
    try {
        decoded.decode(request.der, request.derLength);
    } catch (const QorException&) {
        // Only the summary's subject comes from the decoding; it stays empty.
    }
    if (!tokenizer.isPresent(QORCAPICMD_TAG_SHOWOID)) {
        std::cout << "Label        : " << record->label << "\n"
                  << "Key Size     : " << record->keySize << "\n";
        dumpdn("Subject      : ", decoded.getSubject());
        // No fingerprint, no line: the heading is not printed alone.
        if (const std::string print = fingerPrintText(request.der, request.derLength);
            !print.empty())
            std::cout << "Finger Print : " << print << "\n";
        if (request.signatureAlgorithm != nullptr)
            std::cout << "Signature Algorithm: " << request.signatureAlgorithm << "\n";
        return;
    }
    std::cout << "Key Label: " << record->label << "\n"
              << " Certificate Request Information\n";
    if (request.info.subject != nullptr) dumpdnoid("  Subject: ", *request.info.subject);
    std::cout << "  Attributes\n"
              << "   Subject Public Key Information\n";
    if (request.signatureAlgorithm != nullptr)
        std::cout << "    Algorithm: " << request.signatureAlgorithm << "\n";
    // Both binary fields are dumped only if the record holds data for them.
    if (request.info.publicKey.data != nullptr)
        hexdump("   Subject Public Key:", itemBytes(request.info.publicKey));
    std::cout << " Signature:\n";
    if (request.signatureAlgorithm != nullptr)
        std::cout << "  Algorithm: " << request.signatureAlgorithm << "\n";
    if (request.signatureValue.data != nullptr)
        hexdump("  Value:", itemBytes(request.signatureValue));
}

namespace {

// Extract and recreate: the stored request written to -target again.
void writeStoredRequest(QorCertReqCmd& command, QorCapiTokenizer& tokenizer, int32_t help,
                        bool trimLabel, uint32_t& handle, int32_t& rc) {
    // The target is asked for first, so a command lacking both parameters reports the target.
    const std::string target = QorCmd::requiredParam(tokenizer, QORCAPICMD_TAG_TARGET, help);
    std::string label = QorCmd::requiredParam(tokenizer, QORCAPICMD_TAG_LABEL, help);
    if (trimLabel) label = QorCmd::trim(label);
    // handle and rc are references to the command's own fields, so the opened database is closed
    // by the command's destructor and not by this function.
    rc = command.open_db_cms(tokenizer, handle, nullptr, nullptr, nullptr, false);
    rc = QORKM_ReCreateCertReq(handle, label.c_str(), target.c_str(), 0, 0);
    if (rc != QORKM_OK) QORCAPICMD_THROW(rc, 0, "");
}

}  // namespace

void QorCertReqExtractCmd::execute(QorCapiTokenizer& tokenizer) {
    writeStoredRequest(*this, tokenizer, QORCAPICMD_HELP_CERTREQ_EXTRACT, false, handle, rc);
}

// Trims the label as create does, so the text typed for create finds the same request here.
void QorCertReqRecreateCmd::execute(QorCapiTokenizer& tokenizer) {
    writeStoredRequest(*this, tokenizer, QORCAPICMD_HELP_CERTREQ_RECREATE, true, handle, rc);
}

// Lists the labels alone; no request record is fetched, so an unreadable request does not disturb
// the listing.
void QorCertReqListCmd::execute(QorCapiTokenizer& tokenizer) {
    rc = open_db_cms(tokenizer, handle, nullptr, nullptr, nullptr, false);
    _qorkm_labelnode* raw = nullptr;
    rc = QORKM_GetReqKeyDbLabelList(handle, &raw);
    const LabelListPtr labels(raw);
    if (rc != QORKM_OK) QORCAPICMD_THROW(rc, 0, "");
    // A null list after a successful call means there are no requests, which is not an error.
    if (labels) {
        std::cout << QORCAPICMD_CERTREQS_FOUND << "\n---------\n";
        for (const _qorkm_labelnode* n = labels.get(); n != nullptr; n = n->next)
            std::cout << "\t" << n->label << "\n";
    } else {
        std::cout << QORCAPICMD_NO_CERTREQS_FOUND << "\n";
    }
    // Closes the output in both cases, after the labels and after the message that there are none.
    std::cout << "---------\n";
}

}  // namespace wex::keytool
