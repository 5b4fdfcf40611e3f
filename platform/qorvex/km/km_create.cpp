// Self-signed certificates of the key-management library: a new RSA key pair,
// the certificate for it, stored in the database and written out on request.
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "km_internal.h"
#include "qorvex/der.h"
#include "qorvex/kdb.h"
#include "qorvex/openssl_ptr.h"
#include "qorvex/qorvex.h"

namespace {

namespace kdb = qorvex::kdb;
using qorvex::OpenSslFree;
using qorvex::PkeyPtr;
using qorvex::X509Ptr;
using ExtsPtr = std::unique_ptr<X509_EXTENSIONS, decltype([](X509_EXTENSIONS* e) {
                                    // Frees the extensions along with the stack;
                                    // sk_X509_EXTENSION_free would release the stack alone and
                                    // leak its elements.
                                    sk_X509_EXTENSION_pop_free(e, X509_EXTENSION_free);
                                })>;
using BioPtr = std::unique_ptr<BIO, OpenSslFree<BIO_free>>;
using P8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, OpenSslFree<PKCS8_PRIV_KEY_INFO_free>>;
using BnPtr = std::unique_ptr<BIGNUM, OpenSslFree<BN_free>>;
using ReqPtr = std::unique_ptr<X509_REQ, OpenSslFree<X509_REQ_free>>;

// Both bounds are themselves allowed sizes.
constexpr int32_t kMinKeyBits = 512;
constexpr int32_t kMaxKeyBits = 16384;
// The last second a certificate's GeneralizedTime can hold: 9999-12-31 23:59:59Z.
constexpr int64_t kLastTime = 253402300799;

}  // namespace

namespace qorvex::km {

// An unknown algorithm gives null, which the callers here turn into QORKM_ERR_PARAMETER before
// they make a key or sign. The digests are OpenSSL's own objects and are not freed.
const EVP_MD* digestOf(int32_t algorithm) {
    switch (algorithm) {
        case QORKM_SIGALG_MD5: return EVP_md5();
        case QORKM_SIGALG_SHA1: return EVP_sha1();
        case QORKM_SIGALG_SHA224: return EVP_sha224();
        case QORKM_SIGALG_SHA256: return EVP_sha256();
        case QORKM_SIGALG_SHA384: return EVP_sha384();
        case QORKM_SIGALG_SHA512: return EVP_sha512();
        default: return nullptr;
    }
}

// A missing or empty field counts as success and adds nothing, so optional fields leave no empty
// RDN in the name. The last three arguments take the length from the terminator, append at the end
// and start a new RDN. OpenSSL refuses values outside an attribute's size limits, such as a
// country that is not two characters long.
static bool addField(X509_NAME* name, int nid, const char* value) {
    if (value == nullptr || *value == '\0') return true;
    return X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(value), -1, -1,
                                      0) == 1;
}

// A comma-joined list gives one RDN per element, in order.
static bool addList(X509_NAME* name, int nid, const char* list) {
    if (list == nullptr) return true;
    std::string rest = list;
    std::size_t start = 0;
    // For "example,com" the first comma is at 7, giving "example"; start becomes 8, no further
    // comma is found, and "com" ends the loop. After a trailing comma start equals the size, which
    // find and substr both accept, and the empty piece is skipped by addField. A comma inside an
    // element cannot be escaped, and a space after a comma stays in the next element.
    while (start <= rest.size()) {
        const std::size_t end = rest.find(',', start);
        const std::string piece = rest.substr(start, end == std::string::npos ? end : end - start);
        if (!addField(name, nid, piece.c_str())) return false;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return true;
}

// The order of the calls is the order of the RDNs in the encoded name, so moving a line changes
// the names of new certificates and requests. The chain stops at the first field that is refused
// and leaves the name partly filled; the callers then give up the whole object.
bool fillSubject(X509_NAME* name, const _qorkm_dnitem& dn) {
    return addList(name, NID_domainComponent, dn.domainComponent) &&
           addField(name, NID_countryName, dn.country) &&
           addField(name, NID_stateOrProvinceName, dn.stateOrProvince) &&
           addField(name, NID_localityName, dn.locality) &&
           addField(name, NID_postalCode, dn.postalCode) &&
           addField(name, NID_organizationName, dn.organization) &&
           addList(name, NID_organizationalUnitName, dn.orgUnit) &&
           addField(name, NID_commonName, dn.commonName) &&
           addField(name, NID_pkcs9_emailAddress, dn.email);
}

bool keySizeAllowed(int32_t bits) {
    return bits >= kMinKeyBits && bits <= kMaxKeyBits;
}

int writeCertificate(const char* file, X509* x, bool ascii) {
    // With a null pointer i2d_X509 allocates the buffer itself, and it has to go back through
    // OPENSSL_free once copied.
    unsigned char* der = nullptr;
    const int n = i2d_X509(x, &der);
    if (n <= 0) return QORKM_ERR_ASN;
    std::vector<uint8_t> out(der, der + n);
    OPENSSL_free(der);
    if (ascii) {
        const BioPtr bio(BIO_new(BIO_s_mem()));
        if (!bio || PEM_write_bio_X509(bio.get(), x) != 1) return QORKM_ERR_CRYPTO;
        char* text = nullptr;
        // The text belongs to the BIO and has no terminator, so it is copied by length before the
        // BIO is released at the end of this block. It replaces the DER bytes in out.
        const long length = BIO_get_mem_data(bio.get(), &text);
        out.assign(text, text + length);
    }
    return kdb::writeFileAtomically(file, out.data(), out.size());
}

}  // namespace qorvex::km

namespace {

using qorvex::km::digestOf;
using qorvex::km::fillSubject;

// Writes eight random bytes into the certificate's own serial number field. The two masks on the
// first byte fix the encoded length: 0x80 becomes 0x01 and 0xFE becomes 0x7F, so no leading zero
// byte is dropped, no sign byte is added, and the integer takes exactly 8 octets.
bool randomSerial(X509* x) {
    unsigned char bytes[8];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
    bytes[0] &= 0x7f;  // positive
    bytes[0] |= 0x01;  // and never zero
    const BnPtr bn(BN_bin2bn(bytes, sizeof bytes, nullptr));
    return bn && BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(x)) != nullptr;
}

// The private key's unencrypted PKCS#8 encoding.
bool pkcs8Of(EVP_PKEY* key, std::vector<uint8_t>& out) {
    const P8Ptr p8(EVP_PKEY2PKCS8(key));
    unsigned char* der = nullptr;
    // A key that cannot be converted leaves n at 0 and so takes the same failure path as an
    // encoding error.
    const int n = p8 ? i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &der) : 0;
    if (n <= 0) return false;
    out.assign(der, der + n);
    // The buffer held the private key in the clear, so it is wiped as it is freed. The caller's
    // vector is now the copy to look after.
    OPENSSL_clear_free(der, static_cast<size_t>(n));
    return true;
}

// A new RSA key pair: made on the token when the handle is one (its
// reference goes in the entry), else here (the entry holds its PKCS#8).
int newKey(uint32_t handle, const char* label, int32_t bits, PkeyPtr& key,
           std::vector<uint8_t>& stored) {
    if (qorvex::km::findToken(handle))
        return qorvex::km::generateTokenKey(handle, label, bits, key, stored);
    // The cast relies on the callers having checked bits with keySizeAllowed; a negative value
    // would turn into a huge size.
    key.reset(EVP_RSA_gen(static_cast<unsigned int>(bits)));
    if (!key || !pkcs8Of(key.get(), stored)) return QORKM_ERR_CRYPTO;
    return QORKM_OK;
}

// A reader that refuses a label the database already holds (29).
auto labelFree(const char* label) {
    // Captures the pointer, not the text, so the label must stay valid for as long as the reader
    // is used.
    return [label](const kdb::Database& db) {
        for (const kdb::Entry& e : db.entries)
            if (e.label == label) return QORKM_ERR_DATABASE_DUPLICATE_LABEL;
        return QORKM_OK;
    };
}

// The DER extensions handed in, none when there are none.
int extensionsOf(const unsigned char* der, uint32_t length, ExtsPtr& out) {
    // No extensions is a success that leaves out empty, which the callers test before they add
    // any.
    if (der == nullptr || length == 0) return QORKM_OK;
    const unsigned char* p = der;
    out.reset(d2i_X509_EXTENSIONS(nullptr, &p, static_cast<long>(length)));
    // d2i_X509_EXTENSIONS moves p past what it decoded. Bytes left over make the input invalid: a
    // 30-byte sequence handed in with length 32 is refused.
    return out && p == der + length ? QORKM_OK : QORKM_ERR_ASN;
}

using Reader = int (*)(uint32_t, const std::function<int(const kdb::Database&)>&);

// A new key pair for a label the reader's database (entries or requests)
// does not hold yet; checked first, so a taken label makes no key pair on a
// token.
int newKeyFor(Reader read, uint32_t handle, const char* label, int32_t bits, PkeyPtr& key,
              std::vector<uint8_t>& stored) {
    // This early check does not reserve the label. Making a key takes time and the database is not
    // held meanwhile, so the step that stores the entry has to check again.
    if (const int rc = read(handle, labelFree(label)); rc != QORKM_OK) return rc;
    return newKey(handle, label, bits, key, stored);
}

// Removes a key pair made on a token for an entry that was never stored.
struct KeyPairGuard {
    uint32_t handle;
    // A reference, not a copy: the vector has to be declared before the guard, so that it still
    // exists when the guard's destructor reads it.
    const std::vector<uint8_t>& reference;
    bool kept = false;
    void keep() { kept = true; }
    // A key made here is stored as PKCS#8 and is no token reference, so nothing is removed for it.
    // The result of the removal is dropped because the caller is already returning the error that
    // led here.
    ~KeyPairGuard() {
        if (!kept && qorvex::km::isTokenKeyReference(reference))
            (void)qorvex::km::destroyTokenKey(handle, reference);
    }
};

// Checks its arguments before it makes the key pair, because making one is slow and on a token
// leaves objects behind. Then it builds and signs the certificate, stores it with its key under
// the label, and last writes the file, if one is named.
int createCertificate(uint32_t handle, const char* label, bool makeDefault, int32_t version,
                      int32_t keySize, const _qorkm_dnitem& subject, int32_t days,
                      int32_t algorithm, const unsigned char* extensions, uint32_t extensionsLength,
                      const char* file, bool ascii) {
    if (*label == '\0') return QORKM_ERR_PARAMETER;
    // These are the encoded version numbers, one less than the usual names: 0 is version 1 and 2
    // is version 3.
    if (version < 0 || version > 2) return QORKM_ERR_PARAMETER;
    if (!qorvex::km::keySizeAllowed(keySize)) return QORKM_ERR_CRYPTO_UNSUPPORTED_MODULUS_SIZE;
    // The sum is done in 64 bits because 32 would overflow from 24856 days on (24856 * 86400 =
    // 2147558400). The largest int32_t number of days gives about 1.86e14 seconds, which fits and
    // is refused as later than kLastTime. Zero and negative days get the same error code.
    const int64_t now = static_cast<int64_t>(::time(nullptr));
    if (days < 1 || now + static_cast<int64_t>(days) * 86400 > kLastTime)
        return QORKM_ERR_EXPIRE_DAYS_TOO_LARGE;
    const EVP_MD* md = digestOf(algorithm);
    if (md == nullptr) return QORKM_ERR_PARAMETER;
    // Extensions exist in version 3 certificates only.
    if (extensions != nullptr && extensionsLength != 0 && version != 2)
        return QORKM_ERR_PARAMETER;
    ExtsPtr exts;
    if (const int rc = extensionsOf(extensions, extensionsLength, exts); rc != QORKM_OK)
        return rc;

    kdb::Entry entry;
    PkeyPtr key;
    if (const int rc = newKeyFor(qorvex::km::readDatabase, handle, label, keySize, key,
                                 entry.privateKeyDer);
        rc != QORKM_OK)
        return rc;
    // What fails from here leaves no key pair behind on a token.
    KeyPairGuard guard{handle, entry.privateKeyDer};
    const X509Ptr x(X509_new());
    if (!key || !x) return QORKM_ERR_CRYPTO;
    // The name belongs to the certificate and is filled in place. X509_set_issuer_name copies it,
    // so it must come after fillSubject, or the issuer would be empty and the certificate not
    // self-issued.
    X509_NAME* name = X509_get_subject_name(x.get());
    if (X509_set_version(x.get(), version) != 1 || !randomSerial(x.get()) ||
        !fillSubject(name, subject) || X509_set_issuer_name(x.get(), name) != 1 ||
        X509_gmtime_adj(X509_getm_notBefore(x.get()), 0) == nullptr ||
        X509_time_adj_ex(X509_getm_notAfter(x.get()), days, 0, nullptr) == nullptr ||
        X509_set_pubkey(x.get(), key.get()) != 1)
        return QORKM_ERR_CRYPTO;
    // X509_add_ext stores a copy and -1 appends, so the extensions keep their order and exts still
    // frees its own.
    for (int i = 0; exts && i < sk_X509_EXTENSION_num(exts.get()); ++i)
        if (X509_add_ext(x.get(), sk_X509_EXTENSION_value(exts.get(), i), -1) != 1)
            return QORKM_ERR_ASN;
    // Signing comes last because the signature covers the version, names, validity, key and
    // extensions set above; a later change would make it invalid.
    if (X509_sign(x.get(), key.get(), md) <= 0) return QORKM_ERR_CRYPTO;

    entry.label = label;
    entry.trusted = true;
    entry.isDefault = makeDefault;
    unsigned char* der = nullptr;
    const int n = i2d_X509(x.get(), &der);
    if (n <= 0) return QORKM_ERR_ASN;
    entry.certificateDer.assign(der, der + n);
    OPENSSL_free(der);
    // A secondary database keeps the entry; the token still shows the
    // certificate beside its key.
    if (qorvex::km::tokenHasSecondary(handle))
        if (const int rc = qorvex::km::mirrorCertificate(handle, entry); rc != QORKM_OK)
            return rc;
    if (const int rc = qorvex::km::storeNewEntry(handle, std::move(entry)); rc != QORKM_OK)
        return rc;
    // The key pair now belongs to a stored entry and must stay. This comes before the file is
    // written, so a failed write returns its error but leaves the certificate and key in the
    // database, and a second call with the same label is refused as a duplicate.
    guard.keep();
    if (file == nullptr) return QORKM_OK;
    return qorvex::km::writeCertificate(file, x.get(), ascii);
}

// Follows the same order as createCertificate, but the key and the signed request go to the
// request database, and its labels are the ones that must be free. The request is signed with the
// new key itself, which issueCertificate later checks as proof of possession.
int createRequest(uint32_t handle, const char* label, int32_t keySize,
                  const _qorkm_dnitem& subject, int32_t algorithm,
                  const unsigned char* extensions, uint32_t extensionsLength, const char* file) {
    if (*label == '\0') return QORKM_ERR_PARAMETER;
    if (!qorvex::km::keySizeAllowed(keySize)) return QORKM_ERR_CRYPTO_UNSUPPORTED_MODULUS_SIZE;
    const EVP_MD* md = digestOf(algorithm);
    if (md == nullptr) return QORKM_ERR_PARAMETER;
    ExtsPtr exts;
    if (const int rc = extensionsOf(extensions, extensionsLength, exts); rc != QORKM_OK)
        return rc;
    kdb::Entry entry;
    PkeyPtr key;
    if (const int rc = newKeyFor(qorvex::km::readRequests, handle, label, keySize, key,
                                 entry.privateKeyDer);
        rc != QORKM_OK)
        return rc;
    // Declared after the entry, so it is destroyed first and can still read the key field.
    KeyPairGuard guard{handle, entry.privateKeyDer};
    const ReqPtr req(X509_REQ_new());
    if (!key || !req) return QORKM_ERR_CRYPTO;
    // PKCS#10 defines a single version, encoded as 0.
    if (X509_REQ_set_version(req.get(), 0) != 1 ||
        !fillSubject(X509_REQ_get_subject_name(req.get()), subject) ||
        X509_REQ_set_pubkey(req.get(), key.get()) != 1)
        return QORKM_ERR_CRYPTO;
    // The extensions travel as an attribute inside the signed part of the request, so they have to
    // be added before X509_REQ_sign.
    if (exts && X509_REQ_add_extensions(req.get(), exts.get()) != 1) return QORKM_ERR_ASN;
    if (X509_REQ_sign(req.get(), key.get(), md) <= 0) return QORKM_ERR_CRYPTO;
    unsigned char* der = nullptr;
    const int n = i2d_X509_REQ(req.get(), &der);
    if (n <= 0) return QORKM_ERR_ASN;
    entry.label = label;
    entry.requestDer.assign(der, der + n);
    OPENSSL_free(der);
    const std::vector<uint8_t> request = entry.requestDer;
    const int rc = qorvex::km::changeRequests(handle, [&](kdb::Database& db) {
        // The label was free before the key was made, but another call may have taken it since.
        // This check and the insertion happen in one change, so two entries cannot both pass it.
        for (const kdb::Entry& e : db.entries)
            if (e.label == entry.label) return QORKM_ERR_DATABASE_DUPLICATE_LABEL;
        // Stored as a copy because the guard and the wipe below still use the local entry.
        db.entries.push_back(entry);
        return QORKM_OK;
    });
    if (rc != QORKM_OK) return rc;
    guard.keep();
    // Wipes the local copy of the key field, which for a key made here is the unencrypted private
    // key.
    OPENSSL_cleanse(entry.privateKeyDer.data(), entry.privateKeyDer.size());
    // The entry is already stored, so an error from here concerns the file alone.
    return qorvex::km::writeRequest(file, request);
}

// "0x" and hexadecimal, or decimal digits; false for anything else.
bool serialFrom(const char* text, X509* x) {
    BIGNUM* raw = nullptr;
    // An empty text is fine here: its first character is the terminator, so the second is not
    // looked at.
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* digits = hex ? text + 2 : text;
    const std::string allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
    // Checked up front because the BIGNUM parsers accept a leading minus sign and stop quietly at
    // the first other character. Forty hexadecimal digits are 20 octets, and forty decimal digits
    // fit in 17. "0x1F" and "31" both give 31, while "0x" alone is refused.
    if (*digits == '\0' || std::strspn(digits, allowed.c_str()) != std::strlen(digits) ||
        std::strlen(digits) > 40)
        return false;
    const int n = hex ? BN_hex2bn(&raw, digits) : BN_dec2bn(&raw, digits);
    // Takes ownership before the result is tested, so the number is freed on failure too.
    const BnPtr bn(raw);
    return n > 0 && bn && BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(x)) != nullptr;
}

// Signs a certificate for someone else's request with the key of a labelled entry. The request is
// verified before the signer's key is fetched, and the result goes to the file alone; nothing is
// added to the database.
int issueCertificate(uint32_t handle, const unsigned char* request, uint32_t requestLength,
                     const char* signerLabel, int32_t version, const char* serial, int32_t days,
                     int32_t algorithm, const char* file, bool ascii) {
    if (version < 0 || version > 2) return QORKM_ERR_PARAMETER;
    const EVP_MD* md = digestOf(algorithm);
    if (md == nullptr) return QORKM_ERR_PARAMETER;
    const int64_t now = static_cast<int64_t>(::time(nullptr));
    if (days < 1 || now + static_cast<int64_t>(days) * 86400 > kLastTime)
        return QORKM_ERR_EXPIRE_DAYS_TOO_LARGE;
    const auto req = qorvex::der::request(request, requestLength);
    if (!req) return QORKM_ERR_ASN;
    // Borrowed from the request, so it is not freed here and is valid as long as req is.
    EVP_PKEY* requestKey = X509_REQ_get0_pubkey(req.get());
    // Only a request signed by its own key proves that its sender holds it.
    if (requestKey == nullptr || X509_REQ_verify(req.get(), requestKey) != 1)
        return QORKM_ERR_REQUEST_SIGNATURE;

    // The reader lends the database by reference, so what signing needs is copied out of it.
    std::vector<uint8_t> signerCert, signerKey;
    if (const int rc = qorvex::km::readDatabase(
            handle,
            [&](const kdb::Database& db) {
                for (const kdb::Entry& e : db.entries) {
                    if (e.label != signerLabel) continue;
                    // The entry exists but cannot sign; separate codes tell a missing certificate
                    // from a missing key, as with a certificate that was stored without one.
                    if (e.certificateDer.empty()) return QORKM_ERR_KEYREC_CERTIFICATE_NULL;
                    if (e.privateKeyDer.empty()) return QORKM_ERR_KEYREC_PRIVATE_KEY_NULL;
                    signerCert = e.certificateDer;
                    signerKey = e.privateKeyDer;
                    return QORKM_OK;
                }
                return QORKM_ERR_KEY_GET_BY_LABEL;
            });
        rc != QORKM_OK)
        return rc;
    PkeyPtr key;
    // A reference names a key that stays on the token, and the signer signs through it. Other
    // entries hold the key itself, which is decoded here.
    if (qorvex::km::isTokenKeyReference(signerKey)) {
        if (const int rc = qorvex::km::tokenSigner(handle, signerKey, key); rc != QORKM_OK)
            return rc;
    } else {
        const unsigned char* kp = signerKey.data();
        key.reset(d2i_AutoPrivateKey(nullptr, &kp, static_cast<long>(signerKey.size())));
    }
    // The decoded key has its own copy, so the encoded one is wiped as soon as it has been parsed.
    OPENSSL_cleanse(signerKey.data(), signerKey.size());
    const unsigned char* cp = signerCert.data();
    const X509Ptr issuer(d2i_X509(nullptr, &cp, static_cast<long>(signerCert.size())));
    // The bytes came from the database, so a key or certificate that does not decode is reported
    // as damage there, not as a bad argument.
    if (!key || !issuer) return QORKM_ERR_DATABASE_CORRUPTION;

    // The subject and key of the request, the issuer's name, our validity;
    // the request's extensions are not taken over.
    const X509Ptr x(X509_new());
    if (!x) return QORKM_ERR_CRYPTO;
    // The same test picks the source and the error: a serial number that does not parse is the
    // caller's mistake, a failed random one is a crypto error.
    if (serial != nullptr ? !serialFrom(serial, x.get()) : !randomSerial(x.get()))
        return serial != nullptr ? QORKM_ERR_PARAMETER : QORKM_ERR_CRYPTO;
    // The issuer is the subject name of the signer's certificate, which is what a verifier matches
    // to find the signer. The public key is the requester's, while the signature below is made
    // with the signer's key.
    if (X509_set_version(x.get(), version) != 1 ||
        X509_set_subject_name(x.get(), X509_REQ_get_subject_name(req.get())) != 1 ||
        X509_set_issuer_name(x.get(), X509_get_subject_name(issuer.get())) != 1 ||
        X509_gmtime_adj(X509_getm_notBefore(x.get()), 0) == nullptr ||
        X509_time_adj_ex(X509_getm_notAfter(x.get()), days, 0, nullptr) == nullptr ||
        X509_set_pubkey(x.get(), requestKey) != 1)
        return QORKM_ERR_CRYPTO;
    if (X509_sign(x.get(), key.get(), md) <= 0) return QORKM_ERR_CRYPTO;
    return qorvex::km::writeCertificate(file, x.get(), ascii);
}

}  // namespace

extern "C" {

QORVEX_API int QORKM_CreateSelfSignedCertSigExt(uint32_t handle, const char* label,
                                                int32_t makeDefault, int32_t version,
                                                int32_t keySize, const _qorkm_dnitem* subject,
                                                int32_t days, int32_t signatureAlgorithm,
                                                unsigned char* extensions,
                                                uint32_t extensionsLength, const char* file,
                                                int32_t ascii) try {
    // The extensions memory is the library's from here on, whatever happens.
    const std::unique_ptr<unsigned char, decltype(&QORKM_Free)> owned(extensions, &QORKM_Free);
    // Comes after ownership was taken, so a refused call releases the extensions too; null
    // extensions are fine, as unique_ptr then calls no deleter.
    if (label == nullptr || subject == nullptr) return QORKM_ERR_NULL_PARAMETER;
    const int rc = createCertificate(handle, label, makeDefault != 0, version, keySize, *subject,
                                     days, signatureAlgorithm, extensions, extensionsLength, file,
                                     ascii != 0);
    // OpenSSL's error queue belongs to the thread. Entries left by a failure already reported
    // through rc could be taken for an error of later OpenSSL work on the same thread.
    ERR_clear_error();
    qorvex::km::traceCall("QORKM_CreateSelfSignedCertSigExt", label, rc);
    return rc;
} catch (...) {
    // Local objects are destroyed before this handler runs, so the extensions have been released
    // here as well.
    return QORKM_ERR_MEMORY_ALLOCATE;
}

QORVEX_API int QORKM_CreateNewCertReqSigExt(uint32_t handle, const char* label, int32_t keySize,
                                            const _qorkm_dnitem* subject,
                                            int32_t signatureAlgorithm, unsigned char* extensions,
                                            uint32_t extensionsLength, const char* file,
                                            int32_t /*reserved1*/, int32_t /*reserved2*/) try {
    // Has to stay the first statement: the caller gives up the extensions whatever the result,
    // including the null checks below.
    const std::unique_ptr<unsigned char, decltype(&QORKM_Free)> owned(extensions, &QORKM_Free);
    if (label == nullptr || subject == nullptr) return QORKM_ERR_NULL_PARAMETER;
    // Unlike a self-signed certificate, a request must be written out, and a missing name is
    // refused before a key pair is made.
    if (file == nullptr) return QORKM_ERR_FILENAME_NULL;
    const int rc = createRequest(handle, label, keySize, *subject, signatureAlgorithm, extensions,
                                 extensionsLength, file);
    ERR_clear_error();
    qorvex::km::traceCall("QORKM_CreateNewCertReqSigExt", label, rc);
    return rc;
} catch (...) {
    return QORKM_ERR_MEMORY_ALLOCATE;
}

QORVEX_API int QORKM_IssueCertSig(uint32_t handle, const unsigned char* request,
                                  uint32_t requestLength, const char* signerLabel,
                                  int32_t version, const char* serialNumber, int32_t days,
                                  int32_t signatureAlgorithm, const char* file, int32_t ascii,
                                  int32_t /*reserved1*/, int32_t /*reserved2*/) try {
    if (request == nullptr || signerLabel == nullptr) return QORKM_ERR_NULL_PARAMETER;
    // The file is the only place the issued certificate goes, so it cannot be left out.
    if (file == nullptr) return QORKM_ERR_FILENAME_NULL;
    const int rc = issueCertificate(handle, request, requestLength, signerLabel, version,
                                    serialNumber, days, signatureAlgorithm, file, ascii != 0);
    ERR_clear_error();
    qorvex::km::traceCall("QORKM_IssueCertSig", signerLabel, rc);
    return rc;
} catch (...) {
    return QORKM_ERR_MEMORY_ALLOCATE;
}

}  // extern "C"
