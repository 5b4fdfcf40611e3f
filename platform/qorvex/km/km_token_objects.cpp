// A PKCS#11 token as a key database of its own: certificates and pending
// requests are token objects under their labels, key pairs are made on the
// token and never leave it, and what signs with them signs on the token.
// The RSA method interface is the one way to hand OpenSSL a key whose
// private half it cannot see.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "km_internal.h"
#include "km_token_flags.h"
#include "qorvex/der.h"
#include "qorvex/openssl_ptr.h"
#include "qorvex/qorvex.h"

namespace qorvex::km {
namespace {

namespace kdb = qorvex::kdb;

// What an entry's key field holds for a key on the token: this mark and the
// key's CKA_ID.
constexpr char kKeyMark[] = "qorvex-token-key:";
// sizeof counts the terminating NUL, which the stored mark leaves out: 18 - 1 = 17 bytes.
constexpr size_t kKeyMarkLength = sizeof kKeyMark - 1;
// The applications of our data objects.
constexpr char kRequestApplication[] = "qorvex certificate request";
// Stored objects are found again by matching this text byte for byte, so changing it would lose
// sight of those already on a token.
constexpr char kFlagsApplication[] = "qorvex entry flags";
constexpr char kFlagsLabel[] = "qorvex entry flags";

using Bytes = std::vector<uint8_t>;

// For buffers that the i2d functions allocate, which have to go back through OPENSSL_free.
struct OsslFree {
    void operator()(void* p) const { OPENSSL_free(p); }
};

struct Session {
    CK_FUNCTION_LIST_PTR f;
    CK_SESSION_HANDLE s;
};

Session sessionOf(const Token& token) {
    return {tokenFunctions(token), tokenSession(token)};
}

// Keeps only the pointer, so the value must outlive the call that uses the attribute. The cast is
// there because CK_ATTRIBUTE has one non-const pointer for both reading and writing; the
// attributes built here are passed only as input.
CK_ATTRIBUTE attr(CK_ATTRIBUTE_TYPE type, const void* value, size_t length) {
    return {type, const_cast<void*>(value), static_cast<CK_ULONG>(length)};
}

// Appends the handles of the objects that carry all the attributes in match. They come in batches
// of up to 32 until one is empty: 40 matches arrive as 32, 8 and 0. A session can have one search
// active at a time, so the search is ended after an error too; otherwise the next
// C_FindObjectsInit would fail. On an error out may already hold earlier batches.
int findObjects(const Session& t, std::vector<CK_ATTRIBUTE> match,
                std::vector<CK_OBJECT_HANDLE>& out) {
    if (t.f->C_FindObjectsInit(t.s, match.data(), match.size()) != CKR_OK)
        return QORKM_ERR_CRYPTOGRAPHIC_TOKEN_FUNCTION_FAILED;
    CK_OBJECT_HANDLE found[32];
    CK_ULONG count = 0;
    int rc = QORKM_OK;
    do {
        if (t.f->C_FindObjects(t.s, found, 32, &count) != CKR_OK) {
            rc = QORKM_ERR_CRYPTOGRAPHIC_TOKEN_FUNCTION_FAILED;
            break;
        }
        out.insert(out.end(), found, found + count);
    } while (count != 0);
    (void)t.f->C_FindObjectsFinal(t.s);
    return rc;
}

// Asks for the length with a null buffer first, then reads the value into a buffer of that size.
// False means the object lacks the attribute or the token will not give it out, which callers that
// walk over foreign objects take as a reason to skip one.
bool readAttribute(const Session& t, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, Bytes& out) {
    CK_ATTRIBUTE a{type, nullptr, 0};
    if (t.f->C_GetAttributeValue(t.s, object, &a, 1) != CKR_OK ||
        a.ulValueLen == CK_UNAVAILABLE_INFORMATION)
        return false;
    out.resize(a.ulValueLen);
    a.pValue = out.data();
    return t.f->C_GetAttributeValue(t.s, object, &a, 1) == CKR_OK;
}

std::string text(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// Keys are named by the SHA-1 of their SubjectPublicKeyInfo, so a
// certificate or request finds its key on the token without a record.
Bytes keyIdOf(X509_PUBKEY* spki) {
    // With a null der, i2d allocates the buffer itself. A null key or a failed encoding gives an
    // empty id, which callers must check for before searching or storing with it.
    unsigned char* der = nullptr;
    const int n = spki != nullptr ? i2d_X509_PUBKEY(spki, &der) : 0;
    if (n <= 0) return {};
    Bytes id(SHA_DIGEST_LENGTH);
    SHA1(der, static_cast<size_t>(n), id.data());
    OPENSSL_free(der);
    return id;
}

// The id goes in as raw bytes after the mark: 17 bytes of mark and a 20-byte SHA-1 make a
// reference of 37 bytes.
Bytes referenceOf(const Bytes& id) {
    Bytes out(kKeyMarkLength + id.size());
    std::memcpy(out.data(), kKeyMark, kKeyMarkLength);
    if (!id.empty()) std::memcpy(out.data() + kKeyMarkLength, id.data(), id.size());
    return out;
}

// The reference must have passed isTokenKeyReference; on a shorter one the start iterator would
// lie beyond the end.
Bytes idOfReference(const Bytes& reference) {
    return Bytes(reference.begin() + kKeyMarkLength, reference.end());
}

// The class is part of the match because both halves of a pair carry the same CKA_ID.
int keyObjects(const Session& t, CK_OBJECT_CLASS cls, const Bytes& id,
               std::vector<CK_OBJECT_HANDLE>& out) {
    return findObjects(t, {attr(CKA_CLASS, &cls, sizeof cls), attr(CKA_ID, id.data(), id.size())},
                       out);
}

// A null label matches objects under any label. CKA_TOKEN limits the search to stored objects,
// leaving out those that live only as long as a session. The application is matched without its
// NUL, just as writeDataObject stores it.
int dataObjects(const Session& t, const char* application, const std::string* label,
                std::vector<CK_OBJECT_HANDLE>& out) {
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_BBOOL yes = CK_TRUE;
    std::vector<CK_ATTRIBUTE> match{attr(CKA_CLASS, &cls, sizeof cls),
                                    attr(CKA_TOKEN, &yes, sizeof yes),
                                    attr(CKA_APPLICATION, application, std::strlen(application))};
    if (label != nullptr) match.push_back(attr(CKA_LABEL, label->data(), label->size()));
    return findObjects(t, match, out);
}

int certificateObjects(const Session& t, const std::string* label,
                       std::vector<CK_OBJECT_HANDLE>& out) {
    CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
    CK_BBOOL yes = CK_TRUE;
    std::vector<CK_ATTRIBUTE> match{attr(CKA_CLASS, &cls, sizeof cls),
                                    attr(CKA_TOKEN, &yes, sizeof yes)};
    if (label != nullptr) match.push_back(attr(CKA_LABEL, label->data(), label->size()));
    return findObjects(t, match, out);
}

// Stops at the first failure, so objects before it are already gone. An empty list is a success.
int destroyAll(const Session& t, const std::vector<CK_OBJECT_HANDLE>& objects) {
    for (const CK_OBJECT_HANDLE o : objects)
        if (t.f->C_DestroyObject(t.s, o) != CKR_OK)
            return QORKM_ERR_CRYPTOGRAPHIC_TOKEN_FUNCTION_FAILED;
    return QORKM_OK;
}

int createObject(const Session& t, std::vector<CK_ATTRIBUTE> attributes) {
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    const CK_RV rv = t.f->C_CreateObject(t.s, attributes.data(), attributes.size(), &object);
    // A full token is told apart from other failures, so the caller can report lack of room.
    if (rv == CKR_DEVICE_MEMORY || rv == CKR_HOST_MEMORY) return QORKM_ERR_MEMORY_ALLOCATE;
    return rv == CKR_OK ? QORKM_OK : QORKM_ERR_CRYPTOGRAPHIC_TOKEN_FUNCTION_FAILED;
}

// Finding no object of either class is a success, so destroying a pair that is already gone does
// no harm. The private half goes first.
int destroyKeyPair(const Session& t, const Bytes& id) {
    for (const CK_OBJECT_CLASS cls : {CKO_PRIVATE_KEY, CKO_PUBLIC_KEY}) {
        std::vector<CK_OBJECT_HANDLE> keys;
        if (const int rc = keyObjects(t, cls, id, keys); rc != QORKM_OK) return rc;
        if (const int rc = destroyAll(t, keys); rc != QORKM_OK) return rc;
    }
    return QORKM_OK;
}

// The key reference of a public key when its private key is on the token.
int referenceIfOnToken(const Session& t, X509_PUBKEY* spki, Bytes& reference) {
    // Leaves reference untouched, and still returns QORKM_OK, when the token has no private key
    // for this public key. Callers pass an entry's empty key field, which then stays empty: a
    // certificate without a key.
    const Bytes id = keyIdOf(spki);
    if (id.empty()) return QORKM_ERR_ASN;
    std::vector<CK_OBJECT_HANDLE> keys;
    if (const int rc = keyObjects(t, CKO_PRIVATE_KEY, id, keys); rc != QORKM_OK) return rc;
    if (!keys.empty()) reference = referenceOf(id);
    return QORKM_OK;
}

// The DER is parsed again to take the subject and public key from the certificate itself. CKA_ID
// is the hash that generateTokenKey gives the key pair, which is what ties the two together on the
// token. CKA_PRIVATE is false, so the certificate can be read without a login.
int writeCertificateObject(const Session& t, const kdb::Entry& e) {
    const auto x = qorvex::der::certificate(e.certificateDer.data(), e.certificateDer.size());
    if (!x) return QORKM_ERR_ASN;
    const Bytes id = keyIdOf(X509_get_X509_PUBKEY(x.get()));
    unsigned char* subject = nullptr;
    const int subjectLength = i2d_X509_NAME(X509_get_subject_name(x.get()), &subject);
    if (subjectLength <= 0 || id.empty()) return QORKM_ERR_ASN;
    const std::unique_ptr<unsigned char, OsslFree> owned(subject);
    CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE type = CKC_X_509;
    CK_BBOOL yes = CK_TRUE;
    CK_BBOOL no = CK_FALSE;
    return createObject(
        t, {attr(CKA_CLASS, &cls, sizeof cls), attr(CKA_CERTIFICATE_TYPE, &type, sizeof type),
            attr(CKA_TOKEN, &yes, sizeof yes), attr(CKA_PRIVATE, &no, sizeof no),
            attr(CKA_LABEL, e.label.data(), e.label.size()), attr(CKA_ID, id.data(), id.size()),
            attr(CKA_SUBJECT, subject, static_cast<size_t>(subjectLength)),
            attr(CKA_VALUE, e.certificateDer.data(), e.certificateDer.size())});
}

// Unlike certificates, these objects are marked CKA_PRIVATE, so the token shows them only to a
// logged-in session.
int writeDataObject(const Session& t, const char* application, const std::string& label,
                    const void* value, size_t length) {
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_BBOOL yes = CK_TRUE;
    return createObject(
        t, {attr(CKA_CLASS, &cls, sizeof cls), attr(CKA_TOKEN, &yes, sizeof yes),
            attr(CKA_PRIVATE, &yes, sizeof yes),
            attr(CKA_APPLICATION, application, std::strlen(application)),
            attr(CKA_LABEL, label.data(), label.size()), attr(CKA_VALUE, value, length)});
}

// The pointer goes into db.entries and holds only while that vector is unchanged. With duplicate
// labels the first entry is returned.
const kdb::Entry* byLabel(const kdb::Database& db, const std::string& label) {
    for (const kdb::Entry& e : db.entries)
        if (e.label == label) return &e;
    return nullptr;
}

// A set, so a key shared by several entries counts once. Keys that are not token references are
// left out.
std::set<Bytes> referencesOf(const kdb::Database& db) {
    std::set<Bytes> out;
    for (const kdb::Entry& e : db.entries)
        if (isTokenKeyReference(e.privateKeyDer)) out.insert(e.privateKeyDer);
    return out;
}

// ---- signing on the token ----
struct SignerContext {
    // Shared ownership keeps the session open for as long as an OpenSSL key signs through it, even
    // if the token is closed elsewhere in the meantime.
    std::shared_ptr<Token> token;
    CK_OBJECT_HANDLE key;
};

// The index is registered once per process, on first use; signerFor stores the context under it
// and signOnToken reads it back.
int signerIndex() {
    static const int index = RSA_get_ex_new_index(
        0, nullptr, nullptr, nullptr, [](void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
            // OpenSSL calls this when an RSA object is freed, including those with nothing stored
            // at this index; deleting the null pointer they pass does nothing.
            delete static_cast<SignerContext*>(ptr);
        });
    return index;
}

// PKCS#1 v1.5 over the DigestInfo of the digest, made by the token.
int signOnToken(int type, const unsigned char* m, unsigned int length, unsigned char* sigret,
                unsigned int* siglen, const RSA* rsa) {
    // OpenSSL expects 1 for success and 0 for failure from this callback. An RSA object without a
    // context was not made by signerFor and cannot be signed with here.
    const auto* ctx = static_cast<const SignerContext*>(RSA_get_ex_data(rsa, signerIndex()));
    if (ctx == nullptr) return 0;
    const std::unique_ptr<X509_SIG, OpenSslFree<X509_SIG_free>> info(X509_SIG_new());
    if (!info) return 0;
    X509_ALGOR* algorithm = nullptr;
    ASN1_OCTET_STRING* digest = nullptr;
    // Both pointers refer to parts of info and are freed with it, not separately.
    X509_SIG_getm(info.get(), &algorithm, &digest);
    if (X509_ALGOR_set0(algorithm, OBJ_nid2obj(type), V_ASN1_NULL, nullptr) != 1 ||
        ASN1_OCTET_STRING_set(digest, m, static_cast<int>(length)) != 1)
        return 0;
    unsigned char* der = nullptr;
    const int n = i2d_X509_SIG(info.get(), &der);
    if (n <= 0) return 0;
    const std::unique_ptr<unsigned char, OsslFree> owned(der);
    const Session t = sessionOf(*ctx->token);
    // CKM_RSA_PKCS only pads and signs what it is given, so the DigestInfo has to be built here.
    // For SHA-256 it is 19 bytes of header and the 32-byte digest, 51 in all.
    CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
    // Goes in as the room in sigret, which OpenSSL requires to be RSA_size bytes, and comes back
    // as the signature's length: 256 for a 2048-bit key.
    CK_ULONG out = static_cast<CK_ULONG>(RSA_size(rsa));
    if (t.f->C_SignInit(t.s, &mechanism, ctx->key) != CKR_OK ||
        t.f->C_Sign(t.s, der, static_cast<CK_ULONG>(n), sigret, &out) != CKR_OK)
        return 0;
    *siglen = static_cast<unsigned int>(out);
    return 1;
}

const RSA_METHOD* tokenMethod() {
    // A copy of OpenSSL's own method with the signing function replaced, so verifying with the
    // public half still runs in software. One copy serves all token keys and is never freed, since
    // keys may point to it until the process ends. It is null if the copy failed, which signerFor
    // checks.
    static RSA_METHOD* const method = [] {
        RSA_METHOD* m = RSA_meth_dup(RSA_PKCS1_OpenSSL());
        if (m != nullptr) {
            (void)RSA_meth_set1_name(m, "qorvex token key");
            (void)RSA_meth_set_sign(m, signOnToken);
        }
        return m;
    }();
    return method;
}

// Builds an EVP_PKEY that holds only the public numbers read from the token, with signing routed
// to signOnToken. publicKey is used just for that reading; privateKey is kept as a handle in the
// context. out is set only when every step has succeeded.
int signerFor(const std::shared_ptr<Token>& token, CK_OBJECT_HANDLE privateKey,
              CK_OBJECT_HANDLE publicKey, PkeyPtr& out) {
    const Session t = sessionOf(*token);
    Bytes modulus, exponent;
    if (!readAttribute(t, publicKey, CKA_MODULUS, modulus) ||
        !readAttribute(t, publicKey, CKA_PUBLIC_EXPONENT, exponent))
        return QORKM_ERR_CRYPTOGRAPHIC_TOKEN_FUNCTION_FAILED;
    const RSA_METHOD* method = tokenMethod();
    std::unique_ptr<RSA, OpenSslFree<RSA_free>> rsa(RSA_new());
    if (!rsa || method == nullptr) return QORKM_ERR_MEMORY_ALLOCATE;
    BIGNUM* n = BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr);
    BIGNUM* e = BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr);
    // RSA_set0_key takes over both numbers only when it succeeds, so a failure leaves them to be
    // freed here; BN_free accepts null. The null private exponent is deliberate, as the private
    // half stays on the token.
    if (n == nullptr || e == nullptr || RSA_set0_key(rsa.get(), n, e, nullptr) != 1) {
        BN_free(n);
        BN_free(e);
        return QORKM_ERR_CRYPTO;
    }
    if (RSA_set_method(rsa.get(), method) != 1) return QORKM_ERR_CRYPTO;
    // Ownership moves in two steps. The unique_ptr holds the context until RSA_set_ex_data
    // succeeds; from then on the free callback deletes it with the RSA object. Releasing earlier
    // would leak it on failure, and not releasing would delete it twice.
    auto ctx = std::make_unique<SignerContext>(SignerContext{token, privateKey});
    if (RSA_set_ex_data(rsa.get(), signerIndex(), ctx.get()) != 1) return QORKM_ERR_CRYPTO;
    (void)ctx.release();
    PkeyPtr key(EVP_PKEY_new());
    // On success the EVP_PKEY owns the RSA object, hence the release after it. On failure rsa
    // still owns it and frees it together with the context.
    if (!key || EVP_PKEY_assign_RSA(key.get(), rsa.get()) != 1) return QORKM_ERR_CRYPTO;
    (void)rsa.release();
    out = std::move(key);
    return QORKM_OK;
}

}  // namespace

// The length must exceed the mark, so a bare mark without an id is refused. An empty id would
// otherwise reach the searches that destroyKeyPair deletes by.
bool isTokenKeyReference(const std::vector<uint8_t>& key) {
    return key.size() > kKeyMarkLength && std::memcmp(key.data(), kKeyMark, kKeyMarkLength) == 0;
}

// Generates the pair on the token, wraps it as a signer, then derives the id from the public key
// and stores it on both halves. The id cannot be in the templates because the public key is not
// known until the token has made it. signer and reference are written only on full success.
int generateTokenKey(uint32_t handle, const std::string& label, int32_t bits, PkeyPtr& signer,
                     std::vector<uint8_t>& reference) {
    const std::shared_ptr<Token> token = findToken(handle);
    if (!token) return QORKM_ERR_INVALID_DB_HANDLE;
    const Session t = sessionOf(*token);
    CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_BBOOL yes = CK_TRUE;
    CK_BBOOL no = CK_FALSE;
    CK_ULONG modulusBits = static_cast<CK_ULONG>(bits);
    // The public exponent 65537, big-endian as PKCS#11 wants its big integers.
    const CK_BYTE exponent[] = {0x01, 0x00, 0x01};
    CK_ATTRIBUTE publicTemplate[] = {attr(CKA_TOKEN, &yes, sizeof yes),
                                     attr(CKA_VERIFY, &yes, sizeof yes),
                                     attr(CKA_ENCRYPT, &no, sizeof no),
                                     attr(CKA_WRAP, &no, sizeof no),
                                     attr(CKA_MODULUS_BITS, &modulusBits, sizeof modulusBits),
                                     attr(CKA_PUBLIC_EXPONENT, exponent, sizeof exponent),
                                     attr(CKA_LABEL, label.data(), label.size())};
    // The private key is made to stay: sensitive and never extractable.
    CK_ATTRIBUTE privateTemplate[] = {
        attr(CKA_TOKEN, &yes, sizeof yes),     attr(CKA_PRIVATE, &yes, sizeof yes),
        attr(CKA_SENSITIVE, &yes, sizeof yes), attr(CKA_EXTRACTABLE, &no, sizeof no),
        attr(CKA_SIGN, &yes, sizeof yes),      attr(CKA_DECRYPT, &no, sizeof no),
        attr(CKA_UNWRAP, &no, sizeof no),      attr(CKA_LABEL, label.data(), label.size())};
    CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE privateKey = CK_INVALID_HANDLE;
    const CK_RV rv = t.f->C_GenerateKeyPair(
        t.s, &mechanism, publicTemplate, sizeof publicTemplate / sizeof publicTemplate[0],
        privateTemplate, sizeof privateTemplate / sizeof privateTemplate[0], &publicKey,
        &privateKey);
    if (rv == CKR_DEVICE_MEMORY || rv == CKR_HOST_MEMORY) return QORKM_ERR_MEMORY_ALLOCATE;
    if (rv != CKR_OK) return QORKM_ERR_CRYPTOGRAPHIC_TOKEN_FUNCTION_FAILED;
    PkeyPtr key;
    int rc = signerFor(token, privateKey, publicKey, key);
    Bytes id;
    if (rc == QORKM_OK) {
        X509_PUBKEY* spki = nullptr;
        if (X509_PUBKEY_set(&spki, key.get()) != 1) rc = QORKM_ERR_CRYPTO;
        // If X509_PUBKEY_set failed, spki is still null and the id comes out empty, so both
        // failures end in the same error.
        id = keyIdOf(spki);
        X509_PUBKEY_free(spki);
        if (id.empty()) rc = QORKM_ERR_CRYPTO;
    }
    // Points into id, which must not change until both C_SetAttributeValue calls are done. After a
    // failure above id may be empty, but the rc test then keeps the attribute from being used.
    CK_ATTRIBUTE idAttribute = attr(CKA_ID, id.data(), id.size());
    if (rc == QORKM_OK && (t.f->C_SetAttributeValue(t.s, publicKey, &idAttribute, 1) != CKR_OK ||
                           t.f->C_SetAttributeValue(t.s, privateKey, &idAttribute, 1) != CKR_OK))
        rc = QORKM_ERR_CRYPTOGRAPHIC_TOKEN_FUNCTION_FAILED;
    if (rc != QORKM_OK) {
        // A key pair nothing refers to is not left behind.
        (void)t.f->C_DestroyObject(t.s, publicKey);
        (void)t.f->C_DestroyObject(t.s, privateKey);
        // Drops what the failed OpenSSL calls queued, so a later caller does not read it as an
        // error of its own.
        ERR_clear_error();
        return rc;
    }
    signer = std::move(key);
    reference = referenceOf(id);
    return QORKM_OK;
}

// Finds the pair again by the id in the reference. Both halves are needed: the private one signs,
// the public one supplies modulus and exponent. A missing half is reported like a key that is not
// a token reference, as no private key.
int tokenSigner(uint32_t handle, const std::vector<uint8_t>& reference, PkeyPtr& signer) {
    const std::shared_ptr<Token> token = findToken(handle);
    if (!token || !isTokenKeyReference(reference)) return QORKM_ERR_KEYREC_PRIVATE_KEY_NULL;
    const Session t = sessionOf(*token);
    const Bytes id = idOfReference(reference);
    std::vector<CK_OBJECT_HANDLE> privateKeys, publicKeys;
    if (const int rc = keyObjects(t, CKO_PRIVATE_KEY, id, privateKeys); rc != QORKM_OK) return rc;
    if (const int rc = keyObjects(t, CKO_PUBLIC_KEY, id, publicKeys); rc != QORKM_OK) return rc;
    if (privateKeys.empty() || publicKeys.empty()) return QORKM_ERR_KEYREC_PRIVATE_KEY_NULL;
    return signerFor(token, privateKeys.front(), publicKeys.front(), signer);
}

// Does not look at whether a certificate or request still uses the key; syncTokenObjects makes
// that check before it destroys a pair.
int destroyTokenKey(uint32_t handle, const std::vector<uint8_t>& reference) {
    const std::shared_ptr<Token> token = findToken(handle);
    if (!token || !isTokenKeyReference(reference)) return QORKM_ERR_INVALID_DB_HANDLE;
    return destroyKeyPair(sessionOf(*token), idOfReference(reference));
}

// Removes every certificate object under the label, then the key pair if key is a token reference.
// With any other key only the certificates go.
int forgetOnToken(uint32_t handle, const std::string& label, const std::vector<uint8_t>& key) {
    const std::shared_ptr<Token> token = findToken(handle);
    if (!token) return QORKM_ERR_INVALID_DB_HANDLE;
    const Session t = sessionOf(*token);
    std::vector<CK_OBJECT_HANDLE> certs;
    if (const int rc = certificateObjects(t, &label, certs); rc != QORKM_OK) return rc;
    if (const int rc = destroyAll(t, certs); rc != QORKM_OK) return rc;
    return isTokenKeyReference(key) ? destroyKeyPair(t, idOfReference(key)) : QORKM_OK;
}

// Only adds an object; certificates already stored under the same label stay.
int mirrorCertificate(uint32_t handle, const kdb::Entry& entry) {
    const std::shared_ptr<Token> token = findToken(handle);
    if (!token) return QORKM_ERR_INVALID_DB_HANDLE;
    return writeCertificateObject(sessionOf(*token), entry);
}

// Appends to both databases, so they should come in empty. An object that cannot be read or parsed
// is skipped, while a failed search ends the load with an error and may leave the databases partly
// filled.
int loadTokenObjects(const Token& token, kdb::Database& entries, kdb::Database& requests) {
    const Session t = sessionOf(token);
    std::vector<CK_OBJECT_HANDLE> certs;
    if (const int rc = certificateObjects(t, nullptr, certs); rc != QORKM_OK) return rc;
    for (const CK_OBJECT_HANDLE o : certs) {
        kdb::Entry e;
        Bytes label;
        // Objects another program made without them are not ours to show.
        if (!readAttribute(t, o, CKA_LABEL, label) ||
            !readAttribute(t, o, CKA_VALUE, e.certificateDer))
            continue;
        e.label = text(label);
        const auto x = qorvex::der::certificate(e.certificateDer.data(), e.certificateDer.size());
        // Certificates another program put there in another form stay its own.
        if (!x) continue;
        if (const int rc = referenceIfOnToken(t, X509_get_X509_PUBKEY(x.get()), e.privateKeyDer);
            rc != QORKM_OK)
            return rc;
        entries.entries.push_back(std::move(e));
    }
    std::vector<CK_OBJECT_HANDLE> flags;
    // Comes after the certificates because applyFlags sets the marks on entries already in the
    // database. Only the first flags object is read; syncTokenObjects deletes the old ones before
    // it writes a new one.
    if (const int rc = dataObjects(t, kFlagsApplication, nullptr, flags); rc != QORKM_OK) return rc;
    Bytes flagBytes;
    if (!flags.empty() && readAttribute(t, flags.front(), CKA_VALUE, flagBytes))
        applyFlags(text(flagBytes), entries);
    else
        applyFlags("", entries);

    std::vector<CK_OBJECT_HANDLE> pending;
    if (const int rc = dataObjects(t, kRequestApplication, nullptr, pending); rc != QORKM_OK)
        return rc;
    for (const CK_OBJECT_HANDLE o : pending) {
        kdb::Entry e;
        Bytes label;
        if (!readAttribute(t, o, CKA_LABEL, label) || !readAttribute(t, o, CKA_VALUE, e.requestDer))
            continue;
        e.label = text(label);
        const auto req = qorvex::der::request(e.requestDer.data(), e.requestDer.size());
        if (!req) continue;
        if (const int rc =
                referenceIfOnToken(t, X509_REQ_get_X509_PUBKEY(req.get()), e.privateKeyDer);
            rc != QORKM_OK)
            return rc;
        requests.entries.push_back(std::move(e));
    }
    return QORKM_OK;
}

// Brings the token from before to after, for requests or for certificates as the flag says; other
// is the database of the other kind and serves only to show which keys are still in use there. The
// order matters: checks, deletions, new objects, unused keys and last the entry flags.
int syncTokenObjects(const Token& token, const kdb::Database& before, const kdb::Database& after,
                     bool requests, const kdb::Database& other) {
    const Session t = sessionOf(token);
    // Checked before anything changes: a token holds no key it did not make.
    for (const kdb::Entry& e : after.entries) {
        // The flags object keeps a label a line.
        if (e.label.find('\n') != std::string::npos) return QORKM_ERR_PARAMETER;
        if (!e.privateKeyDer.empty() && !isTokenKeyReference(e.privateKeyDer))
            return QORKM_ERR_UNSUPPORTED_OPTION;
        if (requests ? e.requestDer.empty() : e.certificateDer.empty())
            return QORKM_ERR_UNSUPPORTED_OPTION;
    }
    // Compares only the DER, so a change of the default or trust mark rewrites no certificate;
    // those marks live in the flags object.
    const auto sameObject = [&](const kdb::Entry& a, const kdb::Entry* b) {
        return b != nullptr &&
               (requests ? a.requestDer == b->requestDer : a.certificateDer == b->certificateDer);
    };
    // Deletions come before the writes because objects are found by label. If the certificate
    // under "web" is replaced, the old one is removed here and the new one written below; the
    // other way round, the search for "web" would find and delete both.
    for (const kdb::Entry& e : before.entries) {
        if (sameObject(e, byLabel(after, e.label))) continue;
        std::vector<CK_OBJECT_HANDLE> objects;
        const int rc = requests ? dataObjects(t, kRequestApplication, &e.label, objects)
                                : certificateObjects(t, &e.label, objects);
        if (rc != QORKM_OK) return rc;
        if (const int d = destroyAll(t, objects); d != QORKM_OK) return d;
    }
    // A renamed entry has no match in before, so it is written anew under its new label after the
    // old object has gone. Its key pair stays, since after still refers to it.
    for (const kdb::Entry& e : after.entries) {
        if (sameObject(e, byLabel(before, e.label))) continue;
        const int rc = requests ? writeDataObject(t, kRequestApplication, e.label,
                                                  e.requestDer.data(), e.requestDer.size())
                                : writeCertificateObject(t, e);
        if (rc != QORKM_OK) return rc;
    }
    // A key pair goes with the last entry or request that used it.
    const std::set<Bytes> kept = referencesOf(after);
    // When a request is dropped because its certificate has arrived, the certificate's entry in
    // other holds the same reference, and the key pair survives.
    const std::set<Bytes> elsewhere = referencesOf(other);
    for (const Bytes& reference : referencesOf(before)) {
        if (kept.count(reference) != 0 || elsewhere.count(reference) != 0) continue;
        if (const int rc = destroyKeyPair(t, idOfReference(reference)); rc != QORKM_OK) return rc;
    }
    // Default and trust marks belong to certificates, so a change of requests leaves the flags
    // object alone.
    if (requests) return QORKM_OK;
    const std::string flags = flagsText(after);
    // Comparing the texts spares the token a write when no mark or marked label has changed.
    if (flags == flagsText(before)) return QORKM_OK;
    std::vector<CK_OBJECT_HANDLE> old;
    if (const int rc = dataObjects(t, kFlagsApplication, nullptr, old); rc != QORKM_OK) return rc;
    if (const int rc = destroyAll(t, old); rc != QORKM_OK) return rc;
    const std::string label = kFlagsLabel;
    // With no default and no untrusted entry there is nothing to record, and having deleted the
    // old object is enough.
    return flags.empty() ? QORKM_OK
                         : writeDataObject(t, kFlagsApplication, label, flags.data(), flags.size());
}

}  // namespace qorvex::km
