// The key-database file format, shared inside the toolkit: libqor7km.so
// maintains databases with it, libqor7ssl.so reads its trust and client
// certificate from one. Not part of the toolkit's exported interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qorvex::kdb {

// One labelled entry. Certificates and keys are held in DER (the key as
// unencrypted PKCS#8 PrivateKeyInfo in memory; sealed only on disk).
struct Entry {
    std::string label;
    std::vector<uint8_t> certificateDer;  // X.509 certificate; empty for a pending request
    std::vector<uint8_t> privateKeyDer;   // PKCS#8; empty when the entry has no key
    std::vector<uint8_t> requestDer;      // PKCS#10 of a pending certificate request, else empty
    bool trusted = false;                 // a trust anchor for peer verification
    bool isDefault = false;               // the default certificate of the database
};

struct Database {
    std::vector<Entry> entries;
    int64_t expiry = 0;  // password expiry, seconds since 1970; 0 for none
};

// Results use the key-management library's codes (0 ok, 16/19 wrong
// password, 101 no such database, ...), as the library header pins them.
[[nodiscard]] int load(const std::string& path, const std::string& password, Database& out);
[[nodiscard]] int save(const std::string& path, const std::string& password, const Database& db);

// Test-only, for the fuzz target of the record parser, which cannot forge the
// seal: the content behind the seal (the decrypted record area) parsed as
// load parses it, QORKM_OK or QORKM_ERR_DATABASE_CORRUPTION (out untouched
// then); and encoded as save encodes it, false when it does not fit. Nothing
// in the toolkit calls them.
[[nodiscard]] int parseRecordAreaForTesting(const uint8_t* data, size_t size, Database& out);
[[nodiscard]] bool encodeRecordAreaForTesting(const Database& db, std::vector<uint8_t>& out);

// The whole file replaced through a temporary file and a rename, mode 0600.
[[nodiscard]] int writeFileAtomically(const std::string& path, const uint8_t* data, size_t n);

// The stash file beside a database: "<path without .kdb>.sth".
[[nodiscard]] std::string stashPathFor(const std::string& databasePath);
[[nodiscard]] int readStash(const std::string& stashPath, std::string& password);
[[nodiscard]] int writeStash(const std::string& stashPath, const std::string& password);

}  // namespace qorvex::kdb
