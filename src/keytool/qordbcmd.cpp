// The base of the key-database commands: the handle it owns and what several
// of them read the same way.
#include "keytool/qordbcmd.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "keytool/qorcapicmd_constants.h"
#include "keytool/qorcapicmdexception.h"
#include "keytool/qorcapicmdutilities.h"

namespace wex::keytool {

// Holds the steps that key-database commands share: turning option text into an expiry time,
// obtaining a new or current password, and checking that a CMS database opens. The open handle is
// a member, with 0 meaning none; code that closes it itself has to reset it to 0, or this
// destructor would close it a second time. Errors are thrown, so the destructor is also what
// closes the database when a command ends early.
QorDBCmd::~QorDBCmd() {
    if (handle != 0) (void)QORKM_CloseKeyDb(handle);
}

void QorDBCmd::execute(QorCapiTokenizer&) const {}

int64_t QorDBCmd::expiryFrom(const char* value, int32_t help) {
    if (value == nullptr || *value == '\0' || !isdigstr(value))
        QORCAPICMD_THROW(QORCAPICMD_ERROR_INCORRECT_EXPIRY, help, value != nullptr ? value : "");
    // At most five characters, so the number cannot overflow.
    const std::size_t length = std::strlen(value);
    // Text longer than five characters becomes -1 and is refused below even when its value is
    // small: "00030" gives 30, "000030" is out of range.
    const long days = length <= 5 ? std::strtol(value, nullptr, 10) : -1;
    if (days < 0 || days > 10000)
        QORCAPICMD_THROW(QORCAPICMD_ERR_DATE_OUT_OF_RANGE, 0, value);
    // Zero stays 0 instead of becoming the present moment, which would be a password about to
    // expire.
    if (days == 0) return 0;
    // The result is an absolute time counted from now, not a number of days.
    return static_cast<int64_t>(::time(nullptr)) +
           days * QORCAPICMD_HOURSPERDAY * QORCAPICMD_SECONDSPERHOUR;
}

void QorDBCmd::newPassword(QorCapiTokenizer& tokenizer, const char* tag, int32_t help,
                           QorBuffer& out) {
    const char* value = tokenizer.getParam(tag, nullptr);
    // A database under an empty password is open to anyone who finds it.
    if (value == nullptr) QORCAPICMD_THROW(QORCAPICMD_ERROR_MISSING_TAG, help, tag);
    passwordFromOption(value, QORCAPICMD_PROMPT_FOR_NEW_PASSWORD, out);
    // Tested on what passwordFromOption delivered, since an option that is present can still yield
    // an empty password.
    if (out.empty()) QORCAPICMD_THROW(QORCAPICMD_ERROR_MISSING_TAG, help, tag);
    if (tokenizer.isPresent(QORCAPICMD_TAG_STRONG) &&
        QORKM_CheckPasswordStrength(out.c_str()) != QORKM_OK)
        QORCAPICMD_THROW(QORCAPICMD_ERR_WEAK_PASSWORD_STRENGTH, 0, "");
}

void QorDBCmd::openCmsAndClose(QorCapiTokenizer& tokenizer, int32_t help, std::string& name,
                               QorBuffer& password) {
    if (!tokenizer.isPresent(QORCAPICMD_TAG_DB))
        QORCAPICMD_THROW(QORCAPICMD_ERROR_MISSING_TAG, help, QORCAPICMD_TAG_DB);
    bool cms = false;
    rc = open_db(tokenizer, handle, &cms, &name, &password, false, false);
    if (!cms) QORCAPICMD_THROW(1, 0, "DB must be CMS type");
    (void)QORKM_CloseKeyDb(handle);
    handle = 0;
}

void QorDBCmd::currentPassword(QorCapiTokenizer& tokenizer, const _qorkm_dbdescriptor& d,
                               const QorString& details, QorBuffer& out) {
    out.setSensitiveData();
    if (const char* value = tokenizer.getParam(QORCAPICMD_TAG_PASSWORD, nullptr);
        value != nullptr) {
        passwordFromOption(value, QORCAPICMD_PROMPT_FOR_PASSWORD, out);
        return;
    }
    int32_t required = 0;
    if (const int code = QORKM_IsPasswordRequired(&d, &required); code != QORKM_OK)
        QORCAPICMD_THROW(code, 0, details);
    // When no password is required, out is left as it came and nobody is prompted.
    if (required != 0) QorCapiCmdUtilities::promptForPassword(QORCAPICMD_PROMPT_FOR_PASSWORD, out);
}

}  // namespace wex::keytool
