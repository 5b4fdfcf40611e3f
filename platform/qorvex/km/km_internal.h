// What the key-management library's source files share: the handle table's
// entry points for tokens and bulk imports, the process policy and the trace.
// Not part of the toolkit's exported interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qorvex/kdb.h"
#include "qorvex/qorvex.h"

namespace qorvex::km {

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

// The FIPS policy of the process (QORKM_SetFIPSOn).
[[nodiscard]] bool fipsPolicy();
void setFipsPolicy(bool on);

// One trace line of a call: its name, what it worked on (never a secret) and
// its result.
void traceCall(const char* function, const char* subject, int result) noexcept;

}  // namespace qorvex::km
