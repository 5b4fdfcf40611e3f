// Opens the toolkit's libraries by their full path under <toolkit>/lib and
// fills the function tables from symbol tables kept in look-up order.
#include "security/qorvex_loader.h"

#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "common/trace.h"
#include "lumlog/lum_event.h"

// Holds the global tables of toolkit entry points, plus the pointer to the lock for SSL handles. A
// LibrarySpec ties each library to its handle in state, its symbol list and its table, so
// openLibrary and closeLibrary can serve the four libraries with the same code. loadQorvex opens
// SSL, km and kjni as one set and reads the version text from kjni, while loadVYR opens the fourth
// library on its own. A table's pointers may be called only between a successful load and the
// matching unload, which sets them back to null.
QorSslFunctions qorSsl;
QorKmFunctions qorKm;
QorKjniSymbols qorKjni;
QorVyrFunctions qorVyr;
// Not tied to library loading: initSslHandlesLock creates it, and closeSslHandlesLock frees it and
// sets it back to null.
Rwl* ssl_handles_lock = nullptr;

namespace {

constexpr char kFile[] = "qorvex_loader.cpp";
constexpr char kVersionMarker[] = "@(#)ProductVersion:";

LumObject* net() {
    // Read from the array at each call rather than cached, so a logger replaced later is picked
    // up.
    return traceLoggers[TRACE_NETWORK];
}

// One handle per library; null while it is not loaded.
struct LoaderState {
    // A non-null handle also means that the library's table is completely filled, because
    // openLibrary stores the handle after the last symbol has been found.
    void* sslHandle = nullptr;
    void* kmHandle = nullptr;
    void* kjniHandle = nullptr;
    void* vyrHandle = nullptr;
};
LoaderState state;

// The one table object of each table type.
QorSslFunctions& tableOf(QorSslFunctions*) {
    // The pointer parameter serves just to pick the overload and is not read, which is why
    // assignSlot can pass a null pointer of the table's type.
    return qorSsl;
}
QorKmFunctions& tableOf(QorKmFunctions*) {
    return qorKm;
}
QorKjniSymbols& tableOf(QorKjniSymbols*) {
    return qorKjni;
}
QorVyrFunctions& tableOf(QorVyrFunctions*) {
    return qorVyr;
}

// Splits a pointer-to-member type into the table it belongs to and the type of the slot. The
// primary template has no definition, so using it with anything but a member pointer fails to
// compile.
template <typename T>
struct MemberOf;
template <typename C, typename M>
struct MemberOf<M C::*> {
    using Table = C;
    using Type = M;
};

// Stores a looked-up address in one typed slot of its table.
template <auto Member>
void assignSlot(void* address) {
    using Traits = MemberOf<decltype(Member)>;
    // Each Member gives a separate function with the same plain signature, so slots of different
    // types can be filled through one kind of function pointer. The cast from void* to a function
    // pointer relies on POSIX, where dlsym returns functions this way.
    tableOf(static_cast<typename Traits::Table*>(nullptr)).*Member =
        reinterpret_cast<typename Traits::Type>(address);
}

// One step of a symbol look-up. The entries are tried in array order, so when several symbols are
// absent, the first one in the array is the one reported.
struct SymbolEntry {
    const char* symbol;   // exported name
    const char* logName;  // the agent's name for the pointer
    // An instantiation of assignSlot, which fixes both the table and the slot. The compiler can't
    // check that the slot's type matches what the library exports, so the declaration in the table
    // has to be right.
    void (*assign)(void* address);
};

// clang-format off
#define WEX_SAME(table, name) SymbolEntry{#name, #name, &assignSlot<&table::name>}
// For slots whose name differs from the export: symbol becomes the string given to dlsym, member
// the slot to fill and the name written to the trace.
#define WEX_AS(table, symbol, member) SymbolEntry{#symbol, #member, &assignSlot<&table::member>}
// clang-format on

constexpr std::array kSslSymbols = {
    WEX_SAME(QorSslFunctions, qor_environment_open),
    WEX_SAME(QorSslFunctions, qor_environment_init),
    WEX_SAME(QorSslFunctions, qor_environment_close),
    WEX_SAME(QorSslFunctions, qor_secure_soc_open),
    WEX_SAME(QorSslFunctions, qor_secure_soc_init),
    WEX_SAME(QorSslFunctions, qor_secure_soc_close),
    WEX_SAME(QorSslFunctions, qor_secure_soc_read),
    WEX_SAME(QorSslFunctions, qor_secure_soc_write),
    WEX_SAME(QorSslFunctions, qor_attribute_set_buffer),
    WEX_SAME(QorSslFunctions, qor_attribute_get_buffer),
    WEX_SAME(QorSslFunctions, qor_attribute_set_numeric_value),
    WEX_SAME(QorSslFunctions, qor_attribute_get_numeric_value),
    WEX_SAME(QorSslFunctions, qor_attribute_set_enum),
    WEX_SAME(QorSslFunctions, qor_attribute_get_enum),
    WEX_SAME(QorSslFunctions, qor_attribute_get_cert_info),
    WEX_SAME(QorSslFunctions, qor_attribute_set_callback),
    WEX_SAME(QorSslFunctions, qor_strerror),
};
// Catches an entry dropped or added by accident; change the number together with the list.
static_assert(kSslSymbols.size() == 17);

constexpr std::array kKmSymbols = {
    WEX_SAME(QorKmFunctions, QORKM_Init),
    WEX_SAME(QorKmFunctions, QORKM_RemoveKeyDb),
    WEX_SAME(QorKmFunctions, QORKM_CreateNewKeyDb),
    WEX_SAME(QorKmFunctions, QORKM_OpenKeyDb),
    WEX_SAME(QorKmFunctions, QORKM_Free),
    WEX_SAME(QorKmFunctions, QORKM_StoreCACert),
    WEX_SAME(QorKmFunctions, QORKM_Base64DecodeFileToBuf),
    WEX_SAME(QorKmFunctions, QORKM_ExportCert),
    WEX_SAME(QorKmFunctions, QORKM_DeleteKey),
    WEX_SAME(QorKmFunctions, QORKM_CloseKeyDb),
    WEX_SAME(QorKmFunctions, QORKM_ExtractCertItem),
    WEX_SAME(QorKmFunctions, QORKM_InitCertItem),
    WEX_SAME(QorKmFunctions, QORKM_FreeCertItem),
    WEX_SAME(QorKmFunctions, QORKM_FreeLabelList),
    WEX_SAME(QorKmFunctions, QORKM_GetKeyDbLabelList),
    WEX_SAME(QorKmFunctions, QORKM_StashKeyDbPwd),
    WEX_SAME(QorKmFunctions, QORKM_GetKeyItemByLabel),
    WEX_SAME(QorKmFunctions, QORKM_GetKeyItemListByLabel),
    WEX_SAME(QorKmFunctions, QORKM_FreeKeyItemList),
    WEX_SAME(QorKmFunctions, QORKM_ImportKeys),
    WEX_SAME(QorKmFunctions, QORKM_Malloc),
    WEX_SAME(QorKmFunctions, QORKM_FreeKeyItem),
    WEX_SAME(QorKmFunctions, QORKM_InsertKeyItem),
    WEX_SAME(QorKmFunctions, QORKM_GetPrivKeyInfoItemFromEPKIItem),
    WEX_SAME(QorKmFunctions, QORKM_GetEPKIItemFromPrivateKey),
    WEX_SAME(QorKmFunctions, QORKM_FreePrivKeyInfoItem),
    WEX_SAME(QorKmFunctions, QORKM_FreeEPKIItem),
};
static_assert(kKmSymbols.size() == 27);

// The address found here is itself used as the version text: loadQorvex passes the slot straight
// to getQorVersionFromSCCSInfo as a C string.
constexpr std::array kKjniSymbols = {
    WEX_SAME(QorKjniSymbols, qorkjni_SCCSInfo),
};

// Three exports fill two slots each: VYR_Cleanup, VYR_EVP_DigestInit and VYR_EVP_DigestUpdate. The
// 31 entries therefore look up 28 different symbols, and the paired slots hold the same address.
constexpr std::array kVyrSymbols = {
    WEX_AS(QorVyrFunctions, VYR_Cleanup, qorvyr_cleanup_context),
    WEX_AS(QorVyrFunctions, VYR_EVP_PKEY_size, qorvyr_evp_pkey_size),
    WEX_AS(QorVyrFunctions, VYR_EVP_get_digestbyname, qorvyr_evp_get_digestbyname),
    WEX_AS(QorVyrFunctions, VYR_EVP_MD_CTX_new, qorvyr_evp_md_ctx_new),
    WEX_AS(QorVyrFunctions, VYR_EVP_MD_CTX_init, qorvyr_evp_md_ctx_init),
    WEX_AS(QorVyrFunctions, VYR_EVP_DigestInit, qorvyr_evp_digest_init),
    WEX_AS(QorVyrFunctions, VYR_EVP_DigestInit, qorvyr_evp_verify_init),
    WEX_AS(QorVyrFunctions, VYR_EVP_MD_CTX_free, qorvyr_evp_md_ctx_free),
    WEX_AS(QorVyrFunctions, VYR_EVP_DigestUpdate, qorvyr_evp_digest_update),
    WEX_AS(QorVyrFunctions, VYR_EVP_DigestUpdate, qorvyr_evp_verify_update),
    WEX_AS(QorVyrFunctions, VYR_EVP_VerifyFinal, qorvyr_evp_verify_final),
    WEX_AS(QorVyrFunctions, VYR_EVP_MD_CTX_cleanup, qorvyr_evp_md_ctx_cleanup),
    WEX_AS(QorVyrFunctions, VYR_EVP_ENCODE_CTX_new, qorvyr_evp_encode_ctx_new),
    WEX_AS(QorVyrFunctions, VYR_EVP_ENCODE_CTX_free, qorvyr_evp_encode_ctx_free),
    WEX_AS(QorVyrFunctions, VYR_EVP_DecodeInit, qorvyr_evp_decode_init),
    WEX_AS(QorVyrFunctions, VYR_EVP_DecodeUpdate, qorvyr_evp_decode_update),
    WEX_AS(QorVyrFunctions, VYR_EVP_DecodeFinal, qorvyr_evp_decode_final),
    WEX_AS(QorVyrFunctions, VYR_EVP_PKEY_new, qorvyr_evp_pkey_new),
    WEX_AS(QorVyrFunctions, VYR_d2i_PublicKey, qorvyr_d2i_publickey),
    WEX_AS(QorVyrFunctions, VYR_EVP_MD_size, qorvyr_evp_md_size),
    WEX_AS(QorVyrFunctions, VYR_EVP_MD_CTX_copy, qorvyr_evp_md_ctx_copy),
    WEX_AS(QorVyrFunctions, VYR_EVP_MD_CTX_md, qorvyr_evp_md_ctx_md),
    WEX_AS(QorVyrFunctions, VYR_EVP_DigestFinal, qorvyr_evp_digest_final),
    WEX_AS(QorVyrFunctions, VYR_EVP_PKEY_free, qorvyr_evp_pkey_free),
    WEX_AS(QorVyrFunctions, VYR_Init, qorvyr_init),
    WEX_AS(QorVyrFunctions, VYR_SetValue, qorvyr_set_value),
    WEX_AS(QorVyrFunctions, VYR_Attach, qorvyr_attach),
    WEX_AS(QorVyrFunctions, VYR_Cleanup, qorvyr_cleanup),
    WEX_AS(QorVyrFunctions, VYR_SelfTest, qorvyr_self_test),
    WEX_AS(QorVyrFunctions, VYR_GetValue, qorvyr_get_value),
    WEX_AS(QorVyrFunctions, VYR_RAND_seed, qorvyr_rand_seed),
};
static_assert(kVyrSymbols.size() == 31);

#undef WEX_SAME
#undef WEX_AS

// How one library is opened, looked up, reported and emptied.
struct LibrarySpec {
    const char* fileName;
    const char* kind;  // the library's name in the messages
    // Points into state, so a const spec can still record that its library was opened or closed.
    void** handle;
    // A view of one of the constant arrays above, which live as long as the program.
    std::span<const SymbolEntry> symbols;
    // Resets the whole table by assigning an empty one, so that no slot keeps an address from a
    // library that has been closed.
    void (*clear)();
    const char* missingPrefix;  // message before the name of a missing symbol
    bool logExportedName;       // the exported name, else the agent's name
    bool versionLibrary;        // the version library has messages of its own
    // Not consulted when versionLibrary is set, because openLibrary tests that flag first.
    bool openFailureAsTrace;    // a failed open only traced, not logged as an error
};

// A library that can't be opened is just traced here, but a symbol missing from an opened library
// is still logged as an error.
const LibrarySpec kSslLib{.fileName = kQorSslLibName,
                          .kind = "SSL",
                          .handle = &state.sslHandle,
                          .symbols = kSslSymbols,
                          .clear = [] { qorSsl = {}; },
                          .missingPrefix = "ERROR - LOAD_SYMBOL for ",
                          .logExportedName = true,
                          .versionLibrary = false,
                          .openFailureAsTrace = true};
const LibrarySpec kKmLib{.fileName = kQorKmLibName,
                         .kind = "km",
                         .handle = &state.kmHandle,
                         .symbols = kKmSymbols,
                         .clear = [] { qorKm = {}; },
                         .missingPrefix = "ERROR - dlsym for ",
                         .logExportedName = true,
                         .versionLibrary = false,
                         .openFailureAsTrace = false};
const LibrarySpec kKjniLib{.fileName = kQorKjniLibName,
                           .kind = "kjni",
                           .handle = &state.kjniHandle,
                           .symbols = kKjniSymbols,
                           .clear = [] { qorKjni = {}; },
                           .missingPrefix = "ERROR - LOAD_SYMBOL for ",
                           .logExportedName = true,
                           .versionLibrary = true,
                           .openFailureAsTrace = false};
// Slot names are reported instead of exports: if VYR_EVP_DigestInit is missing, the message names
// qorvyr_evp_digest_init, the first of its two slots in the list.
const LibrarySpec kVyrLib{.fileName = kQorVyrLibName,
                          .kind = "VYR",
                          .handle = &state.vyrHandle,
                          .symbols = kVyrSymbols,
                          .clear = [] { qorVyr = {}; },
                          .missingPrefix = "ERROR - LOAD_SYMBOL for ",
                          .logExportedName = false,
                          .versionLibrary = false,
                          .openFailureAsTrace = true};

// The text is passed as a parameter of "%s", so a percent sign inside it is not taken as a format.
// The caller passes its own __LINE__, which would otherwise point here.
void logError(const char* function, int line, const char* text) {
    Error(net(), kFile, function, line, "%s", LUM_PARM_STRING, text, LUM_PARM_END);
}

// The full path of one library; false when it would exceed kQorLibPathMax.
bool libraryPath(const char* libDir, const char* fileName, std::string& path) {
    path = libDir;
    path += '/';
    path += fileName;
    // size() leaves out the terminating zero, so the limit counts the visible characters. The path
    // has already been overwritten when the result is false.
    return path.size() <= kQorLibPathMax;
}

// Opens the library at path and looks up its symbols in table order. On any
// failure nothing of the library stays open or set.
bool openLibrary(const LibrarySpec& lib, const std::string& path) {
    // An open library is kept as it is and the path is not compared, so loading again with another
    // toolkit directory has no effect until the library has been unloaded.
    if (*lib.handle != nullptr) return true;
    // By full path: the loader reads LD_LIBRARY_PATH only at process start, and
    // a bare name could pick up any library of that name on its search path.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    // RTLD_NOW makes an unresolved dependency fail at this point instead of at a later call, and
    // RTLD_GLOBAL offers the library's symbols to those opened after it.
    if (handle == nullptr) {
        // Fetched before any other dl call, since dlerror hands out a message once and later calls
        // can replace it.
        const char* reason = dlerror();
        if (reason == nullptr) reason = "unknown error";
        if (lib.versionLibrary) {
            Error(net(), kFile, "openLibrary", __LINE__,
                  "Cannot load library file%s, error message: %s", LUM_PARM_STRING, path.c_str(),
                  LUM_PARM_STRING, reason, LUM_PARM_END);
        } else if (!lib.openFailureAsTrace) {
            Error(net(), kFile, "openLibrary", __LINE__,
                  "WARNING - No %s library file loaded, error message: %s", LUM_PARM_STRING,
                  path.c_str(), LUM_PARM_STRING, reason, LUM_PARM_END);
        } else {
            LumLogDebugMin(net(), kFile, "openLibrary", __LINE__,
                           "WARNING - No %s library file loaded, error message: %s",
                           LUM_PARM_STRING, path.c_str(), LUM_PARM_STRING, reason, LUM_PARM_END);
        }
        return false;
    }
    // Kept in the order of lib.symbols, so that the trace loop below can pair addresses[i] with
    // symbols[i].
    std::vector<void*> addresses;
    addresses.reserve(lib.symbols.size());
    for (const SymbolEntry& entry : lib.symbols) {
        dlerror();
        void* address = dlsym(handle, entry.symbol);
        // A null address counts as a missing symbol. Slots are filled as the loop goes, so if the
        // third symbol is absent, two are already set; clear() empties them before dlclose can
        // unmap the code they point to.
        if (address == nullptr) {
            const std::string text = std::string(lib.missingPrefix) +
                                     (lib.logExportedName ? entry.symbol : entry.logName);
            logError("openLibrary", __LINE__, text.c_str());
            lib.clear();
            dlclose(handle);
            return false;
        }
        entry.assign(address);
        addresses.push_back(address);
    }
    *lib.handle = handle;
    // From here on the library counts as loaded. The version library gets its own message and no
    // list of addresses.
    if (lib.versionLibrary) {
        LumLogDebugMid(net(), kFile, "openLibrary", __LINE__, "Library (%s) succesfully loaded",
                       LUM_PARM_STRING, path.c_str(), LUM_PARM_END);
        return true;
    }
    // Written after the look-up has succeeded as a whole, so a failed load leaves no partial list
    // in the trace.
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        // On a 64-bit system "%p" usually needs 19 bytes: "0x", up to 16 digits and the
        // terminator. snprintf would cut anything longer.
        std::array<char, 32> text{};
        std::snprintf(text.data(), text.size(), "%p", addresses[i]);
        LumLogDebugMax(net(), kFile, "openLibrary", __LINE__, "%s = %s", LUM_PARM_STRING,
                       lib.symbols[i].logName, LUM_PARM_STRING, text.data(), LUM_PARM_END);
    }
    const std::string ok = std::string("OK - ") + lib.kind + " library loaded";
    LumLogDebugMid(net(), kFile, "openLibrary", __LINE__, "%s", LUM_PARM_STRING, ok.c_str(),
                   LUM_PARM_END);
    return true;
}

// An empty handle counts as success; a failed close keeps handle and pointers.
bool closeLibrary(const LibrarySpec& lib) {
    bool closed = true;
    if (*lib.handle != nullptr) {
        // The table is cleared after the close, not before, because a failed dlclose must leave
        // the pointers usable and the handle in place for another attempt.
        closed = dlclose(*lib.handle) == 0;
        if (closed) {
            *lib.handle = nullptr;
            lib.clear();
        }
    }
    const std::string text = closed ? std::string(lib.kind) + " library unloaded"
                                    : std::string("Couldn't unload the ") + lib.kind + " library";
    if (closed) {
        LumLogDebugMid(net(), kFile, "closeLibrary", __LINE__, "%s", LUM_PARM_STRING, text.c_str(),
                       LUM_PARM_END);
    } else {
        logError("closeLibrary", __LINE__, text.c_str());
    }
    return closed;
}

// Closes in the order given, so callers list the library loaded last first. A failure is logged by
// closeLibrary and doesn't keep the remaining ones from being closed.
void closeLibraries(std::initializer_list<const LibrarySpec*> libs) {
    for (const LibrarySpec* lib : libs) (void)closeLibrary(*lib);
}

}  // namespace

// Gives an empty string while the SSL table is empty, so error paths can call it before a load or
// after an unload.
const char* qorSslErrorText(int code) {
    return qorSsl.qor_strerror != nullptr ? qorSsl.qor_strerror(code) : "";
}

int getQORLibDir(const char* toolkitDir, char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) return -1;
    // Set early so that a null directory or one that is too long leaves an empty string rather
    // than old contents.
    buffer[0] = '\0';
    if (toolkitDir == nullptr) return -1;
    const std::size_t dirLength = std::strlen(toolkitDir);
    constexpr std::size_t kSuffixLength = sizeof "/lib" - 1;
    // The extra 1 is for the terminator: "/opt/qor" has 8 characters, so with "/lib" it needs 8 +
    // 4 + 1 = 13 bytes. A size of 13 passes and 12 is refused; nothing is cut short.
    if (dirLength + kSuffixLength + 1 > size) return -1;
    std::memcpy(buffer, toolkitDir, dirLength);
    // Copies five bytes, the suffix and its terminating zero.
    std::memcpy(buffer + dirLength, "/lib", kSuffixLength + 1);
    return 0;
}

// Copies what follows the marker up to the end of that line. "@(#)ProductVersion:  8.0.1\r\n"
// gives "8.0.1". When the marker is missing it returns -1 and leaves the buffer untouched.
int getQorVersionFromSCCSInfo(const char* text, char* buffer, std::size_t size) {
    if (text == nullptr || buffer == nullptr || size == 0) return -1;
    const char* at = std::strstr(text, kVersionMarker);
    if (at == nullptr) return -1;
    // Subtracting 1 drops the terminator from sizeof, so at lands on the first character after the
    // colon.
    at += sizeof kVersionMarker - 1;
    while (*at == ' ' || *at == '\t') ++at;
    std::size_t used = 0;
    // used + 1 < size keeps one byte for the terminator. A longer version is cut and still returns
    // 0: with size 4, "8.0.1" becomes "8.0". Carriage returns are skipped and take no room.
    for (; *at != '\0' && *at != '\n' && used + 1 < size; ++at) {
        if (*at != '\r') buffer[used++] = *at;
    }
    buffer[used] = '\0';
    return 0;
}

// Returns 0 with the three libraries open and version filled, otherwise -1. The version buffer is
// required: a null pointer or a size of 0 makes the last step fail, which closes the libraries
// again.
int loadQorvex(const char* toolkitDir, char* version, std::size_t versionSize) {
    std::array<char, kQorLibDirSize> libDir{};
    if (getQORLibDir(toolkitDir, libDir.data(), libDir.size()) != 0) {
        logError("loadQorvex", __LINE__, "Couldn't retrieve Qorvex installation directory");
        return -1;
    }
    LumLogDebugMid(net(), kFile, "loadQorvex", __LINE__,
                   "The Qorvex installation directory is = %s", LUM_PARM_STRING, libDir.data(),
                   LUM_PARM_END);

    // The crypto library reads this when it is loaded with the others.
    constexpr char kIgnoreFips[] = "VYR_IGNORE_FIPS=yes";
    // Must come before the first dlopen below. The 1 replaces a value already in the environment,
    // and the setting stays in the process after a failure or an unload.
    if (setenv("VYR_IGNORE_FIPS", "yes", 1) != 0) {
        Error(net(), kFile, "loadQorvex", __LINE__, "Couldn't put environment variable %s",
              LUM_PARM_STRING, kIgnoreFips, LUM_PARM_END);
        return -1;
    }
    // Traced for diagnosis; the value isn't used to build the paths.
    if (const char* searchPath = std::getenv("LD_LIBRARY_PATH"); searchPath != nullptr) {
        LumLogDebugMid(net(), kFile, "loadQorvex", __LINE__,
                       "loadQorvex() - Environment variable after putenv: %s", LUM_PARM_STRING,
                       searchPath, LUM_PARM_END);
    }

    std::string sslPath, kmPath, kjniPath;
    // The three paths are checked before anything is opened, so a path that is too long leaves
    // nothing to undo.
    if (!libraryPath(libDir.data(), kQorSslLibName, sslPath) ||
        !libraryPath(libDir.data(), kQorKmLibName, kmPath) ||
        !libraryPath(libDir.data(), kQorKjniLibName, kjniPath)) {
        logError("loadQorvex", __LINE__, "Couldn't build directories for the QORVEX libraries");
        return -1;
    }

    LumLogDebugMid(net(), kFile, "loadQorvex", __LINE__, "Loading SSL library (%s) ...",
                   LUM_PARM_STRING, sslPath.c_str(), LUM_PARM_END);
    if (!openLibrary(kSslLib, sslPath)) {
        LumLogDebugMin(net(), kFile, "loadQorvex", __LINE__,
                       "The SSL library (%s) hasn't been loaded", LUM_PARM_STRING, sslPath.c_str(),
                       LUM_PARM_END);
        // Nothing to close here, since openLibrary has already undone its own partial work.
        return -1;
    }
    LumLogDebugMid(net(), kFile, "loadQorvex", __LINE__, "Loading km library (%s) ...",
                   LUM_PARM_STRING, kmPath.c_str(), LUM_PARM_END);
    if (!openLibrary(kKmLib, kmPath)) {
        Error(net(), kFile, "loadQorvex", __LINE__, "The km library (%s) hasn't been loaded.",
              LUM_PARM_STRING, kmPath.c_str(), LUM_PARM_END);
        closeLibraries({&kSslLib});
        return -1;
    }
    LumLogDebugMid(net(), kFile, "loadQorvex", __LINE__, "Loading kjni library (%s) ...",
                   LUM_PARM_STRING, kjniPath.c_str(), LUM_PARM_END);
    if (!openLibrary(kKjniLib, kjniPath)) {
        Error(net(), kFile, "loadQorvex", __LINE__, "The kjni library (%s) hasn't been loaded.",
              LUM_PARM_STRING, kjniPath.c_str(), LUM_PARM_END);
        // The reverse of the loading order, so a library goes before those that were opened ahead
        // of it.
        closeLibraries({&kKmLib, &kSslLib});
        return -1;
    }
    // Possible only now, because the text lives inside the kjni library. It is copied into
    // version, so the result outlives a later unload.
    if (getQorVersionFromSCCSInfo(qorKjni.qorkjni_SCCSInfo, version, versionSize) != 0) {
        logError("loadQorvex", __LINE__, "Couldn't retrieve qorversion");
        closeLibraries({&kKjniLib, &kKmLib, &kSslLib});
        return -1;
    }
    return 0;
}

// Libraries that aren't open are passed over, so this can follow a failed load or be called twice.
// The VYR library is left alone; unloadVYR closes it.
void unloadQorvex() {
    closeLibraries({&kKjniLib, &kKmLib, &kSslLib});
}

// Works without loadQorvex, since it builds its own path and has its own handle and table. It
// doesn't set VYR_IGNORE_FIPS, so that variable has the value loadQorvex or the environment gave
// it.
int loadVYR(const char* toolkitDir) {
    std::array<char, kQorLibDirSize> libDir{};
    if (getQORLibDir(toolkitDir, libDir.data(), libDir.size()) != 0) {
        logError("loadVYR", __LINE__, "Couldn't retrieve Qorvex installation directory");
        return -1;
    }
    LumLogDebugMid(net(), kFile, "loadVYR", __LINE__, "The Qorvex installation directory is = %s",
                   LUM_PARM_STRING, libDir.data(), LUM_PARM_END);
    std::string vyrPath;
    if (!libraryPath(libDir.data(), kQorVyrLibName, vyrPath)) {
        logError("loadVYR", __LINE__, "Couldn't build directories for the QORVEX libraries");
        return -1;
    }
    LumLogDebugMid(net(), kFile, "loadVYR", __LINE__, "Loading VYR library (%s) ...",
                   LUM_PARM_STRING, vyrPath.c_str(), LUM_PARM_END);
    if (!openLibrary(kVyrLib, vyrPath)) {
        LumLogDebugMin(net(), kFile, "loadVYR", __LINE__, "The VYR library (%s) hasn't been loaded",
                       LUM_PARM_STRING, vyrPath.c_str(), LUM_PARM_END);
        return -1;
    }
    return 0;
}

// A failed close is logged but not returned; the table then stays filled and a later call tries
// again.
void unloadVYR() {
    closeLibraries({&kVyrLib});
}

int initSslHandlesLock() {
    // Reduces any non-zero result of initRwl to -1, the failure value the loaders use too.
    return initRwl(&ssl_handles_lock) == 0 ? 0 : -1;
}

void closeSslHandlesLock() {
    // The null test and the reset below make a second call do nothing instead of freeing the lock
    // twice. No thread may still hold or be waiting for the lock at this point.
    if (ssl_handles_lock != nullptr) {
        (void)freeRwl(ssl_handles_lock);
        ssl_handles_lock = nullptr;
    }
}
