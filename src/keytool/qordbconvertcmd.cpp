// -keydb -convert: a CMS database and its request database copied into a new
// database created for FIPS mode.
#include <string>
#include <vector>

#include "keytool/qorcapicmd_constants.h"
#include "keytool/qorcapicmdexception.h"
#include "keytool/qordbcmd.h"

namespace wex::keytool {
namespace {

// Copies the entries of a CMS database, then those of its request database, into a new database
// created in FIPS mode. The source is opened first, the target is created next, and entries are
// imported by the source's file name with labels listed from the open handles. OpenHandle closes
// its handle at scope end unless the value was reset to 0, and it cannot be copied, since two
// copies would close one handle twice. Once the target exists, a QORCAPICMDException removes it
// again before going further.
struct OpenHandle {
    uint32_t value = 0;
    OpenHandle() = default;
    OpenHandle(const OpenHandle&) = delete;
    OpenHandle& operator=(const OpenHandle&) = delete;
    ~OpenHandle() {
        if (value != 0) (void)QORKM_CloseKeyDb(value);
    }
};

// Turns a library code into an exception, which is what lets execute undo its work in a single
// catch block.
void check(int code) {
    if (code != QORKM_OK) QORCAPICMD_THROW(code, 0, "");
}

LabelListPtr labelsOf(uint32_t handle) {
    _qorkm_labelnode* raw = nullptr;
    check(QORKM_GetKeyDbLabelList(handle, &raw));
    // A null list is a valid result and means no entries; execute tests for it before importing.
    return LabelListPtr(raw);
}

// The request database beside a database, opened (created when missing).
std::string openRequests(const std::string& name, const QorBuffer& password, OpenHandle& out) {
    // Room for four characters beyond the name and the terminating zero: a name of 8 characters
    // gets 13 bytes.
    std::vector<char> buffer(name.size() + 5);
    if (QORKM_GetReqDbFileName(name.c_str(), buffer.data()) != QORKM_OK ||
        QORKM_OpenReqKeyDb(buffer.data(), password.c_str(), &out.value) != QORKM_OK)
        QORCAPICMD_THROW(1, 0, "");
    return buffer.data();
}

}  // namespace

void QorDBConvertCmd::execute(QorCapiTokenizer& tokenizer) {
    const char* newDb = tokenizer.getParam(QORCAPICMD_TAG_NEW_DB_NAME, nullptr);
    if (newDb == nullptr)
        QORCAPICMD_THROW(QORCAPICMD_ERROR_MISSING_TAG, QORCAPICMD_HELP_KEYDB_CONVERT,
                         QORCAPICMD_TAG_NEW_DB_NAME);
    const std::string newName = newDb;
    if (!tokenizer.isPresent(QORCAPICMD_TAG_DB))
        QORCAPICMD_THROW(QORCAPICMD_ERROR_MISSING_TAG, QORCAPICMD_HELP_KEYDB_CONVERT,
                         QORCAPICMD_TAG_DB);
    bool cms = false;
    std::string sourceName;
    QorBuffer sourcePassword;
    rc = open_db(tokenizer, handle, &cms, &sourceName, &sourcePassword, false, false);
    if (!cms) QORCAPICMD_THROW(1, 0, "DB must be CMS type");

    QorBuffer targetPassword;
    targetPassword.setSensitiveData();
    if (tokenizer.getParam(QORCAPICMD_TAG_NEW_PASSWORD, nullptr) != nullptr)
        newPassword(tokenizer, QORCAPICMD_TAG_NEW_PASSWORD,
                              QORCAPICMD_HELP_KEYDB_CONVERT, targetPassword);
    else
        targetPassword = sourcePassword;
    // The source's own empty password is not carried over to a new database.
    if (targetPassword.empty())
        QORCAPICMD_THROW(QORCAPICMD_ERROR_MISSING_TAG, QORCAPICMD_HELP_KEYDB_CONVERT,
                         QORCAPICMD_TAG_NEW_PASSWORD);
    // newPassword has already checked a password given as an option; this also covers one taken
    // over from the source.
    if (tokenizer.isPresent(QORCAPICMD_TAG_STRONG) &&
        QORKM_CheckPasswordStrength(targetPassword.c_str()) != QORKM_OK)
        QORCAPICMD_THROW(QORCAPICMD_ERR_WEAK_PASSWORD_STRENGTH, 0, "");

    // A source whose expiry cannot be read gives a database without one.
    int64_t expiry = 0;
    if (QORKM_GetKeyDbPwdExpireTime(sourceName.c_str(), sourcePassword.c_str(), &expiry) !=
        QORKM_OK)
        expiry = 0;
    OpenHandle created;
    // A failed creation throws before the try block is entered, so a file that already stood under
    // the new name is not removed by the handler.
    rc = QORKM_CreateNewKeyDbFIPS(newName.c_str(), targetPassword.c_str(), expiry, &created.value);
    check(rc);

    try {
        // With this option the entries the new database was created with are deleted first,
        // leaving those imported from the source.
        if (tokenizer.isPresent(QORCAPICMD_TAG_PRESERVE)) {
            const LabelListPtr own = labelsOf(created.value);
            for (const _qorkm_labelnode* n = own.get(); n != nullptr; n = n->next)
                check(QORKM_DeleteKey(created.value, n->label));
        }
        const LabelListPtr entries = labelsOf(handle);
        if (entries) check(QORKM_ImportKeys(created.value, sourceName.c_str(),
                                            sourcePassword.c_str(), entries.get()));
        check(QORKM_CloseKeyDb(handle));
        handle = 0;

        OpenHandle sourceRequests;
        const std::string sourceRequestName =
            openRequests(sourceName, sourcePassword, sourceRequests);
        const LabelListPtr requests = labelsOf(sourceRequests.value);
        const uint32_t newHandle = created.value;
        // Reset before the close, so that neither the handler nor the destructor closes the handle
        // again if the close fails.
        created.value = 0;
        check(QORKM_CloseKeyDb(newHandle));

        OpenHandle newRequests;
        (void)openRequests(newName, targetPassword, newRequests);
        if (requests)
            check(QORKM_ImportKeys(newRequests.value, sourceRequestName.c_str(),
                                   sourcePassword.c_str(), requests.get()));
    } catch (const QORCAPICMDException&) {
        // No half-converted database stays behind.
        if (created.value != 0) (void)QORKM_CloseKeyDb(created.value);
        created.value = 0;
        // The request handles were closed when the try block was left, before this removal. If the
        // removal fails, its code replaces the first error.
        if (const int code = QORKM_RemoveKeyDb(newName.c_str()); code != QORKM_OK)
            QORCAPICMD_THROW(code, 0, "");
        throw;
    }
}

}  // namespace wex::keytool
