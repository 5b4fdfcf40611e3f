// Opening the key database a command works on: its kind, its password (an
// option, a typed line, the stash file, a prompt), PKCS#11 tokens with a
// secondary database, and PKCS#12 files converted into a temporary database.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>

#include "keytool/qorcapicmd_constants.h"
#include "keytool/qorcapicmdexception.h"
#include "keytool/qorcapicmdutilities.h"
#include "keytool/qorcmd.h"
#include "wex/unique_file.h"

namespace wex::keytool {
namespace {

// Finds out which key database a command means, gets its password and opens it, leaving a handle
// for the later library calls. open_db() does this in fixed steps: choose the kind, describe it to
// the library, obtain the password, then open, create or convert. Token databases may get a
// secondary database attached, and file kinds the library call does not open directly can be
// imported into a temporary database in a private directory. That directory is created on first
// need and held by the command object, so it must outlive the use of the handle.
enum class DbKind { Cms, Pkcs11, Pkcs12, Pkcs7, Csp };

// The trace component of the stash reader.
constexpr uint32_t kStashTraceComponent = 0x40;

// The match is exact, including case.
bool isCspStoreName(const std::string& name) {
    for (const char* store : QORCAPICMD_CSP_STORE_NAMES)
        if (name == store) return true;
    return false;
}

bool contains(const std::string& name, const char* part) {
    return name.find(part) != std::string::npos;
}

// Case is ignored, and a word outside the five known ones throws.
DbKind kindFromWord(const char* word) {
    const std::string lower = QorCapiCmdUtilities::strlower(word);
    if (lower == QORCAPICMD_PKCS12_KEYDB) return DbKind::Pkcs12;
    if (lower == QORCAPICMD_PKCS7_KEYDB) return DbKind::Pkcs7;
    if (lower == QORCAPICMD_CSP_KEYDB) return DbKind::Csp;
    if (lower == QORCAPICMD_CMS_KEYDB) return DbKind::Cms;
    if (lower == QORCAPICMD_PKCS11_KEYDB) return DbKind::Pkcs11;
    QORCAPICMD_THROW(QORCAPICMD_ERROR_INCORRECT_FORMAT, QORCAPICMD_HELP, word);
}

// Used when no type is given. A part matches anywhere in the name and with its exact case, so
// "a.p12.kdb" counts as Pkcs12, and a name matching nothing falls back to Cms.
DbKind kindFromName(const std::string& name) {
    if (contains(name, ".p12") || contains(name, ".pfx")) return DbKind::Pkcs12;
    if (contains(name, ".p7") || contains(name, ".eml") || contains(name, ".smime"))
        return DbKind::Pkcs7;
    if (isCspStoreName(name)) return DbKind::Csp;
    return DbKind::Cms;
}

// Turns any library code but QORKM_OK into an exception carrying the message.
void check(int rc, const QorString& message) {
    if (rc != QORKM_OK) QORCAPICMD_THROW(rc, 0, message);
}


}  // namespace

// The target flag switches to the target options and prompt, and allows a missing Cms database to
// be created. The cms, name and password outputs may each be null. Failures are thrown, so a
// return means QORKM_OK, though handle is set only on paths that open something.
int32_t QorCmd::open_db(QorCapiTokenizer& tokenizer, uint32_t& handle, bool* cms,
                        std::string* name, QorBuffer* password, bool target, bool convertPkcs12) {
    const bool fips = tokenizer.isPresent(QORCAPICMD_TAG_FIPS);
    const char* dbTag = target ? QORCAPICMD_TAG_TARGET : QORCAPICMD_TAG_DB;
    const char* typeTag = target ? QORCAPICMD_TAG_TARGET_TYPE : QORCAPICMD_TAG_TYPE;
    const char* passwordTag = target ? QORCAPICMD_TAG_TARGET_PW : QORCAPICMD_TAG_PASSWORD;
    const char* prompt =
        target ? QORCAPICMD_PROMPT_FOR_TARGET_PASSWORD : QORCAPICMD_PROMPT_FOR_PASSWORD;

    DbKind kind = DbKind::Cms;
    std::string dbName;
    if (tokenizer.isPresent(dbTag)) {
        const char* value = tokenizer.getParam(dbTag, nullptr);
        // An option can be present without a value, which is an error of its own.
        if (value == nullptr) QORCAPICMD_THROW(QORCAPICMD_ERROR_MISSING_TAG, QORCAPICMD_HELP, dbTag);
        dbName = value;
        const char* type = tokenizer.getParam(typeTag, "");
        // An explicit type wins over what the name suggests.
        kind = *type != '\0' ? kindFromWord(type) : kindFromName(dbName);
    } else if (tokenizer.isPresent(QORCAPICMD_TAG_CRYPTO)) {
        const char* module = tokenizer.getParam(QORCAPICMD_TAG_CRYPTO, nullptr);
        if (module == nullptr)
            QORCAPICMD_THROW(QORCAPICMD_ERROR_MISSING_TAG, QORCAPICMD_HELP, QORCAPICMD_TAG_CRYPTO);
        dbName = module;
        // The module option serves both token kinds; a known store name selects Csp, anything else
        // is taken as a PKCS#11 module.
        kind = isCspStoreName(dbName) ? DbKind::Csp : DbKind::Pkcs11;
    } else {
        QORCAPICMD_THROW(QORCAPICMD_ERROR_MISSING_TAG, QORCAPICMD_HELP, dbTag);
    }

    // The descriptor keeps raw pointers into dbName and tokenLabel, so neither string may change
    // or go away before its last use in the open calls below. Pkcs12 and Pkcs7 do not use it.
    _qorkm_dbdescriptor description{};
    std::string tokenLabel;
    if (kind == DbKind::Cms) {
        description.kind = QORKM_DB_KIND_CMS;
        description.fileName = dbName.c_str();
    } else if (kind == DbKind::Csp || kind == DbKind::Pkcs11) {
        if (!tokenizer.isPresent(QORCAPICMD_TAG_TOKENLABEL))
            QORCAPICMD_THROW(QORCAPICMD_ERROR_MISSING_TAG, QORCAPICMD_HELP,
                             QORCAPICMD_TAG_TOKENLABEL);
        tokenLabel = tokenizer.getParam(QORCAPICMD_TAG_TOKENLABEL, QORCAPICMD_DEFAULT_TOKENLABEL);
        description.kind = kind == DbKind::Csp ? QORKM_DB_KIND_CSP : QORKM_DB_KIND_PKCS11;
        description.cryptoModule = kind == DbKind::Csp ? "" : dbName.c_str();
        description.tokenLabel = tokenLabel.c_str();
    }

    QorBuffer secret;
    // Marked before any password is written into it.
    secret.setSensitiveData();
    // A password option wins over the stash file, and prompting comes last. Token and Pkcs7
    // databases are not prompted for, so their password may stay empty.
    if (const char* value = tokenizer.getParam(passwordTag, nullptr); value != nullptr) {
        passwordFromOption(value, prompt, secret);
    } else if (tokenizer.isPresent(QORCAPICMD_TAG_STASHED)) {
        char* stashed = recoverStashedPassword(dbName);
        if (stashed == nullptr) QORCAPICMD_THROW(1, 0, "recoverstash");
        const std::size_t length = std::strlen(stashed);
        secret.assign(stashed, length);
        // The buffer has its own copy, so the heap copy is wiped before it is freed.
        QorCapiCmdUtilities::wipe(stashed, length);
        qor_free(stashed);
    } else if (kind == DbKind::Cms) {
        int32_t required = 0;
        const int rc = QORKM_IsPasswordRequired(&description, &required);
        // A missing target is no error, as it is created below; a missing source is.
        if (rc == QORKM_ERR_KEYDB_NOT_EXIST) {
            if (!target) QORCAPICMD_THROW(rc, 0, dbName);
        } else {
            check(rc, dbName);
            if (required != 0) QorCapiCmdUtilities::promptForPassword(prompt, secret);
        }
    } else if (kind == DbKind::Pkcs12) {
        QorCapiCmdUtilities::promptForPassword(prompt, secret);
    }

    bool isCms = kind == DbKind::Cms;
    // Both flags record the kind that was given, so openedPkcs12_ stays true even after a
    // conversion makes isCms true.
    openedPkcs12_ = kind == DbKind::Pkcs12;
    openedToken_ = kind == DbKind::Pkcs11 || kind == DbKind::Csp;
    switch (kind) {
        case DbKind::Cms:
            // An existing target is opened like a source; only a missing one is created.
            if (!target || QORKM_IsFilePresent(dbName.c_str()) != 0) {
                check(QORKM_OpenKeyDb(dbName.c_str(), secret.c_str(), &handle), dbName);
            } else {
                // A new database under an empty password is open to anyone.
                if (secret.empty())
                    QORCAPICMD_THROW(QORCAPICMD_ERROR_MISSING_TAG, QORCAPICMD_HELP, passwordTag);
                std::cout << "Creating:" << dbName << "\n";
                // Clears companion files a removed database left behind.
                (void)QORKM_RemoveKeyDb(dbName.c_str());
                check(QORKM_CreateNewKeyDb(dbName.c_str(), secret.c_str(), 0, &handle), dbName);
            }
            break;
        case DbKind::Csp:
            check(QORKM_OpenKeyDbX(&description, secret.c_str(), &handle), "csp");
            break;
        case DbKind::Pkcs11: {
            // The token must be open first, because do_secondary() attaches the second database to
            // its handle.
            check(QORKM_OpenKeyDbX(&description, secret.c_str(), &handle), "pkcs11");
            uint32_t secondary = 0;
            (void)do_secondary(tokenizer, handle, secondary);
            break;
        }
        case DbKind::Pkcs12:
        case DbKind::Pkcs7:
            // A target file of these kinds is not opened or created here, and handle is left as it
            // was.
            if (target) {
                if (QORKM_IsFilePresent(dbName.c_str()) == 0)
                    std::cout << "Creating:" << dbName << "\n";
            } else if (convertPkcs12) {
                // The temporary database takes the same password as the source file, so the name
                // and password handed back to the caller belong together.
                const std::string temporary = tmpkdbnam(privateDirectory());
                (void)convertp12(dbName, secret, temporary, secret, handle, fips);
                dbName = temporary;
                isCms = true;
            }
            break;
    }
    if (cms != nullptr) *cms = isCms;
    if (name != nullptr) *name = dbName;
    // The output is marked sensitive before the password is copied into it.
    if (password != nullptr) {
        password->setSensitiveData();
        *password = secret;
    }
    return QORKM_OK;
}

// A lone "-" means the password is typed in after a prompt on its own line; any other value is the
// password itself.
void QorCmd::passwordFromOption(const char* value, const char* prompt, QorBuffer& out) {
    if (std::strcmp(value, "-") == 0) {
        QorCapiCmdUtilities::promptForPassword((std::string(prompt) + "\n").c_str(), out);
        return;
    }
    out.setSensitiveData();
    out.assign(value, std::strlen(value));
}

const std::string& QorCmd::privateDirectory() {
    // Private to this run and removed when the command ends: temporary
    // databases there hold private keys.
    if (!conversionDir_) {
        auto dir =
            std::make_unique<wex::UniqueTempDir>(QorCapiCmdUtilities::gettmpdir() + "qorcapicmd");
        // Tested before the member is set, so a failed directory is not kept for a later call.
        if (!dir->valid())
            QORCAPICMD_THROW(QORKM_ERR_DATABASE_CREATE, 0, QorCapiCmdUtilities::gettmpdir());
        conversionDir_ = std::move(dir);
    }
    return conversionDir_->path();
}

// open_db() with conversion off: a Pkcs12 or Pkcs7 source passes without error but is not opened,
// and handle stays unset.
int32_t QorCmd::open_db_cms(QorCapiTokenizer& tokenizer, uint32_t& handle, bool* cms,
                            std::string* name, QorBuffer* password, bool target) {
    return open_db(tokenizer, handle, cms, name, password, target, false);
}

// Builds the name from local time, with tm_year counted from 1900 and tm_mon from 0: 5 March 2024,
// 14:07:09 gives "k1240205140709.kdb". Names differ only by the second; the private directory
// keeps runs apart.
std::string QorCmd::tmpkdbnam(const std::string& directory) {
    const time_t now = ::time(nullptr);
    struct tm local {};
    // If the time cannot be converted, zeroed fields still give a usable name.
    if (qor_localtime(&now, &local) == nullptr) local = {};
    char stamp[64];
    (void)std::snprintf(stamp, sizeof stamp, "k%02d%02d%02d%02d%02d%02d.kdb", local.tm_year,
                        local.tm_mon, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return directory + "/" + stamp;
}

// Does nothing, and leaves secondary untouched, when the option is absent. Otherwise it opens the
// second database and links it to handle, throwing on failure.
int32_t QorCmd::do_secondary(QorCapiTokenizer& tokenizer, uint32_t handle, uint32_t& secondary) {
    if (!tokenizer.isPresent(QORCAPICMD_TAG_SECONDARYDB)) return QORKM_OK;
    const char* value = tokenizer.getParam(QORCAPICMD_TAG_SECONDARYDB, nullptr);
    if (value == nullptr)
        QORCAPICMD_THROW(QORCAPICMD_ERROR_MISSING_TAG, QORCAPICMD_HELP,
                         QORCAPICMD_TAG_SECONDARYDB);
    const std::string dbName = value;
    QorBuffer secret;
    secret.setSensitiveData();
    if (const char* pw = tokenizer.getParam(QORCAPICMD_TAG_SECONDARYDBPW, nullptr); pw != nullptr) {
        passwordFromOption(pw, QORCAPICMD_PROMPT_FOR_SECOND_PASSWORD, secret);
    } else {
        _qorkm_dbdescriptor description{};
        description.kind = QORKM_DB_KIND_CMS;
        description.fileName = dbName.c_str();
        int32_t required = 0;
        const int rc = QORKM_IsPasswordRequired(&description, &required);
        // A missing file is let through here because the open call below reports it.
        if (rc != QORKM_ERR_KEYDB_NOT_EXIST) {
            check(rc, dbName);
            if (required != 0)
                QorCapiCmdUtilities::promptForPassword(QORCAPICMD_PROMPT_FOR_SECOND_PASSWORD,
                                                       secret);
        }
    }
    check(QORKM_OpenKeyDb(dbName.c_str(), secret.c_str(), &secondary), dbName);
    check(QORKM_SetSecondaryKeyDb(handle, secondary), dbName);
    return QORKM_OK;
}

// Creates an empty temporary database, imports the file's keys into it and leaves it open in
// handle. A file left under the temporary name is removed first.
int32_t QorCmd::convertp12(const std::string& file, const QorBuffer& password,
                           const std::string& temporaryName, const QorBuffer& temporaryPassword,
                           uint32_t& handle, bool fips) {
    (void)QORKM_RemoveKeyDb(temporaryName.c_str());
    check(QORKM_CreateNewKeyDb(temporaryName.c_str(), temporaryPassword.c_str(), 0, &handle),
          temporaryName);
    _qorkm_labelnode* raw = nullptr;
    check(QORKM_GetKeyDbLabelList(handle, &raw), "");
    // The converted database holds only what the file brings.
    const LabelListPtr labels(raw);
    // Deletes whatever entries the new database starts with. The first failed deletion ends the
    // loop, and the import still goes ahead.
    for (const _qorkm_labelnode* node = labels.get(); node != nullptr; node = node->next)
        if (QORKM_DeleteKey(handle, node->label) != QORKM_OK) break;
    const int rc =
        QORKM_ImportKeysFromPFXFileEx(handle, file.c_str(), password.c_str(), fips ? 1 : 0);
    // This one code gets a clearer error of its own; other failures go through check() below.
    if (rc == QORKM_ERR_PKCS12_FIPS_PROTECTION)
        QORCAPICMD_THROW(QORCAPICMD_ERROR_PKCS12_FIPS_UNSUPPORTED, 0, file);
    check(rc, file);
    return QORKM_OK;
}

// Replaces an extension of up to three characters and otherwise appends. "key.kdb" has its dot at
// 3 and size 7, so 3 + 4 >= 7 gives "key.sth"; "key.data" has size 8 and becomes "key.data.sth".
std::string QorCmd::stashFileName(const std::string& databaseName) {
    if (databaseName.empty()) return {};
    const auto dot = databaseName.rfind('.');
    if (dot != std::string::npos && dot + 4 >= databaseName.size())
        return databaseName.substr(0, dot + 1) + "sth";
    return databaseName + ".sth";
}

// Returns a zero-terminated password from qor_malloc(), which the caller must wipe and release
// with qor_free(), or null if the stash cannot be read or memory runs out.
char* QorCmd::recoverStashedPassword(const std::string& databaseName) {
    qor_trace(kStashTraceComponent, 1, "recoverStashedPassword: %s", databaseName.c_str());
    const std::string stash = stashFileName(databaseName);
    if (stash.empty()) return nullptr;
    const wex::UniqueFile file(std::fopen(stash.c_str(), "rb"));
    if (!file) {
        qor_trace(kStashTraceComponent, 1, "fopen failed: errno is %d", errno);
        return nullptr;
    }
    unsigned char block[QOR_STASH_FILE_SIZE];
    const std::size_t got = std::fread(block, 1, sizeof block, file.get());
    // A short file is refused, and the bytes already read are wiped. Bytes beyond the block size
    // are not looked at.
    if (got < sizeof block) {
        QorCapiCmdUtilities::wipe(block, sizeof block);
        qor_trace(kStashTraceComponent, 1, "Incorrect file length");
        return nullptr;
    }
    // Undoes the mask byte by byte; a stored byte equal to the mask becomes the zero that ends the
    // password.
    for (unsigned char& b : block) b = static_cast<unsigned char>(b ^ QOR_STASH_MASK);
    // A block without a zero byte gives at most QORKM_STASH_PASSWORD_MAX characters.
    std::size_t length = 0;
    while (length < QORKM_STASH_PASSWORD_MAX && block[length] != 0) ++length;
    auto* password = static_cast<char*>(qor_malloc(length + 1));
    if (password == nullptr) {
        // No early return here: the block must still be wiped below.
        qor_trace(kStashTraceComponent, 1, "Memory allocation failed");
    } else {
        std::memcpy(password, block, length);
        password[length] = '\0';
    }
    QorCapiCmdUtilities::wipe(block, sizeof block);
    return password;
}

}  // namespace wex::keytool
