// -keydb -changepw: a new password for a database file or a token's PIN.
#include <string>

#include "keytool/qorcapicmd_constants.h"
#include "keytool/qorcapicmdexception.h"
#include "keytool/qordbcmd.h"

namespace wex::keytool {

// Changes the password of a CMS database file or the PIN of a PKCS#11 token, depending on which
// option is present; with both, the database option wins. The new secret must be given as an
// option, while the current one may be prompted for through currentPassword. Both are collected
// and the expiry is parsed before the library is asked for the change, so bad input ends the
// command with nothing changed. Stashing comes after the change has succeeded.
void QorDBChangepwCmd::execute(QorCapiTokenizer& tokenizer) {
    if (tokenizer.getParam(QORCAPICMD_TAG_NEW_PASSWORD, nullptr) == nullptr)
        QORCAPICMD_THROW(QORCAPICMD_ERROR_MISSING_TAG, QORCAPICMD_HELP_KEYDB_CHANGEPW,
                         QORCAPICMD_TAG_NEW_PASSWORD);
    _qorkm_dbdescriptor description{};
    std::string keyName;
    std::string tokenLabel;
    if (tokenizer.isPresent(QORCAPICMD_TAG_DB)) {
        keyName = tokenizer.getParam(QORCAPICMD_TAG_DB, "");
        description.kind = QORKM_DB_KIND_CMS;
        // The descriptor borrows this pointer, so keyName must stay unmodified until the last
        // library call that reads description.
        description.fileName = keyName.c_str();
    } else if (tokenizer.isPresent(QORCAPICMD_TAG_CRYPTO)) {
        keyName = tokenizer.getParam(QORCAPICMD_TAG_CRYPTO, "");
        if (!tokenizer.isPresent(QORCAPICMD_TAG_TOKENLABEL))
            QORCAPICMD_THROW(QORCAPICMD_ERROR_MISSING_TAG, QORCAPICMD_HELP_KEYDB_CHANGEPW,
                             QORCAPICMD_TAG_TOKENLABEL);
        tokenLabel = tokenizer.getParam(QORCAPICMD_TAG_TOKENLABEL, QORCAPICMD_DEFAULT_TOKENLABEL);
        description.kind = QORKM_DB_KIND_PKCS11;
        description.cryptoModule = keyName.c_str();
        description.tokenLabel = tokenLabel.c_str();
    } else {
        QORCAPICMD_THROW(QORCAPICMD_ERROR_MISSING_TAG, QORCAPICMD_HELP_KEYDB_CHANGEPW,
                         QORCAPICMD_TAG_DB);
    }

    QorBuffer current;
    currentPassword(tokenizer, description, "", current);
    QorBuffer next;
    next.setSensitiveData();
    newPassword(tokenizer, QORCAPICMD_TAG_NEW_PASSWORD, QORCAPICMD_HELP_KEYDB_CHANGEPW, next);

    int64_t expiry = 0;
    // Without the option expiry stays 0, which stands for a password that does not expire.
    if (const char* value = tokenizer.getParam(QORCAPICMD_TAG_EXPIRE, nullptr); value != nullptr)
        expiry = expiryFrom(value, QORCAPICMD_HELP_KEYDB_CHANGEPW);

    if (description.kind == QORKM_DB_KIND_CMS) {
        rc = QORKM_ChangeKeyDbPwd(keyName.c_str(), current.c_str(), next.c_str(), expiry);
    } else {
        // A token's PIN has no expiry.
        const _qorkm_pwdchange change{&description, current.c_str(), next.c_str(), 0};
        rc = QORKM_ChangeKeyDbPwdX(&change);
    }
    // Both branches leave their result in rc, so one check covers them.
    if (rc != QORKM_OK) QORCAPICMD_THROW(rc, 0, "");

    if (tokenizer.isPresent(QORCAPICMD_TAG_STASH) &&
        QORKM_StashKeyDbPwd(keyName.c_str(), next.c_str()) != QORKM_OK)
        QORCAPICMD_THROW(1, 0, "");
}

}  // namespace wex::keytool
