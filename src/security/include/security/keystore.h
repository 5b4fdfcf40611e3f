// The agent's key store: one key database with its stash file in the key
// store directory under the base data directory. Set up at toolkit start
// (database, stash file, a dropped-in CA certificate), read for the newest
// CA certificate and the client certificate, and the steps with which the
// command-line certificate import replaces the client certificate safely.
#pragma once

#include <cstddef>
#include <cstdint>

// Longest key store path, with the terminating zero.
inline constexpr std::size_t kKeystorePathSize = 1024;
inline constexpr char kKeystoreDirName[] = "keydb";
inline constexpr char kKeyDbFileName[] = "key.kdb";
inline constexpr char kStashFileName[] = "key.sth";
inline constexpr char kKeyDbBackupFileName[] = "key.kdb.bck";
inline constexpr char kCaDropFileName[] = "cert.arm";
// Label of the agent's client certificate in the key database.
inline constexpr char kClientCertificateLabel[] = "ulvo agent certificate";
// Organizational unit an agent's client certificate must carry.
inline constexpr char kClientCertificateOrgUnit[] = "ULVO AGENT";
inline constexpr char kDefaultKeyDbPassword[] = "bravoxu";

// Results.
enum KeystoreResult : int {
    KEYSTORE_OK = 0,
    KEYSTORE_BACKUP_FAILED = -1,
    KEYSTORE_FAILED = -2,
    KEYSTORE_WRONG_PASSWORD = -3,
    KEYSTORE_CHAIN_EXPIRED = -4,
};

// The default key-database password, used (and stashed) when a database has
// no stash file; the certificate polling opens dropped databases with it.
// Null or empty restores kDefaultKeyDbPassword; false when it is longer than
// a stash file holds.
bool setDefaultKeyDbPassword(const char* password);
// Null while the deployment's default password file is unusable.
const char* getDefaultKeyDbPassword();
// The deployment's default password, kept as kDefaultPasswordStashName (a
// stash file) in the key store directory; without the file the current one
// stands. 0, or -1 when the file exists but cannot be read (logged, never
// the password; the default password is unusable until a load succeeds).
inline constexpr char kDefaultPasswordStashName[] = "default.sth";
[[nodiscard]] int loadDefaultKeyDbPassword(const char* keystoreDir);

// Fixes the paths and the password without opening the database: 0 or -2.
[[nodiscard]] int initKeystoreManager(const char* baseDir);
// Sets the key store up: creates or opens the database, writes a missing
// stash file and takes in a dropped-in CA certificate. 0 or -2.
[[nodiscard]] int setupKeystore(const char* baseDir);
// Paths of key.kdb and key.sth (empty before one of the two above).
const char* getKeyRingFileName();
const char* getStashFileName();

// Whether there is a CA certificate and the validity of the newest one
// (seconds since the epoch; 0 without one). 0 or -2.
[[nodiscard]] int extractServerCertificateInfo(int* present, int64_t* start, int64_t* end);
// The agent's client certificate of a database: 0 (present tells whether
// there is a usable one), -2 failure, -3 wrong password, -4 a certificate of
// its chain has expired. The organization gets at most size - 1 characters.
[[nodiscard]] int extractClientCertificateInfoFromFile(const char* keyDbPath, const char* password,
                                                       int* present, int64_t* agentId,
                                                       char* organization, std::size_t size,
                                                       int64_t* start, int64_t* end);
// The same on the agent's own database.
[[nodiscard]] int extractClientCertificateInfo(int* present, int64_t* agentId, char* organization,
                                               std::size_t size, int64_t* start, int64_t* end);
// Copies the client certificate with its key and chain from the source
// database into the agent's: 0 or -2.
[[nodiscard]] int importClientCertificate(const char* sourceKeyDbPath, const char* sourcePassword);
// Deletes the client certificate from the agent's database: 0 or -2.
[[nodiscard]] int removeClientCertificate();
// Copies key.kdb to key.kdb.bck (replacing an older copy, with key.kdb's
// permission bits): 0 or -1.
[[nodiscard]] int backupKeystore();
// Puts key.kdb.bck back in place of key.kdb in one step.
void restoreKeystore();
// Deletes key.kdb.bck.
void removeBackup();
