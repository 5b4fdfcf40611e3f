// -cert -list, -details, -getdefault and -setdefault: what a key database
// holds, one entry in detail, and its default entry.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "keytool/qorcapicmd_constants.h"
#include "keytool/qorcapicmdexception.h"
#include "keytool/qorcapicmdutilities.h"
#include "keytool/qorcertcmd.h"

namespace wex::keytool {
namespace {

// Prints what a key database holds, as a list of labels or one entry in full, and reads or sets
// its default entry. Each command opens the database into the base class's handle, fetches records
// through the library, wraps them at once in a unique_ptr with the matching free function, and
// only then looks at the result code. The records are locals and so are freed before the base
// destructor closes the handle. The helpers up here are shared by the commands, and text goes
// straight to standard output, so a later throw does not take back lines already printed.
constexpr bool kListTimeFormat = true;
// Used by -details and -getdefault; the listing passes the opposite value to localTimeText, so the
// two outputs can be changed separately.
constexpr bool kDetailsTimeFormat = false;

// unique_ptr does not call its deleter for null, so a fetch that returned nothing needs no special
// case.
struct KeyItemFree {
    void operator()(_qorkm_keyrecord* r) const { QORKM_FreeKeyItem(r); }
};
using KeyItemPtr = std::unique_ptr<_qorkm_keyrecord, KeyItemFree>;
struct KeyListFree {
    void operator()(_qorkm_keyitemlist* l) const { QORKM_FreeKeyItemList(l); }
};

// True for a blank, tab, newline or carriage return anywhere in the label; an empty label gives
// false and is printed without quotes.
bool conainsWhiteSpace(const char* label) {
    return std::strpbrk(label, " \t\n\r") != nullptr;
}

// Takes the first certificate in the record's list, or null when the list is empty. The pointer is
// borrowed: it must not be freed by itself, nor used after the record is gone.
const _qorkm_certrecord* certificateOf(const _qorkm_keyrecord& record) {
    return record.certList != nullptr ? record.certList->cert : nullptr;
}

// The call's result is dropped on purpose of a plain answer: trusted starts at 0, so a label
// counts as trusted only if the library sets a nonzero value.
bool trustedLabel(uint32_t handle, const char* label) {
    int32_t trusted = 0;
    (void)QORKM_IsTrusted(handle, label, &trusted);
    return trusted != 0;
}

// A null data pointer gives an empty buffer whatever length the item carries.
QorBuffer itemBytes(const _qorkm_item& item) {
    return QorBuffer(item.data, item.data != nullptr ? item.length : 0);
}

}  // namespace

// Prints one entry as its markers, a tab and the label, followed by the validity dates if it
// expires before limit. A limit of 0 turns the dates off.
void printCertListEntry(uint32_t handle, const _qorkm_keyrecord& record, bool personal, bool ca,
                        int64_t limit) {
    const bool trusted = trustedLabel(handle, record.label);
    std::string markers;
    if (record.isDefault != 0) markers += "*";
    // A personal listing leaves this marker out. Markers add up in a fixed order, so a trusted
    // default entry with a private key shows "*-!" in the other listings and "*!" in a personal
    // one.
    if (record.isPrivateKey != 0 && !personal) markers += "-";
    if (trusted) markers += "!";
    std::cout << markers;
    if (conainsWhiteSpace(record.label))
        std::cout << "\t\"" << record.label << "\"\n";
    else
        std::cout << "\t" << record.label << "\n";
    // Personal and CA listings still show every entry.
    (void)ca;
    const _qorkm_certrecord* cert = certificateOf(record);
    // Strictly before limit, which includes certificates that have already expired. An entry
    // without a certificate gets its label line only.
    if (limit > 0 && cert != nullptr && cert->notAfter < limit) {
        std::cout << "  " << record.label << "\n"
                  << "    Validity\n"
                  << "    Not Before: " << QorCmd::localTimeText(cert->notBefore, kListTimeFormat)
                  << "\n"
                  << "    Not After: " << QorCmd::localTimeText(cert->notAfter, kListTimeFormat)
                  << "\n";
    }
}

void QorCertListCmd::execute(QorCapiTokenizer& tokenizer) {
    rc = open_db(tokenizer, handle, nullptr, nullptr, nullptr, false, true);
    int64_t limit = 0;
    if (const char* expiry = tokenizer.getParam(QORCAPICMD_TAG_EXPIRY, nullptr); expiry != nullptr) {
        const long days = std::strtol(expiry, nullptr, 10);
        // The length check also refuses longer spellings of a valid number: "10000" passes,
        // "010000" does not.
        if (days < 0 || days > 10000 || std::strlen(expiry) > 5)
            QORCAPICMD_THROW(QORCAPICMD_ERR_DATE_OUT_OF_RANGE, 0, expiry);
        // The limit is the current time plus the days in seconds. With 30, an entry that runs out
        // in 29 days gets its dates printed and one with 31 days left does not. A value of 0, or
        // text that starts with no number, leaves limit at 0.
        if (days > 0)
            limit = static_cast<int64_t>(::time(nullptr)) +
                    days * QORCAPICMD_HOURSPERDAY * QORCAPICMD_SECONDSPERHOUR;
    }
    const std::string kind = tokenizer.getParam(QORCAPICMD_ACTION_TAG_LIST, QORCAPICMD_LIST_ALL);
    const bool personal = kind == QORCAPICMD_LIST_PERSONAL;
    const bool ca = kind == QORCAPICMD_LIST_CA;
    // Checked after the database has been opened; the base destructor closes the handle when this
    // throws.
    if (kind == QORCAPICMD_LIST_SITE)
        QORCAPICMD_THROW(QORCAPICMD_ERROR_LIST_SITE_UNSUPPORTED, 0, kind);

    // One label can match several entries, so this path walks a list of records. It prints neither
    // the heading nor the legend, and a failed fetch ends the command.
    if (const char* label = tokenizer.getParam(QORCAPICMD_TAG_LABEL, nullptr); label != nullptr) {
        _qorkm_keyitemlist* raw = nullptr;
        rc = QORKM_GetKeyItemListByLabel(handle, label, &raw);
        // The list is the command's to free, on every way out.
        const std::unique_ptr<_qorkm_keyitemlist, KeyListFree> list(raw);
        if (rc != QORKM_OK) QORCAPICMD_THROW(rc, 0, label);
        for (const _qorkm_keyitemlist* n = list.get(); n != nullptr; n = n->next)
            printCertListEntry(handle, *n->item, personal, ca, limit);
        return;
    }
    _qorkm_labelnode* raw = nullptr;
    rc = QORKM_GetKeyDbLabelList(handle, &raw);
    const LabelListPtr labels(raw);
    if (rc != QORKM_OK) QORCAPICMD_THROW(rc, 0, "");
    // A successful call with a null list means an empty database, which is reported as text and
    // not as an error.
    if (!labels) {
        std::cout << QORCAPICMD_NO_CERTS_FOUND << "\n";
        return;
    }
    std::cout << QORCAPICMD_CERTS_FOUND << "\n"
              << "* default, - has private key, ! trusted\n";
    for (const _qorkm_labelnode* n = labels.get(); n != nullptr; n = n->next) {
        _qorkm_keyrecord* item = nullptr;
        rc = QORKM_GetKeyItemByLabel(handle, n->label, &item);
        // Owned before rc is tested, so a record is freed on the continue path too, and at the end
        // of each round.
        const KeyItemPtr record(item);
        // One unreadable entry does not end the listing: it gets an "X" line with the library's
        // error text and the loop goes on to the next label.
        if (rc != QORKM_OK) {
            std::cout << "X " << QorCapiCmdUtilities::getErrorString(rc) << " : " << n->label
                      << "\n";
            continue;
        }
        printCertListEntry(handle, *record, personal, ca, limit);
    }
}

// Shows one entry in one of two layouts: a summary, or the longer form when the show-OID tag is
// present. Both read the library's record; the summary also takes its issuer and subject from a
// decoding of the certificate's DER.
void QorCertDetailsCmd::execute(QorCapiTokenizer& tokenizer) {
    const std::string label =
        requiredParam(tokenizer, QORCAPICMD_TAG_LABEL, QORCAPICMD_HELP_CERT_DETAILS);
    rc = open_db(tokenizer, handle, nullptr, nullptr, nullptr, false, true);
    _qorkm_keyrecord* item = nullptr;
    rc = QORKM_GetKeyItemByLabel(handle, label.c_str(), &item);
    const KeyItemPtr record(item);
    if (rc != QORKM_OK) QORCAPICMD_THROW(rc, 0, "");
    const _qorkm_certrecord* cert = certificateOf(*record);
    // An entry can exist without a certificate, and everything below dereferences cert.
    if (cert == nullptr) QORCAPICMD_THROW(QORKM_ERR_KEYREC_CERTIFICATE_NULL, 0, "");
    QorASNx509Certificate decoded;
    try {
        decoded.decode(cert->der, cert->derLength);
    } catch (const QorException&) {
        // Only the summary's names come from the decoding; they stay empty.
    }
    if (!tokenizer.isPresent(QORCAPICMD_TAG_SHOWOID)) {
        std::cout << "Label        : " << record->label << "\n"
                  << "Key Size     : " << record->keySize << "\n"
                  << "Version      : X509 V" << cert->version << "\n"
                  << "Serial Number: " << (cert->serialNumber != nullptr ? cert->serialNumber : "")
                  << "\n";
        dumpdn("Issuer       : ", decoded.getIssuer());
        dumpdn("Subject      : ", decoded.getSubject());
        std::cout << "Valid From   : " << localTimeText(cert->notBefore, kDetailsTimeFormat) << "\n"
                  << "To           : " << localTimeText(cert->notAfter, kDetailsTimeFormat) << "\n";
        // An empty fingerprint drops the whole line, heading included.
        if (const std::string print = fingerPrintText(cert->der, cert->derLength); !print.empty())
            std::cout << "Finger Print : " << print << "\n";
        // Extensions exist only from X.509 version 3 on. The record holds the version as people
        // write it, so it is compared with 3, not with the 2 that creation passes.
        if (cert->version == 3)
            std::cout << "Extensions   : " << (cert->extensionsPresent != 0 ? "Present" : "NULL")
                      << "\n";
        if (cert->signatureAlgorithm != nullptr)
            std::cout << "Signature Algorithm: " << cert->signatureAlgorithm << "\n";
        std::cout << "Trusted      : "
                  << (trustedLabel(handle, label.c_str()) ? "enabled" : "disabled") << "\n";
        return;
    }
    std::cout << "Key Label: " << record->label << "\n"
              << " IBS Certificate\n"
              << "  Version: X509 V" << cert->version << "\n"
              << "  Serial Number: "
              << (cert->serialNumber != nullptr ? cert->serialNumber : "<null>") << "\n";
    // Names come from the library's record here, not from decoded, so this layout does not depend
    // on the decoding having worked.
    if (cert->issuer != nullptr) dumpdnoid("  Issuer: ", *cert->issuer);
    std::cout << "  Validity:\n"
              << "   Not Before: " << localTimeText(cert->notBefore, kDetailsTimeFormat) << "\n"
              << "   Not After : " << localTimeText(cert->notAfter, kDetailsTimeFormat) << "\n";
    if (cert->subject != nullptr) dumpdnoid("  Subject: ", *cert->subject);
    std::cout << "  Subject Public Key Information\n";
    if (cert->signatureAlgorithm != nullptr)
        std::cout << "   Algorithm: " << cert->signatureAlgorithm << "\n";
    std::cout << (cert->extensionsPresent != 0 ? "   Paramters: Available\n"
                                               : "   Parameters: NULL\n");
    if (cert->publicKey.data != nullptr)
        hexdump("   Subject Public Key:", itemBytes(cert->publicKey));
    if (cert->version == 3) {
        if (cert->extensionsPresent == 0) {
            std::cout << "  Extensions: NULL\n";
        } else {
            std::cout << "  Extensions:\n";
            int number = 1;
            // Numbered from 1 in the order of the library's list. The criticality and name lines
            // appear only where they apply; the value is dumped for every extension.
            for (const _qorkm_extension* e = cert->extensions; e != nullptr; e = e->next) {
                std::cout << "    Exension # " << number++ << "\n";
                if (e->critical != 0) std::cout << "    critical\n";
                if (e->oidName != nullptr) std::cout << "    extOIDName: " << e->oidName << "\n";
                hexdump("    Extension Value:", itemBytes(e->value));
            }
        }
    }
    std::cout << " Signature:\n";
    if (cert->signatureAlgorithm != nullptr)
        std::cout << "  Algorithm: " << cert->signatureAlgorithm << "\n";
    if (cert->signatureValue.data != nullptr) hexdump("  Value:", itemBytes(cert->signatureValue));
}

void QorCertGetdefaultCmd::execute(QorCapiTokenizer& tokenizer) {
    // The database tag is demanded before anything is opened, so its absence is reported with this
    // command's own help.
    if (!tokenizer.isPresent(QORCAPICMD_TAG_DB))
        QORCAPICMD_THROW(QORCAPICMD_ERROR_MISSING_TAG, QORCAPICMD_HELP_CERT_GETDEFAULT,
                         QORCAPICMD_TAG_DB);
    rc = open_db_cms(tokenizer, handle, nullptr, nullptr, nullptr, false);
    _qorkm_keyrecord* item = nullptr;
    rc = QORKM_GetDefaultKeyItem(handle, &item);
    const KeyItemPtr record(item);
    if (rc != QORKM_OK) QORCAPICMD_THROW(rc, 0, "");
    // The library can report success and still return no record; that case has its own error,
    // apart from a failed call.
    if (!record) QORCAPICMD_THROW(QORCAPICMD_ERR_NO_DEFAULT_CERT_FOUND, 0, "");
    const _qorkm_certrecord* cert = certificateOf(*record);
    if (cert == nullptr) QORCAPICMD_THROW(QORKM_ERR_KEYREC_CERTIFICATE_NULL, 0, "");
    // Prints common name, unit, organization and country in that order, one to a line, leaving out
    // null fields. The first one printed completes the heading line already started.
    const auto names = [](const _qorkm_dnitem* dn) {
        if (dn == nullptr) return;
        for (const char* field : {dn->commonName, dn->orgUnit, dn->organization, dn->country})
            if (field != nullptr) std::cout << field << "\n";
    };
    std::cout << "Label: " << record->label << "\n"
              << "Key Size: " << record->keySize << "\n"
              << "Version: X509 V" << cert->version << "\n"
              << "Serial Number: " << (cert->serialNumber != nullptr ? cert->serialNumber : "")
              << "\n"
              << "Issued by: ";
    names(cert->issuer);
    std::cout << "Subject: ";
    names(cert->subject);
    std::cout << "Valid From: " << localTimeText(cert->notBefore, kDetailsTimeFormat)
              << " To: " << localTimeText(cert->notAfter, kDetailsTimeFormat) << "\n";
    if (const std::string print = fingerPrintText(cert->der, cert->derLength); !print.empty())
        std::cout << "Finger Print: " << print << "\n";
    if (cert->signatureAlgorithm != nullptr)
        std::cout << "Signature Algorithm: " << cert->signatureAlgorithm << "\n";
    // Asks with the label from the record, since this command takes none from the user.
    std::cout << "Trusted: " << (trustedLabel(handle, record->label) ? "enabled" : "disabled")
              << "\n";
}

void QorCertSetdefaultCmd::execute(QorCapiTokenizer& tokenizer) {
    // The label is checked before the database tag, so a command lacking both reports the label.
    const std::string label =
        requiredParam(tokenizer, QORCAPICMD_TAG_LABEL, QORCAPICMD_HELP_CERT_SETDEFAULT);
    if (!tokenizer.isPresent(QORCAPICMD_TAG_DB))
        QORCAPICMD_THROW(QORCAPICMD_ERROR_MISSING_TAG, QORCAPICMD_HELP_CERT_SETDEFAULT,
                         QORCAPICMD_TAG_DB);
    rc = open_db_cms(tokenizer, handle, nullptr, nullptr, nullptr, false);
    rc = QORKM_SetDefaultKeyByLabel(handle, label.c_str());
    if (rc != QORKM_OK) QORCAPICMD_THROW(rc, 0, "");
}

}  // namespace wex::keytool
