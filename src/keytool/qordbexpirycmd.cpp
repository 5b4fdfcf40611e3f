// -keydb -expiry: when the password of a database file expires.
#include <ctime>
#include <iostream>
#include <string>

#include "keytool/qorcapicmd_constants.h"
#include "keytool/qorcapicmdexception.h"
#include "keytool/qordbcmd.h"

namespace wex::keytool {

// Looks up when the password of the named database expires and prints it as a local date and time.
// The lookup is given the current password, so currentPassword obtains it first, from the option
// or, where one is required, by prompting. An expiry of 0 is printed as a plain 0 instead of a
// date in 1970.
void QorDBExpiryCmd::execute(QorCapiTokenizer& tokenizer) {
    const char* value = tokenizer.getParam(QORCAPICMD_TAG_DB, nullptr);
    if (value == nullptr)
        QORCAPICMD_THROW(QORCAPICMD_ERROR_MISSING_TAG, QORCAPICMD_HELP_KEYDB_EXPIRY,
                         QORCAPICMD_TAG_DB);
    const std::string db = value;
    _qorkm_dbdescriptor description{};
    description.kind = QORKM_DB_KIND_CMS;
    description.fileName = db.c_str();
    QorBuffer password;
    currentPassword(tokenizer, description, db, password);
    int64_t expiry = 0;
    rc = QORKM_GetKeyDbPwdExpireTime(db.c_str(), password.c_str(), &expiry);
    if (rc != QORKM_OK) QORCAPICMD_THROW(rc, 0, db);

    std::cout << QORCAPICMD_KEY_DATABASE_EXPIRY << " ";
    if (expiry == 0) {
        std::cout << "0";
    } else {
        const time_t when = static_cast<time_t>(expiry);
        struct tm local {};
        // Starts empty, so that a failed time conversion prints nothing instead of stray bytes.
        char text[128] = "";
        if (qor_localtime(&when, &local) != nullptr)
            (void)std::strftime(text, sizeof text, "%A, %d %B %Y %X %p %Z", &local);
        std::cout << text;
    }
    std::cout << "\n";
}

}  // namespace wex::keytool
