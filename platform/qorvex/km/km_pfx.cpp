// PKCS#12 and PKCS#7 files brought into a key database: the key with its
// certificate and the chain of a PKCS#12 file, the certificates of a PKCS#7
// file. Under the FIPS policy only PBES2-AES protection with an HMAC-SHA-256
// MAC is accepted.
#include <openssl/asn1t.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "km_internal.h"
#include "qorvex/kdb.h"
#include "qorvex/openssl_ptr.h"
#include "qorvex/qorvex.h"

namespace {

namespace kdb = qorvex::kdb;
using qorvex::OpenSslFree;
using qorvex::PkeyPtr;
using qorvex::X509Ptr;
using P12Ptr = std::unique_ptr<PKCS12, OpenSslFree<PKCS12_free>>;
using P7Ptr = std::unique_ptr<PKCS7, OpenSslFree<PKCS7_free>>;
using BioPtr = std::unique_ptr<BIO, OpenSslFree<BIO_free>>;
using P8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, OpenSslFree<PKCS8_PRIV_KEY_INFO_free>>;
using Pbe2Ptr = std::unique_ptr<PBE2PARAM, OpenSslFree<PBE2PARAM_free>>;

// Each of these stacks owns its elements, so the deleters free the elements along with the stack.
// Freeing the stack alone would leak every certificate, safe or bag in it.
struct CertStackFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
struct SafeStackFree {
    void operator()(STACK_OF(PKCS7) * s) const { sk_PKCS7_pop_free(s, PKCS7_free); }
};
struct BagStackFree {
    void operator()(STACK_OF(PKCS12_SAFEBAG) * s) const {
        sk_PKCS12_SAFEBAG_pop_free(s, PKCS12_SAFEBAG_free);
    }
};
using CertStack = std::unique_ptr<STACK_OF(X509), CertStackFree>;
using SafeStack = std::unique_ptr<STACK_OF(PKCS7), SafeStackFree>;
using BagStack = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), BagStackFree>;

// PBES2 whose cipher is AES in any key size or mode.
bool isPbes2Aes(const X509_ALGOR* alg) {
    const ASN1_OBJECT* oid = nullptr;
    int paramType = 0;
    const void* param = nullptr;
    X509_ALGOR_get0(&oid, &paramType, &param, alg);
    // The parameter type is tested before unpacking because PBES2 keeps its key derivation and
    // cipher in a SEQUENCE. An older password-based scheme has an OID of its own and ends here.
    if (OBJ_obj2nid(oid) != NID_pbes2 || paramType != V_ASN1_SEQUENCE) return false;
    const Pbe2Ptr pbe2(static_cast<PBE2PARAM*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), alg->parameter)));
    if (!pbe2 || pbe2->encryption == nullptr) return false;
    const EVP_CIPHER* cipher = EVP_get_cipherbyobj(pbe2->encryption->algorithm);
    if (cipher == nullptr) return false;
    // The short name carries the cipher family: NID_aes_256_cbc gives "AES-256-CBC" and passes,
    // while triple DES gives "DES-EDE3-CBC" and fails on the first four characters.
    const char* name = OBJ_nid2sn(EVP_CIPHER_get_nid(cipher));
    return name != nullptr && std::strncmp(name, "AES-", 4) == 0;
}

bool bagsAcceptable(const STACK_OF(PKCS12_SAFEBAG) * bags) {
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
        const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
        if (PKCS12_SAFEBAG_get_nid(bag) != NID_pkcs8ShroudedKeyBag) continue;
        const X509_ALGOR* alg = nullptr;
        // A shrouded key names its algorithm outside the encrypted part, so this test needs no
        // password and decrypts no key. The pointer belongs to the bag and must not be freed.
        X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &alg, nullptr);
        if (!isPbes2Aes(alg)) return false;
    }
    return true;
}

// Every protection of the file under the FIPS policy: the MAC's digest,
// each encrypted safe and each shrouded key.
bool fipsAcceptable(PKCS12* p12, const char* password) {
    const ASN1_OCTET_STRING* mac = nullptr;
    const X509_ALGOR* macAlg = nullptr;
    // Without a MAC in the file the pointers come back null, so under the policy a file with no
    // MAC is refused rather than passed over.
    PKCS12_get0_mac(&mac, &macAlg, nullptr, nullptr, p12);
    if (mac == nullptr || macAlg == nullptr) return false;
    const ASN1_OBJECT* macOid = nullptr;
    X509_ALGOR_get0(&macOid, nullptr, nullptr, macAlg);
    if (OBJ_obj2nid(macOid) != NID_sha256) return false;
    const SafeStack safes(PKCS12_unpack_authsafes(p12));
    if (!safes) return false;
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
        PKCS7* safe = sk_PKCS7_value(safes.get(), i);
        BagStack bags;
        if (OBJ_obj2nid(safe->type) == NID_pkcs7_encrypted) {
            // The safe's own algorithm is judged before the password is used on it. Only then is
            // it decrypted, because shrouded keys with an algorithm of their own may lie inside.
            if (!isPbes2Aes(safe->d.encrypted->enc_data->algorithm)) return false;
            bags.reset(PKCS12_unpack_p7encdata(safe, password,
                                               static_cast<int>(std::strlen(password))));
        } else {
            bags.reset(PKCS12_unpack_p7data(safe));
        }
        // Null bags mean that the safe could not be decrypted or decoded, or has a type other than
        // data or encrypted data. What cannot be looked into is refused.
        if (!bags || !bagsAcceptable(bags.get())) return false;
    }
    return true;
}

// The certificate's alias, else its common name, else a fixed text.
std::string labelFor(X509* cert, const char* fallback) {
    int length = 0;
    // PKCS12_parse stores a bag's friendlyName as the certificate's alias, which is how the name
    // in a PKCS#12 file becomes the label. The alias comes with a length and is not treated as a C
    // string.
    if (const unsigned char* alias = X509_alias_get0(cert, &length); alias != nullptr && length > 0)
        return std::string(reinterpret_cast<const char*>(alias), static_cast<size_t>(length));
    char cn[256];
    // At most 255 bytes of the name and a terminator fit, so a longer common name is cut. The
    // result is the number of bytes copied, or negative when the subject has no common name, and
    // then the fallback is used.
    const int n = X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn,
                                            static_cast<int>(sizeof cn));
    if (n > 0) return std::string(cn, static_cast<size_t>(n));
    return fallback;
}

bool derOf(X509* cert, std::vector<uint8_t>& out) {
    unsigned char* der = nullptr;
    // With a null pointer passed in, i2d_X509 allocates the buffer itself, so it has to be
    // released with OPENSSL_free after the copy.
    const int n = i2d_X509(cert, &der);
    if (n <= 0) return false;
    out.assign(der, der + n);
    OPENSSL_free(der);
    return true;
}

bool addCertificate(X509* cert, bool trusted, const char* fallback,
                    std::vector<kdb::Entry>& entries) {
    kdb::Entry e;
    e.label = labelFor(cert, fallback);
    e.trusted = trusted;
    // The entry joins the list only once its DER is complete, so a failure leaves entries as it
    // was.
    if (!derOf(cert, e.certificateDer)) return false;
    entries.push_back(std::move(e));
    return true;
}

// The key in the clear, wiped however the copy ends.
bool pkcs8Of(EVP_PKEY* key, std::vector<uint8_t>& out) {
    const P8Ptr p8(EVP_PKEY2PKCS8(key));
    if (!p8) return false;
    unsigned char* der = nullptr;
    const int n = i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &der);
    if (n <= 0) return false;
    out.assign(der, der + n);
    // The buffer holds an unencrypted private key, so it is overwritten before its memory is
    // returned. The copy in out is left to the caller, which wipes it through wipeKeys.
    OPENSSL_clear_free(der, static_cast<size_t>(n));
    return true;
}

void wipeKeys(std::vector<kdb::Entry>& entries) {
    for (kdb::Entry& e : entries)
        if (!e.privateKeyDer.empty()) OPENSSL_cleanse(e.privateKeyDer.data(), e.privateKeyDer.size());
}

int entriesFromPkcs12(PKCS12* p12, const char* password, bool fips,
                      std::vector<kdb::Entry>& entries) {
    // The policy is applied to the file's structure before PKCS12_parse takes any key out of it,
    // so a refused file adds nothing to entries.
    if (fips && !fipsAcceptable(p12, password)) return QORKM_ERR_PKCS12_FIPS_PROTECTION;
    // Checking the MAC separately lets a wrong password or altered content be told apart from a
    // file that PKCS12_parse cannot read, which gets its own code below. The length -1 means that
    // the password ends at its NUL.
    if (PKCS12_mac_present(p12) && PKCS12_verify_mac(p12, password, -1) != 1)
        return QORKM_ERR_PKCS12_PWD_CORRUPTION;
    EVP_PKEY* rawKey = nullptr;
    X509* rawCert = nullptr;
    STACK_OF(X509)* rawCa = nullptr;
    if (PKCS12_parse(p12, password, &rawKey, &rawCert, &rawCa) != 1)
        return QORKM_ERR_INVALID_PKCS12_DATA;
    // The raw results are given to owners at once, so every return below frees them.
    const PkeyPtr key(rawKey);
    const X509Ptr cert(rawCert);
    const CertStack ca(rawCa);
    // A key is stored as part of its certificate's entry, so a key for which the file has no
    // matching certificate has nowhere to go. This is settled before any entry is added.
    if (key && !cert) return QORKM_ERR_KEYREC_CERTIFICATE_NULL;
    if (cert) {
        if (!addCertificate(cert.get(), false, "pkcs12 certificate", entries))
            return QORKM_ERR_ASN;
        // The entry at the back is the one addCertificate has just pushed. The key must be
        // attached before the chain is added, or it would land on a CA certificate.
        if (key && !pkcs8Of(key.get(), entries.back().privateKeyDer)) return QORKM_ERR_CRYPTO;
    }
    // Without further certificates ca is null, and sk_X509_num gives -1 for a null stack, so the
    // loop does not run.
    for (int i = 0; i < sk_X509_num(ca.get()); ++i)
        if (!addCertificate(sk_X509_value(ca.get(), i), true, "pkcs12 CA certificate", entries))
            return QORKM_ERR_ASN;
    return QORKM_OK;
}

P7Ptr parsePkcs7(const std::vector<uint8_t>& bytes) {
    // DER is tried first and PEM second. d2i_PKCS7 moves the pointer it is given, hence the
    // separate p; the PEM attempt starts again from the beginning of bytes.
    const unsigned char* p = bytes.data();
    P7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(bytes.size())));
    if (p7) return p7;
    // The BIO reads bytes in place and takes its length as an int, so callers must keep the size
    // within INT_MAX, as both of them do.
    const BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    if (!bio) return nullptr;
    return P7Ptr(PEM_read_bio_PKCS7(bio.get(), nullptr, nullptr, nullptr));
}

int entriesFromPkcs7(PKCS7* p7, std::vector<kdb::Entry>& entries) {
    // The type is tested before d.sign is read because d is a union: for any other type the same
    // memory is a different structure.
    if (OBJ_obj2nid(p7->type) != NID_pkcs7_signed || p7->d.sign == nullptr)
        return QORKM_ERR_INVALID_PKCS12_DATA;
    STACK_OF(X509)* certs = p7->d.sign->cert;
    for (int i = 0; i < sk_X509_num(certs); ++i)
        if (!addCertificate(sk_X509_value(certs, i), true, "pkcs7 certificate", entries))
            return QORKM_ERR_ASN;
    return QORKM_OK;
}

// Older tools protect PKCS#12 files with RC2 or 3DES under a SHA-1 MAC,
// which only OpenSSL's legacy provider still has. It serves the reading of
// such files alone: a library context of our own is this thread's default
// while one is read, so nothing else in the process gains the old ciphers.
class LegacyReading {
 public:
    // The call returns the context that was the thread's default, kept for the destructor to put
    // back. If no context could be created, passing null changes nothing and the reading goes on
    // with the current default.
    LegacyReading() : previous_(OSSL_LIB_CTX_set0_default(context())) {}
    LegacyReading(const LegacyReading&) = delete;
    LegacyReading& operator=(const LegacyReading&) = delete;
    ~LegacyReading() { (void)OSSL_LIB_CTX_set0_default(previous_); }

 private:
    // Lives as long as the process: what was read in it may outlive a read.
    static OSSL_LIB_CTX* context() {
        static OSSL_LIB_CTX* const ctx = [] {
            OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
            // "default" is loaded by name because OpenSSL no longer loads it by itself once
            // another provider has been loaded explicitly. If a load fails the context is still
            // used, and a file that needs a missing cipher then fails when it is decrypted.
            if (c != nullptr && (OSSL_PROVIDER_load(c, "default") == nullptr ||
                                 OSSL_PROVIDER_load(c, "legacy") == nullptr))
                ERR_clear_error();
            return c;
        }();
        return ctx;
    }
    OSSL_LIB_CTX* previous_;
};

int importFile(uint32_t handle, const char* file, const char* password, bool fips) {
    std::vector<uint8_t> bytes;
    if (const int rc = qorvex::km::readFileBytes(file, bytes); rc != QORKM_OK) return rc;
    // The upper limit keeps the narrowing casts to long and int below, and in parsePkcs7, from
    // changing the size.
    if (bytes.empty() || bytes.size() > INT_MAX) return QORKM_ERR_INVALID_PKCS12_DATA;
    std::vector<kdb::Entry> entries;
    // Keys are wiped on every way out.
    struct Wipe {
        // Declared after entries, so it is destroyed first, while the vector it refers to still
        // exists.
        std::vector<kdb::Entry>& entries;
        ~Wipe() { wipeKeys(entries); }
    } wipe{entries};
    // Must stand before the file is decoded and stay until p12 is gone. Locals are destroyed in
    // reverse order, so the previous default returns after p12 has been freed.
    const LegacyReading legacy;
    const unsigned char* p = bytes.data();
    const P12Ptr p12(d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size())));
    int rc = QORKM_OK;
    if (p12) {
        rc = entriesFromPkcs12(p12.get(), password, fips, entries);
    } else {
        // What does not decode as PKCS#12 is tried as PKCS#7. The file's content decides, not its
        // name, and the password plays no part on this path.
        const P7Ptr p7 = parsePkcs7(bytes);
        rc = p7 ? entriesFromPkcs7(p7.get(), entries) : QORKM_ERR_INVALID_PKCS12_DATA;
    }
    // The attempts at other formats leave errors in the thread's OpenSSL queue even when a later
    // one succeeds, and they would mislead the next caller that looks there.
    ERR_clear_error();
    if (rc != QORKM_OK) return rc;
    // Reached only when the whole file was read, so a bad certificate late in the chain keeps the
    // earlier ones out of the database too.
    return qorvex::km::addEntries(handle, entries);
}

// Iterations of the PBKDF2 of a written PKCS#12 file and of its MAC.
constexpr int kPkcs12Iterations = 10000;

// Appends a bag through the stack's raw pointer that OpenSSL's calls grow.
template <typename Add>
PKCS12_SAFEBAG* addBag(BagStack& stack, Add&& add) {
    // OpenSSL creates the stack on the first call, when raw is still null, and may change the
    // pointer. Ownership is therefore given up for the call and taken back from whatever raw holds
    // afterwards. The returned bag still belongs to the stack.
    STACK_OF(PKCS12_SAFEBAG)* raw = stack.release();
    PKCS12_SAFEBAG* bag = add(&raw);
    stack.reset(raw);
    return bag;
}

// The entry's name and the key id that pairs its certificate with its key.
bool nameBag(PKCS12_SAFEBAG* bag, const kdb::Entry& e, const unsigned char* id,
             unsigned int idLength) {
    // A null bag is the result of a failed add, so callers can pass on what addBag returned
    // without testing it.
    if (bag == nullptr) return false;
    if (PKCS12_add_friendlyname_utf8(bag, e.label.c_str(), -1) != 1) return false;
    return e.privateKeyDer.empty() ||
           PKCS12_add_localkeyid(bag, const_cast<unsigned char*>(id),
                                 static_cast<int>(idLength)) == 1;
}

int addEntryBags(const kdb::Entry& e, const char* password, BagStack& certs, BagStack& keys) {
    const unsigned char* p = e.certificateDer.data();
    const X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(e.certificateDer.size())));
    if (!x) return QORKM_ERR_ASN;
    unsigned char id[EVP_MAX_MD_SIZE];
    unsigned int idLength = 0;
    // The SHA-1 digest of the certificate serves as an identifier here, not as protection. Both
    // bags of an entry get the same value, and readers use it to match them.
    if (X509_digest(x.get(), EVP_sha1(), id, &idLength) != 1) return QORKM_ERR_CRYPTO;
    PKCS12_SAFEBAG* certBag =
        addBag(certs, [&](STACK_OF(PKCS12_SAFEBAG)** s) { return PKCS12_add_cert(s, x.get()); });
    if (!nameBag(certBag, e, id, idLength)) return QORKM_ERR_CRYPTO;
    if (e.privateKeyDer.empty()) return QORKM_OK;
    const unsigned char* k = e.privateKeyDer.data();
    const P8Ptr p8(
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &k, static_cast<long>(e.privateKeyDer.size())));
    const PkeyPtr key(p8 ? EVP_PKCS82PKEY(p8.get()) : nullptr);
    if (!key) return QORKM_ERR_ASN;
    // Giving a cipher's NID instead of an older password scheme's selects PBES2, the form
    // isPbes2Aes accepts on import. The 0 leaves out a key usage attribute.
    PKCS12_SAFEBAG* keyBag = addBag(keys, [&](STACK_OF(PKCS12_SAFEBAG)** s) {
        return PKCS12_add_key_ex(s, key.get(), 0, kPkcs12Iterations, NID_aes_256_cbc, password,
                                 nullptr, nullptr);
    });
    return nameBag(keyBag, e, id, idLength) ? QORKM_OK : QORKM_ERR_CRYPTO;
}

// The DER of a PKCS#12 file of the entries (pending requests have no
// certificate and are left out): certificates in an AES-encrypted safe, keys
// as shrouded bags, a SHA-256 MAC.
int pkcs12Of(const std::vector<kdb::Entry>& entries, const char* password,
             std::vector<uint8_t>& out) {
    BagStack certs;
    BagStack keys;
    for (const kdb::Entry& e : entries) {
        if (e.certificateDer.empty()) continue;
        if (const int rc = addEntryBags(e, password, certs, keys); rc != QORKM_OK) return rc;
    }
    SafeStack safes(sk_PKCS7_new_null());
    if (!safes) return QORKM_ERR_MEMORY_ALLOCATE;
    STACK_OF(PKCS7)* raw = safes.release();
    bool ok = true;
    // A null certs means that no bag was added, so no safe is made for it. The safe is encrypted
    // as a whole because certificate bags have no encryption of their own.
    if (certs)
        ok = PKCS12_add_safe_ex(&raw, certs.get(), NID_aes_256_cbc, kPkcs12Iterations, password,
                                nullptr, nullptr) == 1;
    // The NID -1 asks for an unencrypted safe; 0 would select an old default cipher. The keys
    // inside were already encrypted one by one in addEntryBags.
    if (ok && keys)
        ok = PKCS12_add_safe_ex(&raw, keys.get(), -1, 0, nullptr, nullptr, nullptr) == 1;
    // Ownership returns to safes before ok is tested, so the failure path frees the stack as well.
    safes.reset(raw);
    if (!ok) return QORKM_ERR_CRYPTO;
    const P12Ptr p12(PKCS12_add_safes(safes.get(), 0));
    // The MAC is computed over the packed safes, so it has to come after PKCS12_add_safes. With a
    // null salt OpenSSL generates a random one.
    if (!p12 || PKCS12_set_mac(p12.get(), password, -1, nullptr, 0, kPkcs12Iterations,
                               EVP_sha256()) != 1)
        return QORKM_ERR_CRYPTO;
    unsigned char* der = nullptr;
    const int n = i2d_PKCS12(p12.get(), &der);
    if (n <= 0) return QORKM_ERR_CRYPTO;
    out.assign(der, der + n);
    OPENSSL_clear_free(der, static_cast<size_t>(n));
    return QORKM_OK;
}

int exportFile(uint32_t handle, const char* file, const char* password,
               const _qorkm_labelnode* labels) {
    std::vector<kdb::Entry> entries;
    struct Wipe {
        std::vector<kdb::Entry>& entries;
        ~Wipe() { wipeKeys(entries); }
    } wipe{entries};
    if (const int rc = qorvex::km::copyEntries(handle, labels, entries); rc != QORKM_OK)
        return rc;
    std::vector<uint8_t> bytes;
    int rc = pkcs12Of(entries, password, bytes);
    ERR_clear_error();
    // The file is touched only after the complete DER exists, so a failed encoding leaves an
    // existing file as it was.
    if (rc == QORKM_OK) rc = kdb::writeFileAtomically(file, bytes.data(), bytes.size());
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return rc;
}

}  // namespace

extern "C" {

QORVEX_API int QORKM_ImportKeysFromPFXFileEx(uint32_t handle, const char* file,
                                             const char* password, int32_t fips) try {
    if (file == nullptr) return QORKM_ERR_FILENAME_NULL;
    if (password == nullptr) return QORKM_ERR_NULL_PARAMETER;
    // The flag can only tighten: a caller passing 0 still gets the FIPS check when the library's
    // policy asks for it.
    const int rc = importFile(handle, file, password, fips != 0 || qorvex::km::fipsPolicy());
    qorvex::km::traceCall("QORKM_ImportKeysFromPFXFileEx", file, rc);
    return rc;
} catch (...) {
    // The function-level try keeps C++ exceptions from crossing into C callers; whatever is thrown
    // becomes this one code.
    return QORKM_ERR_MEMORY_ALLOCATE;
}

QORVEX_API int QORKM_ExportKeysEx(uint32_t handle, int32_t format, const char* file,
                                  const char* password, const _qorkm_labelnode* labels,
                                  int32_t fips) try {
    if (file == nullptr) return QORKM_ERR_FILENAME_NULL;
    if (password == nullptr) return QORKM_ERR_NULL_PARAMETER;
    // What is written is always the FIPS-approved protection, so the flag
    // refuses nothing here.
    (void)fips;
    const int rc = format == QORKM_EXPORT_PKCS12 ? exportFile(handle, file, password, labels)
                                                 : QORKM_ERR_UNSUPPORTED_OPTION;
    qorvex::km::traceCall("QORKM_ExportKeysEx", file, rc);
    return rc;
} catch (...) {
    return QORKM_ERR_MEMORY_ALLOCATE;
}

QORVEX_API int QORKM_ExtractCertListFromPKCS7Data(const unsigned char* data, uint32_t length,
                                                  _qorkm_certlistnode** list) try {
    if (data == nullptr || list == nullptr) return QORKM_ERR_NULL_PARAMETER;
    *list = nullptr;
    // The limit is the one parsePkcs7 needs for its int length.
    if (length == 0 || length > INT_MAX) return QORKM_ERR_INVALID_PKCS12_DATA;
    const std::vector<uint8_t> bytes(data, data + length);
    const P7Ptr p7 = parsePkcs7(bytes);
    std::vector<kdb::Entry> entries;
    int rc = p7 ? entriesFromPkcs7(p7.get(), entries) : QORKM_ERR_INVALID_PKCS12_DATA;
    ERR_clear_error();
    // Built in order, and handed out only when complete.
    _qorkm_certlistnode* head = nullptr;
    // tail points at the link to fill next: head at first, then the last node's next. Two
    // certificates A and B thus give head, A, B in file order without walking the list.
    _qorkm_certlistnode** tail = &head;
    for (const kdb::Entry& e : entries) {
        if (rc != QORKM_OK) break;
        // Zeroed memory ends the list at this node and leaves its cert null until it is filled.
        // The node is linked before it is filled, so a failure below still finds it in the list to
        // be freed.
        auto* node = static_cast<_qorkm_certlistnode*>(std::calloc(1, sizeof(_qorkm_certlistnode)));
        if (node == nullptr) {
            rc = QORKM_ERR_MEMORY_ALLOCATE;
            break;
        }
        *tail = node;
        tail = &node->next;
        rc = QORKM_InitCertItem(&node->cert);
        if (rc == QORKM_OK)
            rc = QORKM_ExtractCertItem(e.certificateDer.data(),
                                       static_cast<uint32_t>(e.certificateDer.size()), node->cert);
    }
    if (rc != QORKM_OK)
        QORKM_FreeCertItemList(head);
    else
        *list = head;
    qorvex::km::traceCall("QORKM_ExtractCertListFromPKCS7Data", "", rc);
    return rc;
} catch (...) {
    return QORKM_ERR_MEMORY_ALLOCATE;
}

}  // extern "C"
