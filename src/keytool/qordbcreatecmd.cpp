// -keydb -create: a new CMS database or PKCS#12 file.
#include <cstring>
#include <string>

#include "keytool/qorcapicmd_constants.h"
#include "keytool/qorcapicmdexception.h"
#include "keytool/qordbcmd.h"

namespace wex::keytool {
namespace {

// The name with the kind's extension when its last path piece has no dot.
std::string databaseName(const std::string& value, bool pkcs12) {
    // The last non-empty piece decides, so a dot in a directory name does not count: "a.d/keys"
    // becomes "a.d/keys.kdb" for CMS, while "a.d/keys.db" stays as it is.
    std::string last;
    std::size_t start = 0;
    // After a trailing separator start equals the size; substr then yields an empty piece, which
    // leaves last alone, and the loop ends.
    while (start <= value.size()) {
        const std::size_t end = value.find_first_of("/\\", start);
        const std::string piece =
            value.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!piece.empty()) last = piece;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (last.find('.') != std::string::npos) return value;
    return value + (pkcs12 ? ".p12" : ".kdb");
}

}  // namespace

// Options are checked and the password and expiry worked out before any file is touched. A CMS
// database is created straight under its name, and its handle is left for the base destructor to
// close. A PKCS#12 file is made by creating a temporary key database and exporting its entries,
// after which the temporary one is removed.
void QorDBCreateCmd::execute(QorCapiTokenizer& tokenizer) {
    const bool fips = tokenizer.isPresent(QORCAPICMD_TAG_FIPS);
    const char* db = tokenizer.getParam(QORCAPICMD_TAG_DB, nullptr);
    if (db == nullptr)
        QORCAPICMD_THROW(QORCAPICMD_ERROR_MISSING_TAG, QORCAPICMD_HELP_KEYDB_CREATE,
                         QORCAPICMD_TAG_DB);
    const char* type = tokenizer.getParam(QORCAPICMD_TAG_TYPE, QORCAPICMD_DEFAULT_TYPE);
    // The comparison is exact, so a type in another letter case is refused.
    const bool cms = std::strcmp(type, QORCAPICMD_CMS_KEYDB) == 0;
    if (!cms && std::strcmp(type, QORCAPICMD_PKCS12_KEYDB) != 0)
        QORCAPICMD_THROW(QORCAPICMD_ERROR_INCORRECT_TYPE, QORCAPICMD_HELP_KEYDB_CREATE, type);
    const std::string name = databaseName(db, !cms);

    QorBuffer password;
    password.setSensitiveData();
    newPassword(tokenizer, QORCAPICMD_TAG_PASSWORD, QORCAPICMD_HELP_KEYDB_CREATE, password);

    int64_t expiry = 0;
    // The option is read for CMS alone; for PKCS#12 expiry stays 0.
    if (cms && tokenizer.isPresent(QORCAPICMD_TAG_EXPIRE))
        expiry = expiryFrom(tokenizer.getParam(QORCAPICMD_TAG_EXPIRE, nullptr),
                            QORCAPICMD_HELP_KEYDB_CREATE);

    // Removal waits until the new password has been accepted, so a rejected password does not cost
    // the user the old file.
    if (tokenizer.isPresent("-f")) {
        // Nothing there to remove is what "-f" wants too.
        const int code = QORKM_RemoveKeyDb(name.c_str());
        if (code != QORKM_OK && code != QORKM_ERR_KEYDB_NOT_EXIST)
            QORCAPICMD_THROW(code, 0, name);
    } else if (!cms && QORKM_IsFilePresent(name.c_str()) != 0) {
        // As for a CMS database, an existing file is replaced only on "-f".
        QORCAPICMD_THROW(QORKM_ERR_DATABASE_ALREADY_EXISTS, 0, name);
    }

    // Names the database the library really creates: the target itself for CMS, a temporary one
    // for PKCS#12.
    std::string created = name;
    if (cms) {
        rc = fips ? QORKM_CreateNewKeyDbFIPS(name.c_str(), password.c_str(), expiry, &handle)
                  : QORKM_CreateNewKeyDb(name.c_str(), password.c_str(), expiry, &handle);
    } else {
        created = tmpkdbnam(privateDirectory());
        rc = QORKM_CreateNewKeyDb(created.c_str(), password.c_str(), 0, &handle);
    }
    if (rc != QORKM_OK) QORCAPICMD_THROW(rc, 0, created);

    // For PKCS#12 this acts on the temporary database, before its labels are read for the export.
    if (tokenizer.isPresent("-empty")) {
        _qorkm_labelnode* raw = nullptr;
        if (const int code = QORKM_GetKeyDbLabelList(handle, &raw); code != QORKM_OK)
            QORCAPICMD_THROW(code, 0, "");
        const LabelListPtr labels(raw);
        for (const _qorkm_labelnode* n = labels.get(); n != nullptr; n = n->next) {
            rc = QORKM_DeleteKey(handle, n->label);
            if (rc != QORKM_OK) break;
        }
    }

    if (cms) {
        if (tokenizer.isPresent(QORCAPICMD_TAG_STASH) &&
            QORKM_StashKeyDbPwd(name.c_str(), password.c_str()) != QORKM_OK)
            QORCAPICMD_THROW(1, 0, name);
        return;
    }
    // Listed afresh after the deletions above, since this list tells the export which entries to
    // write.
    _qorkm_labelnode* raw = nullptr;
    if (const int code = QORKM_GetKeyDbLabelList(handle, &raw); code != QORKM_OK)
        QORCAPICMD_THROW(code, 0, "");
    const LabelListPtr labels(raw);
    // rc keeps the export's result across the cleanup, whose own codes are dropped, so the
    // temporary database is removed whether or not the export worked. The FIPS choice reaches a
    // PKCS#12 file through the last argument alone.
    rc = QORKM_ExportKeysEx(handle, QORKM_EXPORT_PKCS12, name.c_str(), password.c_str(),
                            labels.get(), fips ? 1 : 0);
    // The temporary database goes with the private directory; closed first.
    (void)QORKM_CloseKeyDb(handle);
    handle = 0;
    (void)QORKM_RemoveKeyDb(created.c_str());
    if (rc == QORKM_ERR_PKCS12_FIPS_PROTECTION)
        QORCAPICMD_THROW(QORCAPICMD_ERROR_PKCS12_FIPS_UNSUPPORTED, 0, name);
    if (rc != QORKM_OK) QORCAPICMD_THROW(rc, 0, name);
}

}  // namespace wex::keytool
