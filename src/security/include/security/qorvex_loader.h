// Run-time loading of the security toolkit's libraries: the library
// directory, the open and symbol look-up of each library, the typed function
// tables the rest of the agent calls through, and the TLS handles lock.
#pragma once

#include <cstddef>

#include "common/mutex.h"
#include "qorvex/qorvex.h"

// Largest library directory and library path, with the terminating zero.
inline constexpr std::size_t kQorLibDirSize = 1024;
inline constexpr std::size_t kQorLibPathMax = 1023;

// The toolkit's library file names.
inline constexpr char kQorSslLibName[] = "libqor7ssl.so";
inline constexpr char kQorKmLibName[] = "libqor7km.so";
inline constexpr char kQorKjniLibName[] = "libqor7kjni.so";
inline constexpr char kQorVyrLibName[] = "libqor7vyrs.so";

// TLS library functions; all null while the library is not loaded.
struct QorSslFunctions {
    decltype(&::qor_environment_open) qor_environment_open = nullptr;
    decltype(&::qor_environment_init) qor_environment_init = nullptr;
    decltype(&::qor_environment_close) qor_environment_close = nullptr;
    decltype(&::qor_secure_soc_open) qor_secure_soc_open = nullptr;
    decltype(&::qor_secure_soc_init) qor_secure_soc_init = nullptr;
    decltype(&::qor_secure_soc_close) qor_secure_soc_close = nullptr;
    decltype(&::qor_secure_soc_read) qor_secure_soc_read = nullptr;
    decltype(&::qor_secure_soc_write) qor_secure_soc_write = nullptr;
    decltype(&::qor_attribute_set_buffer) qor_attribute_set_buffer = nullptr;
    decltype(&::qor_attribute_get_buffer) qor_attribute_get_buffer = nullptr;
    decltype(&::qor_attribute_set_numeric_value) qor_attribute_set_numeric_value = nullptr;
    decltype(&::qor_attribute_get_numeric_value) qor_attribute_get_numeric_value = nullptr;
    decltype(&::qor_attribute_set_enum) qor_attribute_set_enum = nullptr;
    decltype(&::qor_attribute_get_enum) qor_attribute_get_enum = nullptr;
    decltype(&::qor_attribute_get_cert_info) qor_attribute_get_cert_info = nullptr;
    decltype(&::qor_attribute_set_callback) qor_attribute_set_callback = nullptr;
    decltype(&::qor_strerror) qor_strerror = nullptr;
};

// Key-management library functions; all null while the library is not loaded.
struct QorKmFunctions {
    decltype(&::QORKM_Init) QORKM_Init = nullptr;
    decltype(&::QORKM_RemoveKeyDb) QORKM_RemoveKeyDb = nullptr;
    decltype(&::QORKM_CreateNewKeyDb) QORKM_CreateNewKeyDb = nullptr;
    decltype(&::QORKM_OpenKeyDb) QORKM_OpenKeyDb = nullptr;
    decltype(&::QORKM_Free) QORKM_Free = nullptr;
    decltype(&::QORKM_StoreCACert) QORKM_StoreCACert = nullptr;
    decltype(&::QORKM_Base64DecodeFileToBuf) QORKM_Base64DecodeFileToBuf = nullptr;
    decltype(&::QORKM_ExportCert) QORKM_ExportCert = nullptr;
    decltype(&::QORKM_DeleteKey) QORKM_DeleteKey = nullptr;
    decltype(&::QORKM_CloseKeyDb) QORKM_CloseKeyDb = nullptr;
    decltype(&::QORKM_ExtractCertItem) QORKM_ExtractCertItem = nullptr;
    decltype(&::QORKM_InitCertItem) QORKM_InitCertItem = nullptr;
    decltype(&::QORKM_FreeCertItem) QORKM_FreeCertItem = nullptr;
    decltype(&::QORKM_FreeLabelList) QORKM_FreeLabelList = nullptr;
    decltype(&::QORKM_GetKeyDbLabelList) QORKM_GetKeyDbLabelList = nullptr;
    decltype(&::QORKM_StashKeyDbPwd) QORKM_StashKeyDbPwd = nullptr;
    decltype(&::QORKM_GetKeyItemByLabel) QORKM_GetKeyItemByLabel = nullptr;
    decltype(&::QORKM_GetKeyItemListByLabel) QORKM_GetKeyItemListByLabel = nullptr;
    decltype(&::QORKM_FreeKeyItemList) QORKM_FreeKeyItemList = nullptr;
    decltype(&::QORKM_ImportKeys) QORKM_ImportKeys = nullptr;
    decltype(&::QORKM_Malloc) QORKM_Malloc = nullptr;
    decltype(&::QORKM_FreeKeyItem) QORKM_FreeKeyItem = nullptr;
    decltype(&::QORKM_InsertKeyItem) QORKM_InsertKeyItem = nullptr;
    decltype(&::QORKM_GetPrivKeyInfoItemFromEPKIItem) QORKM_GetPrivKeyInfoItemFromEPKIItem =
        nullptr;
    decltype(&::QORKM_GetEPKIItemFromPrivateKey) QORKM_GetEPKIItemFromPrivateKey = nullptr;
    decltype(&::QORKM_FreePrivKeyInfoItem) QORKM_FreePrivKeyInfoItem = nullptr;
    decltype(&::QORKM_FreeEPKIItem) QORKM_FreeEPKIItem = nullptr;
};

// The version library's one data symbol.
struct QorKjniSymbols {
    const char* qorkjni_SCCSInfo = nullptr;
};

// Crypto library functions under the agent's names; a library function used
// for two purposes has a pointer for each.
struct QorVyrFunctions {
    decltype(&::VYR_Cleanup) qorvyr_cleanup_context = nullptr;
    decltype(&::VYR_EVP_PKEY_size) qorvyr_evp_pkey_size = nullptr;
    decltype(&::VYR_EVP_get_digestbyname) qorvyr_evp_get_digestbyname = nullptr;
    decltype(&::VYR_EVP_MD_CTX_new) qorvyr_evp_md_ctx_new = nullptr;
    decltype(&::VYR_EVP_MD_CTX_init) qorvyr_evp_md_ctx_init = nullptr;
    decltype(&::VYR_EVP_DigestInit) qorvyr_evp_digest_init = nullptr;
    decltype(&::VYR_EVP_DigestInit) qorvyr_evp_verify_init = nullptr;
    decltype(&::VYR_EVP_MD_CTX_free) qorvyr_evp_md_ctx_free = nullptr;
    decltype(&::VYR_EVP_DigestUpdate) qorvyr_evp_digest_update = nullptr;
    decltype(&::VYR_EVP_DigestUpdate) qorvyr_evp_verify_update = nullptr;
    decltype(&::VYR_EVP_VerifyFinal) qorvyr_evp_verify_final = nullptr;
    decltype(&::VYR_EVP_MD_CTX_cleanup) qorvyr_evp_md_ctx_cleanup = nullptr;
    decltype(&::VYR_EVP_ENCODE_CTX_new) qorvyr_evp_encode_ctx_new = nullptr;
    decltype(&::VYR_EVP_ENCODE_CTX_free) qorvyr_evp_encode_ctx_free = nullptr;
    decltype(&::VYR_EVP_DecodeInit) qorvyr_evp_decode_init = nullptr;
    decltype(&::VYR_EVP_DecodeUpdate) qorvyr_evp_decode_update = nullptr;
    decltype(&::VYR_EVP_DecodeFinal) qorvyr_evp_decode_final = nullptr;
    decltype(&::VYR_EVP_PKEY_new) qorvyr_evp_pkey_new = nullptr;
    decltype(&::VYR_d2i_PublicKey) qorvyr_d2i_publickey = nullptr;
    decltype(&::VYR_EVP_MD_size) qorvyr_evp_md_size = nullptr;
    decltype(&::VYR_EVP_MD_CTX_copy) qorvyr_evp_md_ctx_copy = nullptr;
    decltype(&::VYR_EVP_MD_CTX_md) qorvyr_evp_md_ctx_md = nullptr;
    decltype(&::VYR_EVP_DigestFinal) qorvyr_evp_digest_final = nullptr;
    decltype(&::VYR_EVP_PKEY_free) qorvyr_evp_pkey_free = nullptr;
    decltype(&::VYR_Init) qorvyr_init = nullptr;
    decltype(&::VYR_SetValue) qorvyr_set_value = nullptr;
    decltype(&::VYR_Attach) qorvyr_attach = nullptr;
    decltype(&::VYR_Cleanup) qorvyr_cleanup = nullptr;
    decltype(&::VYR_SelfTest) qorvyr_self_test = nullptr;
    decltype(&::VYR_GetValue) qorvyr_get_value = nullptr;
    decltype(&::VYR_RAND_seed) qorvyr_rand_seed = nullptr;
};

extern QorSslFunctions qorSsl;
extern QorKmFunctions qorKm;
extern QorKjniSymbols qorKjni;
extern QorVyrFunctions qorVyr;

// Lock of the TLS environment handles; null until initSslHandlesLock.
extern Rwl* ssl_handles_lock;

// The TLS library's text for one of its codes; empty while it is not loaded.
const char* qorSslErrorText(int code);

// buffer := toolkitDir + "/lib"; 0, or -1 when it does not fit (buffer emptied).
[[nodiscard]] int getQORLibDir(const char* toolkitDir, char* buffer, std::size_t size);

// Loads the TLS, key-management and version libraries of the toolkit and
// copies its version text into version; 0, or -1 with nothing loaded.
[[nodiscard]] int loadQorvex(const char* toolkitDir, char* version, std::size_t versionSize);
// Unloads the version, key-management and TLS libraries, in this order.
void unloadQorvex();

// Loads the crypto library only; 0 or -1. Already loaded: 0.
[[nodiscard]] int loadVYR(const char* toolkitDir);
void unloadVYR();

// The text after "@(#)ProductVersion:" and its blanks, up to the line feed,
// without carriage returns, at most size - 1 characters; 0, or -1 when the
// marker is absent.
[[nodiscard]] int getQorVersionFromSCCSInfo(const char* text, char* buffer, std::size_t size);

// 0, or -1 when the lock cannot be made.
[[nodiscard]] int initSslHandlesLock();
void closeSslHandlesLock();
