// The agent's key store over the key-database manager: set-up at toolkit
// start, the newest CA certificate, the client certificate, and the
// backup-protected replacement of the client certificate.
#include "security/keystore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "common/atomic_file.h"
#include "common/file_utils.h"
#include "common/text_utils.h"
#include "common/typed_trace.h"
#include "security/keydb_manager.h"
#include "security/stash_file.h"
#include "wex/unique_fd.h"

namespace {

// Keeps one process-wide record of key store paths and passwords, and opens a fresh key database
// manager from it for each operation on the store. A successful setupKeystore or
// initKeystoreManager has to come first, because the other calls take their paths and password
// from that record, which starts with empty paths. Set-up picks the password from the stash file
// or the default, creates or opens the database, writes a missing stash and then takes in a
// dropped CA certificate. The certificate calls report what the database holds or change its
// client entry. The backup calls copy the database file itself and can rename the copy back.
constexpr char kFile[] = "keystore.cpp";
constexpr int kNet = TRACE_NETWORK;
// Subject texts of the client certificate are read into buffers of this size.
constexpr std::size_t kSubjectTextSize = 256;

using wex::typed::error;
using wex::typed::traceMid;
using wex::typed::traceMin;

// The bytes are zeroed before clear(), because clear() only resets the length and leaves the old
// characters in the buffer. explicit_bzero is used since the compiler may not drop it as a dead
// store, which it could do with memset.
void wipe(std::string& text) {
    if (!text.empty()) explicit_bzero(text.data(), text.size());
    text.clear();
}

// All five paths derive from one base directory and are replaced together by a single move, so
// they name files of the same key store.
struct KeystorePaths {
    std::string dir;
    std::string keyDb;
    std::string stash;
    std::string backup;
    std::string certFile;
};

// State shared by the functions below. fixPathsAndPassword replaces paths and password, while the
// default password and its flag change through setDefaultKeyDbPassword and
// loadDefaultKeyDbPassword. The getters hand out pointers into these strings, so such a pointer
// holds only until the string behind it is next changed.
struct KeystoreState {
    KeystorePaths paths;
    std::string password;
    std::string defaultPassword = kDefaultKeyDbPassword;
    // Set while the deployment's password file exists but cannot be read.
    bool defaultUnusable = false;
    // Runs at normal process exit, as the one instance is a namespace-scope object, and zeroes
    // both passwords before their memory is released.
    ~KeystoreState() {
        wipe(password);
        wipe(defaultPassword);
    }
};
KeystoreState state;

// lstat looks at the name itself and does not follow a symbolic link, so a link whose target is
// gone still counts as present.
bool fileExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The key store's paths under the base directory; false when one does not fit.
bool buildPaths(const char* baseDir, KeystorePaths& paths) {
    // Without a base directory there is nothing to build on, and constructing a std::string from
    // null would be undefined.
    if (baseDir == nullptr) return false;
    paths.dir = std::string(baseDir) + "/" + kKeystoreDirName;
    traceMid(kNet, kFile, "buildPaths", __LINE__, "The Keystore directory is=(%s)",
             paths.dir.c_str());
    paths.keyDb = paths.dir + "/" + kKeyDbFileName;
    paths.stash = paths.dir + "/" + kStashFileName;
    paths.backup = paths.dir + "/" + kKeyDbBackupFileName;
    paths.certFile = paths.dir + "/" + kCaDropFileName;
    // The extra 1 is the terminating NUL: a path of kKeystorePathSize - 1 characters just fits,
    // one of kKeystorePathSize does not. The directory needs no check of its own because each file
    // path contains it and is longer.
    for (const std::string* path : {&paths.keyDb, &paths.stash, &paths.backup, &paths.certFile}) {
        if (path->size() + 1 > kKeystorePathSize) return false;
    }
    return true;
}

// Steps shared by set-up and the manager's initialisation: the paths and the
// password, from the stash file when there is one. The state changes only
// when both were had. stashPresent and databasePresent tell what was found.
int fixPathsAndPassword(const char* function, const char* baseDir, bool* stashPresent,
                        bool* databasePresent) {
    // Filled as a local copy and moved into the shared state only at the end, so a failed call
    // leaves the paths and password of an earlier successful one in use.
    KeystorePaths paths;
    if (!buildPaths(baseDir, paths)) {
        error(kNet, kFile, function, __LINE__, "Couldn't build keystore info");
        return KEYSTORE_FAILED;
    }
    // Both answers are taken before anything is created. setupKeystore relies on this to tell a
    // first start from a later one after it has begun to write files.
    const bool haveStash = fileExists(paths.stash);
    const bool haveDb = fileExists(paths.keyDb);
    traceMid(kNet, kFile, function, __LINE__,
             "Key db file=(%s), stash file=(%s), certificate file=(%s)", paths.keyDb.c_str(),
             paths.stash.c_str(), paths.certFile.c_str());
    std::string password;
    if (!haveStash) {
        traceMid(kNet, kFile, function, __LINE__,
                 "The stash file is not present -> setting the keydb password to the default "
                 "password...");
        // The deployment's password file in the same directory takes precedence over the default
        // already held. If that file exists but gives no password, the call fails here rather than
        // going on with a different default.
        if (loadDefaultKeyDbPassword(paths.dir.c_str()) != 0) return KEYSTORE_FAILED;
        password = state.defaultPassword;
    } else {
        traceMid(kNet, kFile, function, __LINE__,
                 "The stash file is present -> recover the password ...");
        std::array<char, kKeystorePasswordSize> buffer{};
        const int rc = readStashFile(paths.stash.c_str(), buffer.data(), buffer.size());
        // Assigning from a char pointer copies up to the first NUL, so the string gets just the
        // password and not the zero padding of the buffer.
        password = buffer.data();
        // Cleared before rc is looked at, so the plain text leaves the stack buffer on the failing
        // path as well as the good one.
        explicit_bzero(buffer.data(), buffer.size());
        if (rc != 0) {
            wipe(password);
            error(kNet, kFile, function, __LINE__,
                  "ERROR - The stahsed password was NOT recovered");
            return KEYSTORE_FAILED;
        }
    }
    state.paths = std::move(paths);
    // The old password is zeroed first, since the move assignment that follows would release or
    // reuse its storage without clearing it.
    wipe(state.password);
    state.password = std::move(password);
    // The two outputs are optional: initKeystoreManager passes null for both, as it only needs the
    // shared state filled.
    if (stashPresent != nullptr) *stashPresent = haveStash;
    if (databasePresent != nullptr) *databasePresent = haveDb;
    return KEYSTORE_OK;
}

// A CA certificate is taken from the key store directory only when nobody
// but the agent's user can have put it there.
bool dropDirectoryTrusted(const std::string& dir) {
    // With lstat a symbolic link to a directory is seen as a link and fails the S_ISDIR test, so
    // the answer concerns the named entry and not some other place it points to.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return false;
    // All three conditions must hold: a real directory, owned by the effective user, with no write
    // bit for group or others. Mode 0755 passes, as 0755 & 0022 is 0; mode 0775 fails, as the
    // group write bit 0020 remains.
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Needs a manager whose database is already created or opened. It returns nothing because each
// outcome here is at most a warning: set-up succeeds with or without a dropped certificate.
void takeDroppedCaCertificate(KeyDbManager& manager) {
    const KeystorePaths& paths = state.paths;
    traceMid(kNet, kFile, "setupKeystore", __LINE__,
             "Checking the presence of the certificate file %s...", paths.certFile.c_str());
    if (!fileExists(paths.certFile)) {
        traceMid(kNet, kFile, "setupKeystore", __LINE__,
                 "The certificate file is NOT present -> do nothing ...");
        return;
    }
    // Checked before the file is handed to the manager. On refusal neither the database nor the
    // file is touched, so the certificate can still be taken at a later set-up once the
    // directory's owner and mode are in order.
    if (!dropDirectoryTrusted(paths.dir)) {
        traceMin(kNet, kFile, "setupKeystore", __LINE__,
                 "WARNING - The certificate file %s is not trusted: its directory %s is not "
                 "owned by the agent's user or is writable by others - the file is kept",
                 paths.certFile.c_str(), paths.dir.c_str());
        return;
    }
    traceMid(kNet, kFile, "setupKeystore", __LINE__,
             "The certificate file is present -> adding it to vornix key db ...");
    if (manager.addCACertificate(manager.db.get(), paths.certFile.c_str()) != KEYDB_OK) {
        traceMin(kNet, kFile, "setupKeystore", __LINE__,
                 "WARNING - The certificate file %s hasn't been added to db %s",
                 paths.certFile.c_str(), paths.keyDb.c_str());
    }
    // Reached whether or not the certificate was added, so a file the manager turned down is not
    // offered again at the next start. If the removal fails, the file stays and the next set-up
    // tries it once more.
    if (dov_fremove(paths.certFile.c_str()) != 0) {
        traceMin(kNet, kFile, "setupKeystore", __LINE__,
                 "WARNING - The certificate file %s hasn't been deleted from file system",
                 paths.certFile.c_str());
    }
}

// A manager for the path and password with the database opened; null after
// logging the failure. notSetUp and notOpened are the caller's texts.
KeyDbManagerPtr openedManager(const char* function, const std::string& path,
                              const std::string& password, const char* notSetUp) {
    // The function argument only labels the log lines with the public call that asked, so a
    // failure can be traced to its operation although the code is shared.
    KeyDbManagerPtr manager(newVornix(path.c_str(), password.c_str()));
    if (manager == nullptr) {
        error(kNet, kFile, function, __LINE__, notSetUp);
        return nullptr;
    }
    traceMid(kNet, kFile, function, __LINE__, "Opening key db file  ...");
    if (manager->openDb(manager->db.get()) != KEYDB_OK) {
        error(kNet, kFile, function, __LINE__, "ERROR - The vornix key db file was NOT opened");
        return nullptr;
    }
    return manager;
}

// The common name as an agent id: a decimal number, "0" itself included.
bool agentIdFromCommonName(const char* text, int64_t* value) {
    *value = aToDovInt64(text);
    // A zero result is ambiguous, so the first character settles it: "0" is accepted as id 0,
    // while a zero obtained from text that starts with another character, or from empty text, is
    // refused. A nonzero result is accepted as it is.
    return !(*value == 0 && text[0] != '0');
}

// A temporary file beside the key database for the exported CA certificate;
// a dropped-in cert.arm that was not taken stays untouched. Empty on failure.
std::string newExportFile() {
    // mkstemp overwrites the six X characters in place, so pattern holds the real name afterwards.
    // It also creates the file, which reserves the name; the descriptor closes on return, and the
    // caller has to remove the file.
    std::string pattern = state.paths.certFile + ".XXXXXX";
    const wex::UniqueFd fd(::mkstemp(pattern.data()));
    return fd.valid() ? pattern : std::string();
}

// Appends to content, which may hold part of the file when the result is false. The mode is that
// of the opened descriptor, so it belongs to the same file the bytes come from even if the path is
// replaced meanwhile.
bool readWholeFile(const std::string& path, std::string& content, mode_t* mode) {
    const wex::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return false;
    *mode = st.st_mode & 07777;
    std::array<char, 8192> chunk{};
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
        // A read interrupted by a signal before it delivered data is simply repeated; without this
        // a stray signal would make the whole backup fail.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        // A read may return fewer bytes than asked for, so just n bytes are added and only a
        // result of 0 counts as the end. Passing the length keeps NUL bytes in the binary content.
        content.append(chunk.data(), static_cast<std::size_t>(n));
    }
}

}  // namespace

bool setDefaultKeyDbPassword(const char* password) {
    // Null and empty text both select the built-in default, so a caller can go back to it without
    // knowing its value.
    std::string_view text = password != nullptr ? password : "";
    if (text.empty()) text = kDefaultKeyDbPassword;
    // The length is tested before anything is wiped, so a refused password leaves the current
    // default as it was.
    if (text.size() > kKeystorePasswordMax) return false;
    wipe(state.defaultPassword);
    state.defaultPassword = text;
    // An explicitly set default is usable again even if an earlier password file could not be
    // read.
    state.defaultUnusable = false;
    return true;
}

const char* getDefaultKeyDbPassword() {
    // Null means that a password file exists but gave no password, which callers must tell apart
    // from an ordinary default before using the pointer as text.
    return state.defaultUnusable ? nullptr : state.defaultPassword.c_str();
}

int loadDefaultKeyDbPassword(const char* keystoreDir) {
    if (keystoreDir == nullptr) return -1;
    std::string path(keystoreDir);
    // Joins with exactly one separator when one is needed: "/a/ks" becomes "/a/ks/", and "/a/ks/"
    // stays as it is. An empty directory stays empty, which makes the file name relative to the
    // working directory.
    if (!path.empty() && path.back() != '/') path += '/';
    path += kDefaultPasswordStashName;
    if (!fileExists(path)) {
        // Having no password file is a normal case and counts as success: the default already held
        // stays in force, and a mark left by an earlier unreadable file is lifted.
        state.defaultUnusable = false;
        return 0;
    }
    std::array<char, kKeystorePasswordSize> buffer{};
    const int rc = readStashFile(path.c_str(), buffer.data(), buffer.size());
    // A stash that reads correctly but holds an empty password is treated like an unreadable one.
    const bool usable = rc == 0 && buffer[0] != '\0';
    if (usable) {
        wipe(state.defaultPassword);
        state.defaultPassword = buffer.data();
    }
    explicit_bzero(buffer.data(), buffer.size());
    // On failure the previous default stays in memory but is withheld: getDefaultKeyDbPassword
    // returns null until a later load or an explicit set clears the flag.
    state.defaultUnusable = !usable;
    if (!usable) {
        error(kNet, kFile, "loadDefaultKeyDbPassword", __LINE__,
              "ERROR - The default key database password file %s cannot be read or holds no "
              "password",
              path.c_str());
        return -1;
    }
    traceMid(kNet, kFile, "loadDefaultKeyDbPassword", __LINE__,
             "The default key database password was taken from %s", path.c_str());
    return 0;
}

// Fills the shared paths and password without opening, creating or changing a key database, and
// succeeds even when the database file does not exist yet.
int initKeystoreManager(const char* baseDir) {
    return fixPathsAndPassword("initKeystoreManager", baseDir, nullptr, nullptr);
}

int setupKeystore(const char* baseDir) {
    bool stashPresent = false;
    bool databasePresent = false;
    if (const int rc =
            fixPathsAndPassword("setupKeystore", baseDir, &stashPresent, &databasePresent);
        rc != KEYSTORE_OK) {
        return rc;
    }
    traceMid(kNet, kFile, "setupKeystore", __LINE__, "Setting up Vornix environment ...");
    // Uses the shared state just filled, so the database is created or opened with the same
    // password that a missing stash file will receive below.
    KeyDbManagerPtr manager(newVornix(state.paths.keyDb.c_str(), state.password.c_str()));
    if (manager == nullptr) {
        error(kNet, kFile, "setupKeystore", __LINE__, "ERROR - Vornix environment not set up");
        return KEYSTORE_FAILED;
    }
    traceMid(kNet, kFile, "setupKeystore", __LINE__, "Initializing Vornix...");
    if (manager->init(manager->db.get()) != KEYDB_OK) {
        error(kNet, kFile, "setupKeystore", __LINE__, "ERROR - The Vornix was NOT initialized");
        return KEYSTORE_FAILED;
    }
    // The flag was taken before the manager did anything. Creating is kept to the case where no
    // file was found, so an existing database is opened with its contents and not made anew.
    if (!databasePresent) {
        traceMid(kNet, kFile, "setupKeystore", __LINE__,
                 "The vornix key db file is not present -> creating it ...");
        if (manager->createDb(manager->db.get()) != KEYDB_OK) {
            error(kNet, kFile, "setupKeystore", __LINE__,
                  "ERROR - The vornix key db file was NOT created");
            return KEYSTORE_FAILED;
        }
    } else {
        traceMid(kNet, kFile, "setupKeystore", __LINE__,
                 "The vornix key db file is present -> opening it ...");
        if (manager->openDb(manager->db.get()) != KEYDB_OK) {
            error(kNet, kFile, "setupKeystore", __LINE__,
                  "ERROR - The vornix key db file was NOT opened");
            return KEYSTORE_FAILED;
        }
    }
    // The stash is written only after the database accepted the password. With a database but no
    // stash, the default password is tried on it and stashed once it opens; with a stash already
    // there, the file is left alone. If this step fails, the next set-up finds no stash and starts
    // from the default again.
    if (!stashPresent &&
        manager->createStash(manager->db.get(), state.password.c_str()) != KEYDB_OK) {
        error(kNet, kFile, "setupKeystore", __LINE__, "ERROR - The stash file was NOT created");
        return KEYSTORE_FAILED;
    }
    // Comes last because it needs the open database, and its warnings do not alter the result.
    takeDroppedCaCertificate(*manager);
    return KEYSTORE_OK;
}

const char* getKeyRingFileName() {
    return state.paths.keyDb.c_str();
}

const char* getStashFileName() {
    return state.paths.stash.c_str();
}

// Outputs are zeroed first and filled only after the last step succeeded, so a failure never
// leaves half a result. KEYSTORE_OK with present 0 means that the database has no CA certificate;
// each output pointer may be null.
int extractServerCertificateInfo(int* present, int64_t* start, int64_t* end) {
    if (present != nullptr) *present = 0;
    if (start != nullptr) *start = 0;
    if (end != nullptr) *end = 0;
    traceMid(kNet, kFile, "extractServerCertificateInfo", __LINE__, "Setting up Vornix ...");
    KeyDbManagerPtr manager =
        openedManager("extractServerCertificateInfo", state.paths.keyDb, state.password,
                      "ERROR - Vornix environment not set up");
    if (manager == nullptr) return KEYSTORE_FAILED;
    const std::string exportFile = newExportFile();
    if (exportFile.empty()) {
        error(kNet, kFile, "extractServerCertificateInfo", __LINE__,
              "ERROR - Couldn't extract the ULVO certificate");
        return KEYSTORE_FAILED;
    }
    // The export file goes on every path.
    struct Remove {
        // Refers to exportFile, which is declared earlier and therefore destroyed later, so the
        // name is still valid when the destructor runs.
        const std::string& path;
        ~Remove() {
            traceMid(kNet, kFile, "extractServerCertificateInfo", __LINE__, "Removing file=%s",
                     path.c_str());
            (void)dov_fremove(path.c_str());
        }
    } remove{exportFile};
    traceMid(kNet, kFile, "extractServerCertificateInfo", __LINE__,
             "Extracting the most recent ULVO certificate from vornix key db into file=%s",
             exportFile.c_str());
    const int rc = manager->extractCACertificate(manager->db.get(), exportFile.c_str());
    // Tested ahead of the general failure check, because a database without a CA certificate is an
    // ordinary state and not an error for the caller.
    if (rc == KEYDB_NO_CA_LABEL) {
        traceMin(kNet, kFile, "extractServerCertificateInfo", __LINE__,
                 "WARNING - No ULVO CA certificate in db");
        return KEYSTORE_OK;
    }
    if (rc != KEYDB_OK) {
        error(kNet, kFile, "extractServerCertificateInfo", __LINE__,
              "ERROR - Couldn't extract the ULVO certificate");
        return KEYSTORE_FAILED;
    }
    traceMid(kNet, kFile, "extractServerCertificateInfo", __LINE__,
             "Extracting certificate info from file=(%s)", exportFile.c_str());
    int64_t from = 0;
    int64_t to = 0;
    if (extractCertTime(exportFile.c_str(), &from, &to) != KEYDB_OK) {
        error(kNet, kFile, "extractServerCertificateInfo", __LINE__,
              "ERROR - Couldn't extract the validity times from CA certificate");
        return KEYSTORE_FAILED;
    }
    if (present != nullptr) *present = 1;
    if (start != nullptr) *start = from;
    if (end != nullptr) *end = to;
    return KEYSTORE_OK;
}

// Callers have to look at present and not just the result: KEYSTORE_OK with present 0 covers a
// missing certificate, another organisational unit and a common name that is no agent id. Only
// present is cleared at entry. agentId and organization are written just before success, whereas
// start and end may be set although present stays 0.
int extractClientCertificateInfoFromFile(const char* keyDbPath, const char* password, int* present,
                                         int64_t* agentId, char* organization, std::size_t size,
                                         int64_t* start, int64_t* end) {
    if (present != nullptr) *present = 0;
    if (keyDbPath == nullptr || password == nullptr) return KEYSTORE_FAILED;
    traceMid(kNet, kFile, "extractClientCertificateInfoFromFile", __LINE__,
             "Setting up Vornix with the path:(%s)...", keyDbPath);
    KeyDbManagerPtr manager(newVornix(keyDbPath, password));
    if (manager == nullptr) {
        error(kNet, kFile, "extractClientCertificateInfoFromFile", __LINE__,
              "ERROR - Vornix not set up");
        return KEYSTORE_FAILED;
    }
    if (manager->init(manager->db.get()) != KEYDB_OK) {
        error(kNet, kFile, "extractClientCertificateInfoFromFile", __LINE__,
              "ERROR - The Vornix was NOT initialized");
        return KEYSTORE_FAILED;
    }
    traceMid(kNet, kFile, "extractClientCertificateInfoFromFile", __LINE__,
             "Opening key db file  ...");
    if (const int rc = manager->openDb(manager->db.get()); rc != KEYDB_OK) {
        error(kNet, kFile, "extractClientCertificateInfoFromFile", __LINE__,
              "ERROR - The vornix key db file was NOT opened - openKeyDb rc=%d", rc);
        // Kept apart from other open failures so that the caller can tell a mistyped password from
        // a damaged or unreadable database.
        if (rc == KEYDB_WRONG_PASSWORD) {
            error(kNet, kFile, "extractClientCertificateInfoFromFile", __LINE__,
                  "ERROR - The password provided is incorrect");
            return KEYSTORE_WRONG_PASSWORD;
        }
        return KEYSTORE_FAILED;
    }
    traceMid(kNet, kFile, "extractClientCertificateInfoFromFile", __LINE__,
             "Extracting certificate info ...");
    // Zero-filled, so each text is an empty string if the manager leaves it unset. One size is
    // passed for all four, so they must keep the same length.
    std::array<char, kSubjectTextSize> cn{}, ou{}, org{}, country{};
    int64_t from = 0;
    int64_t to = 0;
    const int rc = manager->extractPrivateCertificateInfo(
        manager->db.get(), kClientCertificateLabel, cn.data(), ou.data(), org.data(),
        country.data(), kSubjectTextSize, &from, &to);
    if (rc == KEYDB_NO_PRIVATE_CERT) {
        traceMin(kNet, kFile, "extractClientCertificateInfoFromFile", __LINE__,
                 "Private certificate with label (%s) not found", kClientCertificateLabel);
        return KEYSTORE_OK;
    }
    // An expired chain is let through here because the subject and validity times are still
    // reported for it; it returns with its own code a little further on.
    if (rc != KEYDB_OK && rc != KEYDB_CHAIN_EXPIRED) {
        error(kNet, kFile, "extractClientCertificateInfoFromFile", __LINE__,
              "Error extracting client certificate");
        return KEYSTORE_FAILED;
    }
    // Set before the expiry and format checks, so a caller told KEYSTORE_CHAIN_EXPIRED still
    // learns the validity period.
    if (start != nullptr) *start = from;
    if (end != nullptr) *end = to;
    traceMid(kNet, kFile, "extractClientCertificateInfoFromFile", __LINE__,
             "Extracted Subject info:(CommonName=%s,OrgUnit=%s,Org=%s,Country=%s)", cn.data(),
             ou.data(), org.data(), country.data());
    if (rc == KEYDB_CHAIN_EXPIRED) {
        error(kNet, kFile, "extractClientCertificateInfoFromFile", __LINE__,
              "Private certificate with label (%s) found but his certificate's chain is expired",
              kClientCertificateLabel);
        return KEYSTORE_CHAIN_EXPIRED;
    }
    traceMid(kNet, kFile, "extractClientCertificateInfoFromFile", __LINE__,
             "Private certificate with label (%s) found, checking if has ULVO format...",
             kClientCertificateLabel);
    // The organisational unit marks a certificate as one of the agent's own kind. It is compared
    // exactly, case included, before the common name is read as an id.
    if (std::strcmp(ou.data(), kClientCertificateOrgUnit) != 0) {
        traceMin(kNet, kFile, "extractClientCertificateInfoFromFile", __LINE__,
                 "Private certificate ou not correct=(%s)", ou.data());
        return KEYSTORE_OK;
    }
    traceMid(kNet, kFile, "extractClientCertificateInfoFromFile", __LINE__,
             "Converting cn to agent id...");
    int64_t id = 0;
    if (!agentIdFromCommonName(cn.data(), &id)) {
        traceMin(kNet, kFile, "extractClientCertificateInfoFromFile", __LINE__,
                 "Private certificate cn is not a long=(%s)", cn.data());
        return KEYSTORE_OK;
    }
    if (organization != nullptr) copyBounded(organization, size, org.data());
    if (agentId != nullptr) *agentId = id;
    std::array<char, kDovInt64TextSize> idText{};
    dovInt64toA(idText.data(), id);
    traceMid(kNet, kFile, "extractClientCertificateInfoFromFile", __LINE__,
             "Ok, ULVO private cert is present: org=(%s), agent id=(%s)", org.data(),
             idText.data());
    if (present != nullptr) *present = 1;
    return KEYSTORE_OK;
}

// The same extraction applied to the agent's own database, with the path and password from the
// shared state.
int extractClientCertificateInfo(int* present, int64_t* agentId, char* organization,
                                 std::size_t size, int64_t* start, int64_t* end) {
    return extractClientCertificateInfoFromFile(state.paths.keyDb.c_str(), state.password.c_str(),
                                                present, agentId, organization, size, start, end);
}

// Copies the client entry from a foreign database into the agent's own. The source is opened
// first, so a wrong source path or password ends the call before the destination is opened.
int importClientCertificate(const char* sourceKeyDbPath, const char* sourcePassword) {
    if (sourceKeyDbPath == nullptr || sourcePassword == nullptr) return KEYSTORE_FAILED;
    traceMid(kNet, kFile, "importClientCertificate", __LINE__,
             "Setting up source Vornix from the path:(%s)...", sourceKeyDbPath);
    KeyDbManagerPtr source = openedManager("importClientCertificate", sourceKeyDbPath,
                                           sourcePassword, "ERROR - Vornix not set up");
    if (source == nullptr) return KEYSTORE_FAILED;
    traceMid(kNet, kFile, "importClientCertificate", __LINE__,
             "Setting up destination Vornix with the path:(%s)...", state.paths.keyDb.c_str());
    KeyDbManagerPtr destination = openedManager("importClientCertificate", state.paths.keyDb,
                                                state.password, "ERROR - Vornix not set up");
    if (destination == nullptr) return KEYSTORE_FAILED;
    traceMid(kNet, kFile, "importClientCertificate", __LINE__, "Importing certificate  ...");
    // The call goes to the source manager, which looks up the label in its own database and is
    // given the destination's handle to write to. Both managers must therefore stay alive until it
    // returns.
    if (source->importPrivateCertificate(source->db.get(), kClientCertificateLabel,
                                         destination->db.get()) != KEYDB_OK) {
        error(kNet, kFile, "importClientCertificate", __LINE__,
              "ERROR - Failed to import certificate");
        return KEYSTORE_FAILED;
    }
    return KEYSTORE_OK;
}

int removeClientCertificate() {
    traceMid(kNet, kFile, "removeClientCertificate", __LINE__, "Setting up Vornix ...");
    KeyDbManagerPtr manager =
        openedManager("removeClientCertificate", state.paths.keyDb, state.password,
                      "ERROR - Vornix environment not set up");
    if (manager == nullptr) return KEYSTORE_FAILED;
    traceMid(kNet, kFile, "removeClientCertificate", __LINE__,
             "Removing certificate with label (%s)...", kClientCertificateLabel);
    if (manager->deleteKey(manager->db.get(), kClientCertificateLabel) != KEYDB_OK) {
        error(kNet, kFile, "removeClientCertificate", __LINE__, "Couldn't delete certificate");
        return KEYSTORE_FAILED;
    }
    return KEYSTORE_OK;
}

// Has to succeed before the client certificate is changed, as restoreKeystore can only bring back
// what was copied here. The copy gets the permission bits of the database file.
int backupKeystore() {
    const KeystorePaths& paths = state.paths;
    std::string content;
    // A starting value only: readWholeFile overwrites it on success, and on failure the copy is
    // not attempted.
    mode_t mode = 0600;
    // A whole new copy renamed into place: a crash leaves the old copy or the new one.
    const bool done = readWholeFile(paths.keyDb, content, &mode) &&
                      replaceFileWithMode(paths.backup.c_str(), content, mode) == 0;
    // Runs on failure too, since a read that broke off may already have put part of the database
    // into content.
    if (!content.empty()) explicit_bzero(content.data(), content.size());
    if (!done) {
        error(kNet, kFile, "backupKeystore", __LINE__,
              "Couldn't copy the keystore (%s) to (%s), errno=(%d)", paths.keyDb.c_str(),
              paths.backup.c_str(), errno);
        return KEYSTORE_BACKUP_FAILED;
    }
    return KEYSTORE_OK;
}

// Uses up the backup: after a successful rename the backup name no longer exists, so removeBackup
// belongs to the path where the change was kept. A failed rename is only logged, and the caller
// gets no result to test.
void restoreKeystore() {
    const KeystorePaths& paths = state.paths;
    // One rename over the database: a crash leaves the old one or the backup,
    // never neither.
    if (::rename(paths.backup.c_str(), paths.keyDb.c_str()) != 0) {
        error(kNet, kFile, "restoreKeystore", __LINE__, "rename failed");
    }
}

// For use once the changed database is to be kept; afterwards restoreKeystore has nothing to go
// back to until backupKeystore runs again.
void removeBackup() {
    if (dov_fremove(state.paths.backup.c_str()) != 0) {
        error(kNet, kFile, "removeBackup", __LINE__, "Remove failed");
    }
}
