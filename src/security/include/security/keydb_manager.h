// The key-database manager: one key database file and its password, and the
// agent's nine operations on it through the loaded key-management library
// (CA certificates labelled by their arrival time, the newest found by the
// greatest label, new databases emptied, client certificates copied with
// their issuers and re-encrypted under the destination's password).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Labels are read into buffers of this size (80 characters and the NUL).
inline constexpr std::size_t kKeyDbLabelSize = 81;
inline constexpr char kCaLabelPrefix[] = "ULVO_Certificate_";
inline constexpr char kIntermediateLabelPrefix[] = "ULVO_Intermediate_";

// Results of the operations.
enum KeyDbResult : int {
    KEYDB_OK = 0,
    KEYDB_FAILED = -1,
    KEYDB_NO_CA_LABEL = -2,      // extractCACertificate, dov_vrxGetMostRecentLabel
    KEYDB_NO_PRIVATE_CERT = -3,  // extractPrivateCertificateInfo
    KEYDB_WRONG_PASSWORD = -4,   // openDb
    KEYDB_CHAIN_EXPIRED = -5,    // extractPrivateCertificateInfo
};

// One database: the library's handle (0 while not open) and owned copies of
// the file name and the password (wiped when the record goes).
struct KeyDb {
    uint32_t handle = 0;
    std::string path;
    std::string password;
    KeyDb() = default;
    KeyDb(const KeyDb&) = delete;
    KeyDb& operator=(const KeyDb&) = delete;
    ~KeyDb();
};

// The database record and its nine operations, in this order.
struct KeyDbManager {
    std::unique_ptr<KeyDb> db;
    int (*init)(KeyDb* db);
    int (*createDb)(KeyDb* db);
    int (*openDb)(KeyDb* db);
    int (*addCACertificate)(KeyDb* db, const char* file);
    int (*extractCACertificate)(KeyDb* db, const char* file);
    int (*deleteKey)(KeyDb* db, const char* label);
    int (*createStash)(KeyDb* db, const char* password);
    int (*importPrivateCertificate)(KeyDb* source, const char* label, KeyDb* destination);
    int (*extractPrivateCertificateInfo)(KeyDb* db, const char* label, char* commonName,
                                         char* orgUnit, char* organization, char* country,
                                         std::size_t size, int64_t* start, int64_t* end);
};

// A manager for the database file and password; null when memory is short.
[[nodiscard]] KeyDbManager* newVornix(const char* path, const char* password);
// Closes the database when it is open and frees the manager; null is accepted.
void closeVornix(KeyDbManager* manager);

struct KeyDbManagerClose {
    void operator()(KeyDbManager* manager) const noexcept { closeVornix(manager); }
};
using KeyDbManagerPtr = std::unique_ptr<KeyDbManager, KeyDbManagerClose>;

// The operations; each takes the database record first. 0 or a KeyDbResult.
[[nodiscard]] int dov_vrxinit(KeyDb* db);
[[nodiscard]] int dov_vrxCreateDb(KeyDb* db);
[[nodiscard]] int dov_vrxOpenDb(KeyDb* db);
[[nodiscard]] int dov_vrxAddCACertificate(KeyDb* db, const char* file);
[[nodiscard]] int dov_vrxExtractCACertificate(KeyDb* db, const char* file);
[[nodiscard]] int dov_vrxDeleteKey(KeyDb* db, const char* label);
[[nodiscard]] int dov_vrxCreateStash(KeyDb* db, const char* password);
[[nodiscard]] int dov_vrxImportPrivateCertificate(KeyDb* source, const char* label,
                                                  KeyDb* destination);
// Subject texts are copied into buffers of size bytes (at most size - 1
// characters, terminated).
[[nodiscard]] int dov_vrxExtractPrivateCertificateInfo(KeyDb* db, const char* label,
                                                       char* commonName, char* orgUnit,
                                                       char* organization, char* country,
                                                       std::size_t size, int64_t* start,
                                                       int64_t* end);

// The greatest label beginning with kCaLabelPrefix into labelOut
// (kKeyDbLabelSize bytes): 0, -1 failure, -2 none (an empty database too).
[[nodiscard]] int dov_vrxGetMostRecentLabel(uint32_t handle, char* labelOut);
// Validity of a Base64 certificate file, in seconds since the epoch: 0 or -1.
[[nodiscard]] int extractCertTime(const char* file, int64_t* start, int64_t* end);
// A time in the locale's "%c" form of UTC, for trace lines.
std::string formatUtcTime(int64_t seconds);
