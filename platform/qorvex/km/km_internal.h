// What the key-management library's source files share: the handle table's
// entry points for tokens and bulk imports, the process policy and the trace.
// Not part of the toolkit's exported interface.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <p11-kit/pkcs11.h>

#include "qorvex/kdb.h"
#include "qorvex/openssl_ptr.h"
#include "qorvex/qorvex.h"

namespace qorvex::km {

using qorvex::PkeyPtr;

// The library's trace component.
constexpr uint32_t kTraceComponent = 0x10;

// An open PKCS#11 token session (km_token.cpp).
struct Token;

// Handles of databases and tokens come from one table, never 0.
[[nodiscard]] uint32_t registerToken(std::shared_ptr<Token> token);
[[nodiscard]] std::shared_ptr<Token> findToken(uint32_t handle);
[[nodiscard]] bool isDatabaseHandle(uint32_t handle);
// Removes a token handle; the session ends with the last reference.
[[nodiscard]] bool dropToken(uint32_t handle);
// Opens the token of the module with that label and logs in with the
// password (none when the token needs no login); *required (when given) is
// whether it needs one, and then nothing stays open.
[[nodiscard]] int openToken(const char* module, const char* label, const char* password,
                            std::shared_ptr<Token>& out, int32_t* required);
// Attaches a database handle as the token's secondary database.
[[nodiscard]] int setTokenSecondary(Token& token, uint32_t secondaryHandle);

// Copies of the listed entries of an open database (117 for a label it
// does not hold).
[[nodiscard]] int copyEntries(uint32_t handle, const _qorkm_labelnode* labels,
                              std::vector<kdb::Entry>& out);
// The labels of the tokens present in the module's slots.
[[nodiscard]] int tokenLabels(const char* module, std::vector<std::string>& out);
// Changes the token's user PIN.
[[nodiscard]] int changeTokenPin(const char* module, const char* label, const char* oldPin,
                                 const char* newPin);

// Adds the entries to the database behind the handle, all or none; a label
// already taken gets " (2)", " (3)" ... appended.
[[nodiscard]] int addEntries(uint32_t handle, std::vector<kdb::Entry>& entries);

// Stores one entry under its own label (29 when taken, 24 for a
// certificate already there); a default entry becomes the only one.
[[nodiscard]] int storeNewEntry(uint32_t handle, kdb::Entry entry);

// The whole file: 0, 89 when it does not exist, 87 or 74 when unreadable.
[[nodiscard]] int readFileBytes(const char* file, std::vector<uint8_t>& out);

// The open database file behind a handle: its path and password (100 for a
// handle that is not one).
[[nodiscard]] int databaseFile(uint32_t handle, std::string& path, std::string& password);
// Reads or changes the open database; a change is written back at once.
[[nodiscard]] int readDatabase(uint32_t handle,
                               const std::function<int(const kdb::Database&)>& read);
[[nodiscard]] int changeDatabase(uint32_t handle,
                                 const std::function<int(kdb::Database&)>& change);
// The database that holds an open token's entries: its secondary database,
// else the token's own objects; 0 for no token.
[[nodiscard]] uint32_t tokenSecondary(uint32_t handle);
// The token's own pending requests when it has no secondary database, else 0.
[[nodiscard]] uint32_t tokenRequests(uint32_t handle);
[[nodiscard]] bool tokenHasSecondary(uint32_t handle);

// ---- a token's own objects (km_token_objects.cpp) ----
[[nodiscard]] CK_FUNCTION_LIST_PTR tokenFunctions(const Token& token);
[[nodiscard]] CK_SESSION_HANDLE tokenSession(const Token& token);
void tokenOwnDatabases(const Token& token, uint32_t& entries, uint32_t& requests);
void setTokenOwnDatabases(Token& token, uint32_t entries, uint32_t requests);
// Registers the token's objects as its own two databases (km.cpp).
[[nodiscard]] int attachTokenObjects(uint32_t handle);
// Entries (certificates, with their flags) and pending requests read from
// the token; keys on the token appear as references.
[[nodiscard]] int loadTokenObjects(const Token& token, kdb::Database& entries,
                                   kdb::Database& requests);
// Makes the token's objects match a changed database (other: the token's
// other database, whose key references keep their key pairs).
[[nodiscard]] int syncTokenObjects(const Token& token, const kdb::Database& before,
                                   const kdb::Database& after, bool requests,
                                   const kdb::Database& other);
// An entry's key field that names a key on the token instead of holding it.
[[nodiscard]] bool isTokenKeyReference(const std::vector<uint8_t>& key);
// An RSA key pair made on the token (the private key sensitive and not
// extractable): a key that signs through the token, and its reference.
[[nodiscard]] int generateTokenKey(uint32_t handle, const std::string& label, int32_t bits,
                                   PkeyPtr& signer, std::vector<uint8_t>& reference);
[[nodiscard]] int tokenSigner(uint32_t handle, const std::vector<uint8_t>& reference,
                              PkeyPtr& signer);
// Removes the key pair the reference names.
[[nodiscard]] int destroyTokenKey(uint32_t handle, const std::vector<uint8_t>& reference);
// Removes the label's certificate objects and the key pair of the reference
// (none when it is no reference) from the token.
[[nodiscard]] int forgetOnToken(uint32_t handle, const std::string& label,
                                const std::vector<uint8_t>& key);
// The entry's certificate as an object of the token.
[[nodiscard]] int mirrorCertificate(uint32_t handle, const kdb::Entry& entry);

// Library records (malloc storage that the library's free calls release).
[[nodiscard]] char* dupString(const std::string& text);
[[nodiscard]] int labelList(const std::vector<std::string>& labels, _qorkm_labelnode** list);
[[nodiscard]] bool copyItem(_qorkm_item& item, const uint8_t* data, size_t n);
// The record of a name's fields, null when out of memory or undecodable.
[[nodiscard]] _qorkm_dnitem* dnItemOf(const X509_NAME* name);

// Reads or changes the request database beside an open database file (a
// missing one reads as empty and is created by a change).
[[nodiscard]] int readRequests(uint32_t handle,
                               const std::function<int(const kdb::Database&)>& read);
[[nodiscard]] int changeRequests(uint32_t handle,
                                 const std::function<int(kdb::Database&)>& change);
// The written form of a stored request: its Base64 armour.
[[nodiscard]] int writeRequest(const char* file, const std::vector<uint8_t>& der);

// Names and signatures of created certificates and requests (km_create.cpp).
[[nodiscard]] const EVP_MD* digestOf(int32_t algorithm);
[[nodiscard]] bool fillSubject(X509_NAME* name, const _qorkm_dnitem& dn);
[[nodiscard]] bool keySizeAllowed(int32_t bits);
// The written form of a certificate or request: DER, or its Base64 armour.
[[nodiscard]] int writeCertificate(const char* file, X509* x, bool ascii);

// The FIPS policy of the process (QORKM_SetFIPSOn).
[[nodiscard]] bool fipsPolicy();
void setFipsPolicy(bool on);

// One trace line of a call: its name, what it worked on (never a secret) and
// its result.
void traceCall(const char* function, const char* subject, int result) noexcept;

}  // namespace qorvex::km
