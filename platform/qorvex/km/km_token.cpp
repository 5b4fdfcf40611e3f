// PKCS#11 tokens of the key-management library: the crypto module is loaded
// by its file name, the token found by its label, and a session logged in.
#include <dlfcn.h>
#include <openssl/crypto.h>
#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "km_internal.h"
#include "qorvex/qorvex.h"

namespace qorvex::km {
namespace {

// One loaded module, shared by every token opened through it: initialised
// once and finalised (and unloaded) when its last token closes.
struct Module {
    void* library = nullptr;
    CK_FUNCTION_LIST_PTR functions = nullptr;
    bool initialized = false;  // by us, so ours to finalise

    Module() = default;
    // A copy would finalise and unload the same module a second time.
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    // Also runs on a half-loaded module when loadModule gives up. C_Finalize is code inside the
    // library, so it has to come before dlclose.
    ~Module() {
        if (initialized) (void)functions->C_Finalize(nullptr);
        if (library != nullptr) (void)::dlclose(library);
    }
};

// The weak pointers let loadModule find a module that is in use without keeping it loaded
// themselves.
struct Modules {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<Module>> loaded;
};

Modules& modules() {
    static Modules m;
    return m;
}

// Hands out the module already loaded under this path string, or loads and initialises it. The
// mutex is held throughout, so two threads opening the same path cannot both load it. A failed
// attempt adds nothing to the table, and the local Module unloads what it had loaded.
int loadModule(const char* path, std::shared_ptr<Module>& out) {
    Modules& m = modules();
    std::lock_guard lock(m.mutex);
    if (auto it = m.loaded.find(path); it != m.loaded.end()) {
        // An entry whose module is gone locks to an empty pointer; the load below then replaces
        // that entry.
        if ((out = it->second.lock())) return QORKM_OK;
    }
    auto module = std::make_shared<Module>();
    // RTLD_NOW makes an unresolved symbol fail here rather than in a later call; RTLD_LOCAL keeps
    // the module's symbols out of the lookups of libraries loaded later.
    module->library = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module->library == nullptr) return QORKM_ERR_CRYPTOGRAPHIC_TOKEN_LIBRARY_NOT_LOADED;
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(module->library,
                                                                  "C_GetFunctionList"));
    if (getList == nullptr || getList(&module->functions) != CKR_OK ||
        module->functions == nullptr)
        return QORKM_ERR_CRYPTOGRAPHIC_TOKEN_LIBRARY_NOT_LOADED;
    // The module may be called from several threads: it locks with the
    // system's own primitives.
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    const CK_RV rv = module->functions->C_Initialize(&args);
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED)
        return QORKM_ERR_CRYPTOGRAPHIC_TOKEN_FUNCTION_FAILED;
    // With CKR_CRYPTOKI_ALREADY_INITIALIZED other code in the process did the initialising, and
    // finalising here would end its sessions too.
    module->initialized = rv == CKR_OK;
    m.loaded[path] = module;
    out = std::move(module);
    return QORKM_OK;
}

// The label field is blank-padded to 32 bytes.
std::string tokenLabel(const CK_TOKEN_INFO& info) {
    std::string label(reinterpret_cast<const char*>(info.label), sizeof info.label);
    // "KEYS" with 28 blanks has its last non-blank at 3, so the erase starts at 4. A label of
    // blanks alone gives npos, and npos + 1 wraps to 0, which empties the string.
    label.erase(label.find_last_not_of(' ') + 1);
    return label;
}

// The slots that hold a token.
int presentSlots(CK_FUNCTION_LIST_PTR f, std::vector<CK_SLOT_ID>& slots) {
    CK_ULONG count = 0;
    if (f->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK)
        return QORKM_ERR_CRYPTOGRAPHIC_TOKEN_FUNCTION_FAILED;
    slots.resize(count);
    if (count != 0 && f->C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK)
        return QORKM_ERR_CRYPTOGRAPHIC_TOKEN_FUNCTION_FAILED;
    // The second call may report fewer slots than the first, so the vector is cut to the entries
    // that were filled.
    slots.resize(count);
    return QORKM_OK;
}

// Takes the first match, so of two tokens with the same label the one listed earlier wins. slot
// and flags are written only on success, and a token that cannot be read is passed over.
int findSlot(CK_FUNCTION_LIST_PTR f, const char* label, CK_SLOT_ID& slot, CK_FLAGS& flags) {
    std::vector<CK_SLOT_ID> slots;
    if (const int rc = presentSlots(f, slots); rc != QORKM_OK) return rc;
    if (slots.empty()) return QORKM_ERR_NO_TOKEN_PRESENT;
    for (const CK_SLOT_ID id : slots) {
        CK_TOKEN_INFO info{};
        if (f->C_GetTokenInfo(id, &info) != CKR_OK) continue;
        if (tokenLabel(info) == label) {
            slot = id;
            flags = info.flags;
            return QORKM_OK;
        }
    }
    return QORKM_ERR_CRYPTOGRAPHIC_TOKEN_LABEL_NOT_EXIST;
}

}  // namespace

// The destructor body runs before the module member is released, so the session is closed while
// the module is still initialised and loaded.
struct Token {
    std::shared_ptr<Module> module;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    bool loggedIn = false;
    // Handle of an attached secondary database; 0 means none, and the token's own databases stand
    // in.
    uint32_t secondary = 0;
    // The token's own objects as databases: entries and pending requests.
    uint32_t ownEntries = 0;
    uint32_t ownRequests = 0;

    Token() = default;
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
    ~Token() {
        if (session == CK_INVALID_HANDLE) return;
        if (loggedIn) (void)module->functions->C_Logout(session);
        (void)module->functions->C_CloseSession(session);
    }
};

// With required non-null this only reports whether the token wants a login: no session is opened
// and out stays untouched. Otherwise it opens a read-write session and logs in if the token asks
// for it. An early return drops the local token, whose destructor undoes what was done so far.
int openToken(const char* modulePath, const char* label, const char* password,
              std::shared_ptr<Token>& out, int32_t* required) {
    if (modulePath == nullptr || label == nullptr) return QORKM_ERR_NULL_PARAMETER;
    auto token = std::make_shared<Token>();
    if (const int rc = loadModule(modulePath, token->module); rc != QORKM_OK) return rc;
    CK_FUNCTION_LIST_PTR f = token->module->functions;
    CK_SLOT_ID slot = 0;
    CK_FLAGS flags = 0;
    if (const int rc = findSlot(f, label, slot, flags); rc != QORKM_OK) return rc;
    const bool loginRequired = (flags & CKF_LOGIN_REQUIRED) != 0;
    if (required != nullptr) {
        *required = loginRequired ? 1 : 0;
        return QORKM_OK;
    }
    if (f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                         &token->session) != CKR_OK) {
        // Keeps the destructor from closing a session that was never opened.
        token->session = CK_INVALID_HANDLE;
        return QORKM_ERR_CRYPTOGRAPHIC_TOKEN_FUNCTION_FAILED;
    }
    if (loginRequired) {
        if (password == nullptr || *password == '\0')
            return QORKM_ERR_CRYPTOGRAPHIC_TOKEN_PASSWORD_REQUIRED;
        // C_Login takes a non-const pointer, so the password is copied. The copy is wiped before
        // the result is looked at, so no return can skip the wipe.
        std::vector<CK_UTF8CHAR> pin(password, password + std::strlen(password));
        const CK_RV rv = f->C_Login(token->session, CKU_USER, pin.data(), pin.size());
        OPENSSL_cleanse(pin.data(), pin.size());
        if (rv == CKR_PIN_INCORRECT || rv == CKR_PIN_INVALID || rv == CKR_PIN_LEN_RANGE)
            return QORKM_ERR_DATABASE_INVALID_PASSWORD;
        // PKCS#11 keeps the login state per application and token, not per session, so another
        // session may have logged in already. That counts as success, but loggedIn stays false and
        // the logout is left to that session.
        if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN)
            return QORKM_ERR_CRYPTOGRAPHIC_TOKEN_FUNCTION_FAILED;
        token->loggedIn = rv == CKR_OK;
    }
    out = std::move(token);
    return QORKM_OK;
}

int tokenLabels(const char* modulePath, std::vector<std::string>& out) {
    std::shared_ptr<Module> module;
    if (const int rc = loadModule(modulePath, module); rc != QORKM_OK) return rc;
    CK_FUNCTION_LIST_PTR f = module->functions;
    std::vector<CK_SLOT_ID> slots;
    if (const int rc = presentSlots(f, slots); rc != QORKM_OK) return rc;
    for (const CK_SLOT_ID id : slots) {
        CK_TOKEN_INFO info{};
        // A slot's token that was never initialised has no label to name.
        if (f->C_GetTokenInfo(id, &info) == CKR_OK && (info.flags & CKF_TOKEN_INITIALIZED) != 0)
            out.push_back(tokenLabel(info));
    }
    return QORKM_OK;
}

int changeTokenPin(const char* modulePath, const char* label, const char* oldPin,
                   const char* newPin) {
    std::shared_ptr<Token> token;
    // Logged in with the old PIN, so a wrong one fails as opening does.
    if (const int rc = openToken(modulePath, label, oldPin, token, nullptr); rc != QORKM_OK)
        return rc;
    std::vector<CK_UTF8CHAR> oldBytes(oldPin, oldPin + std::strlen(oldPin));
    std::vector<CK_UTF8CHAR> newBytes(newPin, newPin + std::strlen(newPin));
    const CK_RV rv = token->module->functions->C_SetPIN(token->session, oldBytes.data(),
                                                        oldBytes.size(), newBytes.data(),
                                                        newBytes.size());
    OPENSSL_cleanse(oldBytes.data(), oldBytes.size());
    OPENSSL_cleanse(newBytes.data(), newBytes.size());
    if (rv == CKR_PIN_INCORRECT) return QORKM_ERR_DATABASE_INVALID_PASSWORD;
    // Length and format errors are put down to the new PIN, hence a parameter error where
    // openToken reports a wrong password.
    if (rv == CKR_PIN_LEN_RANGE || rv == CKR_PIN_INVALID) return QORKM_ERR_PARAMETER;
    return rv == CKR_OK ? QORKM_OK : QORKM_ERR_CRYPTOGRAPHIC_TOKEN_FUNCTION_FAILED;
}

// An attached secondary takes precedence over the token's own entries; an unknown handle gives 0.
uint32_t tokenSecondary(uint32_t handle) {
    const std::shared_ptr<Token> token = findToken(handle);
    if (!token) return 0;
    return token->secondary != 0 ? token->secondary : token->ownEntries;
}

// Gives 0 for an unknown handle and also while a secondary is attached, as the token's own
// requests are then out of use.
uint32_t tokenRequests(uint32_t handle) {
    const std::shared_ptr<Token> token = findToken(handle);
    return token && token->secondary == 0 ? token->ownRequests : 0;
}

bool tokenHasSecondary(uint32_t handle) {
    const std::shared_ptr<Token> token = findToken(handle);
    return token && token->secondary != 0;
}

CK_FUNCTION_LIST_PTR tokenFunctions(const Token& token) {
    return token.module->functions;
}

CK_SESSION_HANDLE tokenSession(const Token& token) {
    return token.session;
}

void tokenOwnDatabases(const Token& token, uint32_t& entries, uint32_t& requests) {
    entries = token.ownEntries;
    requests = token.ownRequests;
}

void setTokenOwnDatabases(Token& token, uint32_t entries, uint32_t requests) {
    token.ownEntries = entries;
    token.ownRequests = requests;
}

// A refused handle leaves the earlier secondary in place.
int setTokenSecondary(Token& token, uint32_t secondaryHandle) {
    if (!isDatabaseHandle(secondaryHandle)) return QORKM_ERR_SECONDARY_KEYDB_TO_OTHER;
    token.secondary = secondaryHandle;
    return QORKM_OK;
}

}  // namespace qorvex::km
