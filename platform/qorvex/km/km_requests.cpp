// Pending certificate requests of the key-management library, kept with their
// key pairs in the request database beside a database file, and the signed
// certificates that come back for them or renew a stored one.
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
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
namespace km = qorvex::km;
using qorvex::OpenSslFree;
using qorvex::X509Ptr;
using ReqPtr = std::unique_ptr<X509_REQ, OpenSslFree<X509_REQ_free>>;
using BioPtr = std::unique_ptr<BIO, OpenSslFree<BIO_free>>;

// Lets a record be freed on any early return while it is being filled.
struct ReqRecordFree {
    void operator()(_qorkm_reqkeyrecord* r) const { QORKM_FreeReqKeyItem(r); }
};

// The request database's file and password of a database handle; a token
// keeps its requests beside its secondary database.
int requestFile(uint32_t handle, std::string& file, std::string& password) {
    std::string path;
    if (const int rc = km::databaseFile(handle, path, password); rc != QORKM_OK) return rc;
    // A request database opened as such is its own.
    if (path.size() >= 4 && path.compare(path.size() - 4, 4, ".rdb") == 0) {
        // The suffix test is case-sensitive, and the length test before it keeps path.size() - 4
        // from wrapping on very short paths. "keys.rdb" is used as it stands; "keys.kdb" goes on
        // to the name derivation.
        file = path;
        return QORKM_OK;
    }
    // Five bytes beyond the path leave room for four more characters and the terminator:
    // "keys.kdb" has 8 characters and gets 13 bytes.
    std::vector<char> name(path.size() + 5);
    if (const int rc = QORKM_GetReqDbFileName(path.c_str(), name.data()); rc != QORKM_OK)
        return rc;
    file = name.data();
    return QORKM_OK;
}

// Holds all that one load and save needs. The password and the private keys are in the clear here,
// so the destructor overwrites them on every way out of readRequests and changeRequests.
struct RequestDb {
    std::string file;
    std::string password;
    kdb::Database db;
    ~RequestDb() {
        OPENSSL_cleanse(password.data(), password.size());
        for (kdb::Entry& e : db.entries)
            OPENSSL_cleanse(e.privateKeyDer.data(), e.privateKeyDer.size());
    }
};

int loadRequests(uint32_t handle, RequestDb& out) {
    if (const int rc = requestFile(handle, out.file, out.password); rc != QORKM_OK) return rc;
    struct stat st {};
    // With no file the result is an empty database and success, so reading finds no requests. file
    // and password are already set, which lets changeRequests save the first request.
    if (::lstat(out.file.c_str(), &st) != 0) return QORKM_OK;  // none pending yet
    return kdb::load(out.file, out.password, out.db);
}

X509Ptr certificateOf(const unsigned char* der, uint32_t length) {
    return X509Ptr(qorvex::der::certificate(der, length).release());
}

ReqPtr requestOf(const std::vector<uint8_t>& der) {
    return ReqPtr(qorvex::der::request(der.data(), der.size()).release());
}

bool sameKey(EVP_PKEY* a, EVP_PKEY* b) {
    // EVP_PKEY_eq returns 0 for different keys and negative values for different types or
    // unsupported comparisons, so only exactly 1 counts as equal.
    return a != nullptr && b != nullptr && EVP_PKEY_eq(a, b) == 1;
}

// The entry whose certificate the given one renews: the same subject and
// public key, a different certificate.
template <typename Db>
auto* renewedEntry(Db& db, X509* x, const std::vector<uint8_t>& der) {
    for (auto& e : db.entries) {
        // Entries without a certificate cannot be renewed, and an identical certificate is not a
        // renewal: presenting the stored one again finds nothing.
        if (e.certificateDer.empty() || e.certificateDer == der) continue;
        X509Ptr old = certificateOf(e.certificateDer.data(),
                                    static_cast<uint32_t>(e.certificateDer.size()));
        // A stored certificate that does not decode is passed over. Both conditions are needed,
        // since one subject may have several keys and one key may be certified under several
        // names. The first match wins.
        if (old && X509_NAME_cmp(X509_get_subject_name(old.get()), X509_get_subject_name(x)) == 0 &&
            sameKey(X509_get0_pubkey(old.get()), X509_get0_pubkey(x)))
            return &e;
    }
    // The cast gives the null the same pointer type as &e, const for a const database, so one
    // template serves both the check and the renewal.
    return static_cast<decltype(&db.entries.front())>(nullptr);
}

// Fills r step by step and returns at the first failure without undoing anything. The caller must
// pass a zeroed record and free it with QORKM_FreeReqKeyItem, which copes with a half-filled one.
int fillRequestRecord(const kdb::Entry& entry, _qorkm_reqkeyrecord& r) {
    const ReqPtr req = requestOf(entry.requestDer);
    if (!req) return QORKM_ERR_DATABASE_CORRUPTION;
    r.label = km::dupString(entry.label);
    if (r.label == nullptr) return QORKM_ERR_MEMORY_ALLOCATE;
    _qorkm_item der{};
    if (!km::copyItem(der, entry.requestDer.data(), entry.requestDer.size()))
        return QORKM_ERR_MEMORY_ALLOCATE;
    // The copied buffer passes to the record here; der is only a carrier for it and must not free
    // it.
    r.request.der = der.data;
    r.request.derLength = der.length;
    if (EVP_PKEY* key = X509_REQ_get0_pubkey(req.get()); key != nullptr)
        r.keySize = static_cast<uint32_t>(std::max(0, EVP_PKEY_get_bits(key)));
    r.request.info.subject = km::dnItemOf(X509_REQ_get_subject_name(req.get()));
    if (r.request.info.subject == nullptr) return QORKM_ERR_ASN;
    const ASN1_BIT_STRING* sig = nullptr;
    const X509_ALGOR* alg = nullptr;
    X509_REQ_get0_signature(req.get(), &sig, &alg);
    if (sig != nullptr && !km::copyItem(r.request.signatureValue, ASN1_STRING_get0_data(sig),
                                        static_cast<size_t>(ASN1_STRING_length(sig))))
        return QORKM_ERR_MEMORY_ALLOCATE;
    if (const int nid = X509_REQ_get_signature_nid(req.get()); nid != NID_undef) {
        // OBJ_nid2ln returns text owned by OpenSSL, while the record's text is released with free,
        // so it needs its own copy. An unknown algorithm leaves the field null.
        r.request.signatureAlgorithm = km::dupString(OBJ_nid2ln(nid));
        if (r.request.signatureAlgorithm == nullptr) return QORKM_ERR_MEMORY_ALLOCATE;
    }
    // The key's bits as the request's SubjectPublicKeyInfo carries them.
    if (X509_PUBKEY* spki = X509_REQ_get_X509_PUBKEY(req.get()); spki != nullptr) {
        const unsigned char* bits = nullptr;
        int length = 0;
        // bits points into req, which is freed when this function returns, so the bytes have to be
        // copied.
        if (X509_PUBKEY_get0_param(nullptr, &bits, &length, nullptr, spki) == 1 &&
            !km::copyItem(r.request.info.publicKey, bits, static_cast<size_t>(length)))
            return QORKM_ERR_MEMORY_ALLOCATE;
    }
    return QORKM_OK;
}

}  // namespace

namespace qorvex::km {

int readRequests(uint32_t handle, const std::function<int(const kdb::Database&)>& read) {
    // A token without a secondary database keeps them as its own objects.
    if (const uint32_t own = tokenRequests(handle); own != 0) return readDatabase(own, read);
    RequestDb requests;
    if (const int rc = loadRequests(handle, requests); rc != QORKM_OK) return rc;
    // The database is valid only during the callback and is wiped right after it. Callers copy out
    // what they want to keep.
    return read(requests.db);
}

int changeRequests(uint32_t handle, const std::function<int(kdb::Database&)>& change) {
    if (const uint32_t own = tokenRequests(handle); own != 0) return changeDatabase(own, change);
    RequestDb requests;
    if (const int rc = loadRequests(handle, requests); rc != QORKM_OK) return rc;
    // An error from the callback ends the call before the save, so the stored file stays
    // unchanged. Callbacks use this to report a label that was not found.
    if (const int rc = change(requests.db); rc != QORKM_OK) return rc;
    return kdb::save(requests.file, requests.password, requests.db);
}

int writeRequest(const char* file, const std::vector<uint8_t>& der) {
    const ReqPtr req = requestOf(der);
    const BioPtr bio(BIO_new(BIO_s_mem()));
    if (!req || !bio || PEM_write_bio_X509_REQ(bio.get(), req.get()) != 1)
        return QORKM_ERR_CRYPTO;
    char* text = nullptr;
    // text points into the memory BIO and is not freed separately; it stays valid because bio
    // lives until the write is done.
    const long length = BIO_get_mem_data(bio.get(), &text);
    if (length <= 0) return QORKM_ERR_CRYPTO;
    return kdb::writeFileAtomically(file, reinterpret_cast<const uint8_t*>(text),
                                    static_cast<size_t>(length));
}

}  // namespace qorvex::km

extern "C" {

QORVEX_API int QORKM_GetReqKeyDbLabelList(uint32_t handle, _qorkm_labelnode** list) try {
    if (list == nullptr) return QORKM_ERR_NULL_PARAMETER;
    *list = nullptr;
    std::vector<std::string> labels;
    const int rc = km::readRequests(handle, [&](const kdb::Database& db) {
        // The labels are copied because the C list is built after the callback, when the database
        // may be gone.
        for (const kdb::Entry& e : db.entries) labels.push_back(e.label);
        return QORKM_OK;
    });
    return rc == QORKM_OK ? km::labelList(labels, list) : rc;
} catch (...) {
    return QORKM_ERR_MEMORY_ALLOCATE;
}

QORVEX_API int QORKM_DeleteRequestKeyPair(uint32_t handle, const char* label) try {
    if (label == nullptr) return QORKM_ERR_NULL_PARAMETER;
    const int rc = km::changeRequests(handle, [&](kdb::Database& db) {
        auto it = std::find_if(db.entries.begin(), db.entries.end(),
                               [&](const kdb::Entry& e) { return e.label == label; });
        if (it == db.entries.end()) return QORKM_ERR_KEY_GET_BY_LABEL;
        // The key is overwritten before the erase, which would release its memory with the key
        // still readable.
        OPENSSL_cleanse(it->privateKeyDer.data(), it->privateKeyDer.size());
        db.entries.erase(it);
        return QORKM_OK;
    });
    km::traceCall("QORKM_DeleteRequestKeyPair", label, rc);
    return rc;
} catch (...) {
    return QORKM_ERR_MEMORY_ALLOCATE;
}

QORVEX_API int QORKM_GetReqKeyItemByLabel(uint32_t handle, const char* label,
                                          _qorkm_reqkeyrecord** record) try {
    if (label == nullptr || record == nullptr) return QORKM_ERR_NULL_PARAMETER;
    *record = nullptr;
    return km::readRequests(handle, [&](const kdb::Database& db) {
        for (const kdb::Entry& e : db.entries) {
            if (e.label != label) continue;
            std::unique_ptr<_qorkm_reqkeyrecord, ReqRecordFree> r(
                static_cast<_qorkm_reqkeyrecord*>(std::calloc(1, sizeof(_qorkm_reqkeyrecord))));
            // The record is zeroed so that it can be freed at any stage of filling. It reaches the
            // caller only when complete; on an error the caller's pointer stays null.
            if (!r) return QORKM_ERR_MEMORY_ALLOCATE;
            if (const int rc = fillRequestRecord(e, *r); rc != QORKM_OK) return rc;
            *record = r.release();
            return QORKM_OK;
        }
        return QORKM_ERR_KEY_GET_BY_LABEL;
    });
} catch (...) {
    return QORKM_ERR_MEMORY_ALLOCATE;
}

QORVEX_API void QORKM_FreeReqKeyItem(_qorkm_reqkeyrecord* record) {
    // Fields never filled are null, which free ignores. The record itself goes last, since the
    // fields are read through it.
    if (record == nullptr) return;
    std::free(record->label);
    std::free(record->request.der);
    std::free(record->request.signatureValue.data);
    std::free(record->request.signatureAlgorithm);
    QORKM_FreeDNItem(record->request.info.subject);
    std::free(record->request.info.publicKey.data);
    std::free(record);
}

QORVEX_API int QORKM_ReCreateCertReq(uint32_t handle, const char* label, const char* file,
                                     int32_t /*reserved1*/, int32_t /*reserved2*/) try {
    if (label == nullptr) return QORKM_ERR_NULL_PARAMETER;
    if (file == nullptr) return QORKM_ERR_FILENAME_NULL;
    std::vector<uint8_t> der;
    int rc = km::readRequests(handle, [&](const kdb::Database& db) {
        for (const kdb::Entry& e : db.entries)
            if (e.label == label) {
                // The stored request is copied and written out again as PEM. Nothing is signed
                // anew, so the file carries the same key, subject and signature as before.
                der = e.requestDer;
                return QORKM_OK;
            }
        return QORKM_ERR_KEY_GET_BY_LABEL;
    });
    if (rc == QORKM_OK) rc = km::writeRequest(file, der);
    km::traceCall("QORKM_ReCreateCertReq", label, rc);
    return rc;
} catch (...) {
    return QORKM_ERR_MEMORY_ALLOCATE;
}

QORVEX_API int QORKM_CheckCertAsRenewal(uint32_t handle, const unsigned char* der,
                                        uint32_t length, int32_t* renewal) try {
    if (der == nullptr || renewal == nullptr) return QORKM_ERR_NULL_PARAMETER;
    const X509Ptr x = certificateOf(der, length);
    if (!x) return QORKM_ERR_ASN;
    const std::vector<uint8_t> bytes(der, der + length);
    // Uses the same search as QORKM_RenewCert, so 1 means that renewing would find an entry. The
    // database is only read, and renewal is not set when the certificate does not decode or the
    // read fails before the callback.
    return km::readDatabase(handle, [&](const kdb::Database& db) {
        *renewal = renewedEntry(db, x.get(), bytes) != nullptr ? 1 : 0;
        return QORKM_OK;
    });
} catch (...) {
    return QORKM_ERR_MEMORY_ALLOCATE;
}

QORVEX_API int QORKM_RenewCert(uint32_t handle, const unsigned char* der, uint32_t length) try {
    if (der == nullptr) return QORKM_ERR_NULL_PARAMETER;
    const X509Ptr x = certificateOf(der, length);
    if (!x) return QORKM_ERR_ASN;
    const std::vector<uint8_t> bytes(der, der + length);
    const int rc = km::changeDatabase(handle, [&](kdb::Database& db) {
        kdb::Entry* e = renewedEntry(db, x.get(), bytes);
        if (e == nullptr) return QORKM_ERR_KEY_GET_BY_LABEL;
        // Only the certificate is replaced. The label, the private key and the default mark stay,
        // and the key still fits because renewedEntry requires the same public key.
        e->certificateDer = bytes;
        return QORKM_OK;
    });
    km::traceCall("QORKM_RenewCert", "", rc);
    return rc;
} catch (...) {
    return QORKM_ERR_MEMORY_ALLOCATE;
}

QORVEX_API int QORKM_ReceiveCert(uint32_t handle, const unsigned char* der, uint32_t length,
                                 int32_t makeDefault) try {
    if (der == nullptr) return QORKM_ERR_NULL_PARAMETER;
    const X509Ptr x = certificateOf(der, length);
    if (!x) return QORKM_ERR_ASN;
    // The request is found by the certificate's public key, not its name: a
    // certificate authority may have changed the subject.
    kdb::Entry entry;
    int rc = km::readRequests(handle, [&](const kdb::Database& db) {
        for (const kdb::Entry& e : db.entries) {
            const ReqPtr req = requestOf(e.requestDer);
            if (!req || !sameKey(X509_REQ_get0_pubkey(req.get()), X509_get0_pubkey(x.get())))
                continue;
            // The entry is copied with its private key because it is needed after the request
            // database has been closed. That copy is wiped near the end of the function.
            entry = e;
            return QORKM_OK;
        }
        return QORKM_ERR_REQKEY_FOR_CERT_NULL;
    });
    if (rc == QORKM_OK) {
        const std::string label = entry.label;
        // Turns the pending request into an ordinary entry: the request gives way to the
        // certificate, while the label and the private key carry over.
        entry.requestDer.clear();
        entry.certificateDer.assign(der, der + length);
        entry.isDefault = makeDefault != 0;
        // Stored first: a request that stays can be received again.
        rc = km::storeNewEntry(handle, entry);
        if (rc == QORKM_OK)
            rc = km::changeRequests(handle, [&](kdb::Database& db) {
                // Runs only after the entry was stored. Were the request removed first and the
                // storing then failed, the only copy of the private key would be lost.
                std::erase_if(db.entries, [&](const kdb::Entry& e) { return e.label == label; });
                return QORKM_OK;
            });
    }
    // Reached whether or not the request was found or stored, so the copied key is overwritten in
    // each of these cases.
    OPENSSL_cleanse(entry.privateKeyDer.data(), entry.privateKeyDer.size());
    ERR_clear_error();
    km::traceCall("QORKM_ReceiveCert", "", rc);
    return rc;
} catch (...) {
    return QORKM_ERR_MEMORY_ALLOCATE;
}

}  // extern "C"
