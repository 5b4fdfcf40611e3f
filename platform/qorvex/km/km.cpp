// libqor7km.so: the toolkit's key-management library. Databases opened
// through it are held in a process-wide handle table; every change is
// written back to the database file at once.
#include <fcntl.h>
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "km_internal.h"
#include "qorvex/der.h"
#include "qorvex/kdb.h"
#include "qorvex/openssl_ptr.h"
#include "qorvex/qorvex.h"
#include "wex/unique_fd.h"
#include "wex/write_all.h"

namespace {

namespace kdb = qorvex::kdb;

// Iterations of the PBKDF2 that protects a handed-out private key.
constexpr int kEpkiIterations = 10000;
// Longest issuer chain followed inside one database.
constexpr size_t kMaxChainLength = 16;

// One open view of a database. The path and password are kept because every change to a file
// database loads the file again and saves it under the same password. A token's views leave both
// empty and are told apart by the token pointer, which commitChange tests first.
struct OpenDb {
    std::string path;
    // Besides opening and saving the file, this password encrypts the private keys placed in key
    // records and decrypts those handed in with QORKM_InsertKeyItem.
    std::string password;
    kdb::Database db;
    // A token's own objects: the token, whether these are its requests,
    // and its other database (empty path, nothing on disk).
    std::shared_ptr<qorvex::km::Token> token;
    // Passed on to syncTokenObjects, which has to know which of the token's two views is changing.
    bool requests = false;
    // The handle of the paired view in State::open. It stays 0 for a file database, and 0 is never
    // a handle.
    uint32_t other = 0;
    // Label to the index of its first entry in db, built by the first lookup
    // and dropped whenever db is replaced: a listing looks every label up.
    std::unordered_map<std::string, size_t> labelIndex;

    OpenDb() = default;
    // A view can be moved but not copied, so the password and the decrypted entries keep a single
    // owner in the handle table.
    OpenDb(const OpenDb&) = delete;
    OpenDb& operator=(const OpenDb&) = delete;
    OpenDb(OpenDb&&) = default;
    OpenDb& operator=(OpenDb&&) = default;
    // OPENSSL_cleanse is used because a plain memset just before the string is freed could be
    // optimised away. This runs when the handle is closed, and also for a view whose creation or
    // opening failed before it was registered.
    ~OpenDb() {
        if (!password.empty()) OPENSSL_cleanse(password.data(), password.size());
    }
};

// The process-wide table. The mutex guards both maps and nextHandle; fips is atomic and is read
// without the lock. Databases and tokens draw their numbers from one counter, so a given handle is
// found in at most one of the two maps.
struct State {
    std::mutex mutex;
    std::map<uint32_t, OpenDb> open;
    // The pointers are shared because a token's own views in the open map refer to it as well, and
    // findToken hands out further references that may outlive the table entry.
    std::map<uint32_t, std::shared_ptr<qorvex::km::Token>> tokens;
    uint32_t nextHandle = 1;
    std::atomic<bool> fips{false};
};

// The function-local static is built on first use, which C++ makes thread-safe, so no other static
// initialiser can reach the table before it exists.
State& state() {
    static State s;
    return s;
}

// ---- OpenSSL ownership ----
struct P8Free {
    void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};
struct SigFree {
    void operator()(X509_SIG* s) const { X509_SIG_free(s); }
};
// BIO_free releases a single BIO and not a chain, which suits the lone memory BIO used for PEM
// output.
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
// For buffers that OpenSSL allocates itself, such as i2d output, UTF-8 text and hex numbers. They
// must go back through OPENSSL_free, not through free as the library's own records do.
struct OsslFree {
    void operator()(void* p) const { OPENSSL_free(p); }
};
using qorvex::PkeyPtr;
using qorvex::X509Ptr;
using P8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free>;
using SigPtr = std::unique_ptr<X509_SIG, SigFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

// ---- library records ----
struct KeyRecordFree {
    void operator()(_qorkm_keyrecord* r) const { QORKM_FreeKeyItem(r); }
};
struct CertRecordFree {
    void operator()(_qorkm_certrecord* r) const { QORKM_FreeCertItem(r); }
};
struct KeyListFree {
    void operator()(_qorkm_keyitemlist* l) const { QORKM_FreeKeyItemList(l); }
};
struct LabelListFree {
    void operator()(_qorkm_labelnode* l) const { QORKM_FreeLabelList(l); }
};
// Releasing an item also wipes its bytes, which matters because items can carry private keys.
struct ItemFree {
    void operator()(_qorkm_item* i) const { QORKM_FreePrivKeyInfoItem(i); }
};
using KeyRecordPtr = std::unique_ptr<_qorkm_keyrecord, KeyRecordFree>;
using CertRecordPtr = std::unique_ptr<_qorkm_certrecord, CertRecordFree>;
using KeyListPtr = std::unique_ptr<_qorkm_keyitemlist, KeyListFree>;
using LabelListPtr = std::unique_ptr<_qorkm_labelnode, LabelListFree>;
using ItemPtr = std::unique_ptr<_qorkm_item, ItemFree>;

// Zeroed storage that the library's free calls (free) release.
template <typename T>
T* newRecord() {
    // No constructor runs, so T must be a plain C structure. The zeroed pointers are what let the
    // free calls accept a record that was only partly filled.
    return static_cast<T*>(std::calloc(1, sizeof(T)));
}

// A zeroed node at the end of the list held by head (last is its current
// end); null when memory is short, the list then unchanged.
template <typename Node, typename Owner>
Node* appendNewNode(Owner& head, Node*& last) {
    // The caller starts with an empty head and a null last. Only the first node is given to the
    // owner; later ones hang off its next pointer, so the owner's deleter has to free the whole
    // list and not just one node.
    auto* node = newRecord<Node>();
    if (node == nullptr) return nullptr;
    if (last == nullptr)
        head.reset(node);
    else
        last->next = node;
    last = node;
    return node;
}

// The result comes from malloc and is released with free. A zero byte inside the string is copied
// too, but a C reader will stop at it. Returns null when memory is short.
char* dupText(const std::string& s) {
    auto* p = static_cast<char*>(std::malloc(s.size() + 1));
    if (p == nullptr) return nullptr;
    std::memcpy(p, s.data(), s.size());
    p[s.size()] = '\0';
    return p;
}

// Copies bytes into item storage; an empty input gives an empty item.
bool fillItem(_qorkm_item& item, const uint8_t* data, size_t n) {
    // The old pointer is overwritten, not freed, so the item must not own storage when it arrives
    // here. Clearing it first also leaves it empty on each failure path.
    item.data = nullptr;
    item.length = 0;
    if (n == 0) return true;
    // The length field has 32 bits; a larger size would be cut by the cast below and no longer
    // match the storage.
    if (n > UINT32_MAX) return false;
    item.data = static_cast<unsigned char*>(std::malloc(n));
    if (item.data == nullptr) return false;
    std::memcpy(item.data, data, n);
    item.length = static_cast<uint32_t>(n);
    return true;
}

// An empty vector gives an item with null data and length 0, so a null return means only that the
// item could not be built.
_qorkm_item* newItem(const std::vector<uint8_t>& bytes) {
    auto* item = newRecord<_qorkm_item>();
    if (item == nullptr) return nullptr;
    if (!fillItem(*item, bytes.data(), bytes.size())) {
        std::free(item);
        return nullptr;
    }
    return item;
}

// The wipe needs the length the storage was filled with, and it has to happen before free, after
// which the bytes are out of reach.
void wipeAndFree(unsigned char* data, uint32_t length) {
    if (data != nullptr) OPENSSL_cleanse(data, length);
    std::free(data);
}

// Frees what the record points to but not the record itself. Since members are either null or heap
// storage, it works on a record filled only part of the way, and the final memset makes a second
// call harmless.
void freeCertContents(_qorkm_certrecord& r) {
    std::free(r.der);
    QORKM_FreeDNItem(r.issuer);
    std::free(r.serialNumber);
    QORKM_FreeDNItem(r.subject);
    for (_qorkm_extension* e = r.extensions; e != nullptr;) {
        // The link is saved before the node is freed, because reading e->next afterwards would
        // touch released memory.
        _qorkm_extension* next = e->next;
        std::free(e->oid);
        std::free(e->oidName);
        std::free(e->value.data);
        std::free(e);
        e = next;
    }
    std::free(r.signatureAlgorithm);
    std::free(r.publicKey.data);
    std::free(r.signatureValue.data);
    std::memset(&r, 0, sizeof r);
}

// ---- certificates ----
X509Ptr parseCertificate(const uint8_t* der, size_t n) {
    // release() hands the certificate over to the new pointer, so exactly one owner frees it.
    return X509Ptr(qorvex::der::certificate(der, n).release());
}

X509Ptr parseCertificate(const std::vector<uint8_t>& der) {
    return parseCertificate(der.data(), der.size());
}

// Converts the entry, whatever its ASN.1 string type, to UTF-8. OpenSSL reports the length
// separately and a negative value on failure, so an empty value succeeds with empty text.
bool entryText(X509_NAME_ENTRY* entry, std::string& out) {
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
    if (n < 0) return false;
    // Owned before the copy, which may throw.
    const std::unique_ptr<unsigned char, OsslFree> owned(utf8);
    out.assign(reinterpret_cast<const char*>(utf8), static_cast<size_t>(n));
    return true;
}

// Maps a name to the record's fields; OU and DC may repeat and are joined
// with commas, the others keep their first value.
_qorkm_dnitem* dnItemFrom(const X509_NAME* name) {
    struct Slot {
        int nid;
        bool list;
        std::string text;
        bool present = false;
    };
    // The order of this table must match the fields array further down, since the two are joined
    // by index alone. The list flag marks the kinds whose repeated values are collected.
    std::array<Slot, 9> slots = {{{NID_commonName, false, {}},
                                  {NID_organizationalUnitName, true, {}},
                                  {NID_organizationName, false, {}},
                                  {NID_localityName, false, {}},
                                  {NID_stateOrProvinceName, false, {}},
                                  {NID_postalCode, false, {}},
                                  {NID_countryName, false, {}},
                                  {NID_pkcs9_emailAddress, false, {}},
                                  {NID_domainComponent, true, {}}}};
    const int count = X509_NAME_entry_count(name);
    // Entries are taken in the order the name stores them, so a name with OU=A followed by OU=B
    // yields orgUnit "A,B". Kinds that are not in the table are passed over.
    for (int i = 0; i < count; ++i) {
        X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        const int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry));
        for (Slot& slot : slots) {
            // Skips a slot of another kind, and also a single-value slot that is already filled,
            // which is how a second CN leaves the first one standing.
            if (slot.nid != nid || (slot.present && !slot.list)) continue;
            std::string text;
            // The record is not allocated until all text has been gathered, so this return has
            // nothing to free.
            if (!entryText(entry, text)) return nullptr;
            if (slot.present) slot.text += ",";
            slot.text += text;
            slot.present = true;
        }
    }
    auto* item = newRecord<_qorkm_dnitem>();
    if (item == nullptr) return nullptr;
    std::array<char**, 9> fields = {
        &item->commonName, &item->orgUnit,         &item->organization,
        &item->locality,   &item->stateOrProvince, &item->postalCode,
        &item->country,    &item->email,           &item->domainComponent};
    for (size_t i = 0; i < slots.size(); ++i) {
        // A field missing from the name stays null, while one that is present but empty becomes an
        // empty string; readers can tell the two apart.
        if (!slots[i].present) continue;
        *fields[i] = dupText(slots[i].text);
        // The fields copied so far are freed with the item, and those not reached yet are still
        // null.
        if (*fields[i] == nullptr) {
            QORKM_FreeDNItem(item);
            return nullptr;
        }
    }
    return item;
}

// Gives seconds since the Unix epoch. timegm reads the broken-down time as UTC, so the local time
// zone has no effect.
bool timeToEpoch(const ASN1_TIME* t, int64_t& out) {
    struct tm tm {};
    // The null test must come first, because ASN1_TIME_to_tm fills in the current time for a null
    // pointer instead of failing.
    if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return false;
    out = static_cast<int64_t>(timegm(&tm));
    return true;
}

// Renders the serial number as upper-case hex in whole bytes: 10 becomes "0A" and 256 becomes
// "0100". Going through a BIGNUM keeps long serials exact.
char* serialText(const ASN1_INTEGER* serial) {
    BnPtr bn(ASN1_INTEGER_to_BN(serial, nullptr));
    if (!bn) return nullptr;
    std::unique_ptr<char, OsslFree> hex(BN_bn2hex(bn.get()));
    if (!hex) return nullptr;
    return dupText(hex.get());
}

// x is der decoded, so a caller that needs the certificate too decodes it once.
int fillCertRecord(X509* x, const uint8_t* der, size_t n, _qorkm_certrecord& r) {
    _qorkm_certrecord out{};
    // What is filled is freed on every way out but success, a throw included.
    struct Partial {
        _qorkm_certrecord& record;
        bool done = false;
        ~Partial() {
            if (!done) freeCertContents(record);
        }
    } partial{out};
    auto fail = [](int rc) { return rc; };
    _qorkm_item derItem{};
    if (!fillItem(derItem, der, n)) return fail(QORKM_ERR_MEMORY_ALLOCATE);
    // The item was only a vehicle for the size check and the copy; its storage now belongs to out,
    // and with that to the Partial guard.
    out.der = derItem.data;
    out.derLength = derItem.length;
    // X.509 encodes the version from zero, so a v3 certificate carries 2 and is recorded as 3.
    out.version = static_cast<int32_t>(X509_get_version(x) + 1);
    out.issuer = dnItemFrom(X509_get_issuer_name(x));
    out.subject = dnItemFrom(X509_get_subject_name(x));
    out.serialNumber = serialText(X509_get0_serialNumber(x));
    if (out.issuer == nullptr || out.subject == nullptr || out.serialNumber == nullptr)
        return fail(QORKM_ERR_ASN);
    // A public key that OpenSSL cannot decode is not an error here: keySize stays 0 and the rest
    // of the record is still filled.
    if (EVP_PKEY* key = X509_get0_pubkey(x); key != nullptr)
        out.keySize = static_cast<uint32_t>(std::max(0, EVP_PKEY_get_bits(key)));
    if (!timeToEpoch(X509_get0_notBefore(x), out.notBefore) ||
        !timeToEpoch(X509_get0_notAfter(x), out.notAfter))
        return fail(QORKM_ERR_ASN);

    const int extCount = X509_get_ext_count(x);
    out.extensionsPresent = extCount > 0 ? 1 : 0;
    // Points at the link to be set next, first the list head and then the last node's next
    // pointer, which keeps the extensions in certificate order without a special case for the
    // first.
    _qorkm_extension** tail = &out.extensions;
    for (int i = 0; i < extCount; ++i) {
        X509_EXTENSION* ext = X509_get_ext(x, i);
        auto* e = newRecord<_qorkm_extension>();
        // The node is hooked into the list right after this check and before its members are
        // filled, so a later failure frees it together with the record.
        if (e == nullptr) return fail(QORKM_ERR_MEMORY_ALLOCATE);
        *tail = e;
        tail = &e->next;
        const ASN1_OBJECT* obj = X509_EXTENSION_get_object(ext);
        std::array<char, 128> oid{};
        if (OBJ_obj2txt(oid.data(), static_cast<int>(oid.size()), obj, 1) <= 0)
            return fail(QORKM_ERR_ASN);
        e->oid = dupText(oid.data());
        if (e->oid == nullptr) return fail(QORKM_ERR_MEMORY_ALLOCATE);
        // An extension unknown to OpenSSL has no short name; oidName is then left null and readers
        // must rely on oid.
        if (const int nid = OBJ_obj2nid(obj); nid != NID_undef) {
            e->oidName = dupText(OBJ_nid2sn(nid));
            if (e->oidName == nullptr) return fail(QORKM_ERR_MEMORY_ALLOCATE);
        }
        e->critical = X509_EXTENSION_get_critical(ext) ? 1 : 0;
        const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(ext);
        // The bytes are the content of the extension's octet string, which is itself DER, without
        // the octet string's own tag and length.
        if (!fillItem(e->value, ASN1_STRING_get0_data(value),
                      static_cast<size_t>(ASN1_STRING_length(value))))
            return fail(QORKM_ERR_MEMORY_ALLOCATE);
    }

    // The long name is recorded. An algorithm OpenSSL does not know leaves the field null and does
    // not fail the record.
    if (const int sigNid = X509_get_signature_nid(x); sigNid != NID_undef) {
        out.signatureAlgorithm = dupText(OBJ_nid2ln(sigNid));
        if (out.signatureAlgorithm == nullptr) return fail(QORKM_ERR_MEMORY_ALLOCATE);
    }
    // These are the raw key bits from the certificate, without the algorithm identifier. The full
    // SubjectPublicKeyInfo is added separately by makeKeyRecord.
    if (const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(x); bits != nullptr) {
        if (!fillItem(out.publicKey, ASN1_STRING_get0_data(bits),
                      static_cast<size_t>(ASN1_STRING_length(bits))))
            return fail(QORKM_ERR_MEMORY_ALLOCATE);
    }
    const ASN1_BIT_STRING* sig = nullptr;
    const X509_ALGOR* alg = nullptr;
    // Both pointers belong to x and must not be freed, hence the copy made next.
    X509_get0_signature(&sig, &alg, x);
    if (sig != nullptr && !fillItem(out.signatureValue, ASN1_STRING_get0_data(sig),
                                    static_cast<size_t>(ASN1_STRING_length(sig))))
        return fail(QORKM_ERR_MEMORY_ALLOCATE);
    // From here r owns the storage. The done flag has to be set along with this copy, or the guard
    // would free memory that r now points to.
    r = out;
    partial.done = true;
    return QORKM_OK;
}

// For callers that have only the bytes: decodes them once and passes the certificate on to the
// overload above.
int fillCertRecord(const uint8_t* der, size_t n, _qorkm_certrecord& r) {
    X509Ptr x = parseCertificate(der, n);
    if (!x) return QORKM_ERR_ASN;
    return fillCertRecord(x.get(), der, n, r);
}

// ---- private keys ----
int epkiFromPkcs8(const uint8_t* der, size_t n, const char* password, std::vector<uint8_t>& out) {
    // The decoder takes its length as a long; the test keeps the cast below from changing the
    // value.
    if (n > LONG_MAX) return QORKM_ERR_PARAMETER;
    // The decoder moves the pointer it is given, so a copy is used.
    const unsigned char* p = der;
    P8Ptr p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(n)));
    if (!p8) return QORKM_ERR_ASN;
    // PBES2 with AES-256-CBC and a random salt.
    SigPtr sig(PKCS8_encrypt(-1, EVP_aes_256_cbc(), password,
                             static_cast<int>(std::strlen(password)), nullptr, 0, kEpkiIterations,
                             p8.get()));
    if (!sig) return QORKM_ERR_CRYPTO;
    unsigned char* enc = nullptr;
    // With a null buffer pointer i2d allocates the output itself, which is why it is taken over by
    // an OPENSSL_free owner before the copy that may throw.
    const int len = i2d_X509_SIG(sig.get(), &enc);
    if (len <= 0) return QORKM_ERR_CRYPTO;
    const std::unique_ptr<unsigned char, OsslFree> owned(enc);
    out.assign(enc, enc + len);
    return QORKM_OK;
}

// The key stays wiped on every path: out is filled only on success.
int pkcs8FromEpki(const uint8_t* der, size_t n, const char* password, std::vector<uint8_t>& out) {
    if (n > LONG_MAX) return QORKM_ERR_PARAMETER;
    const unsigned char* p = der;
    SigPtr sig(d2i_X509_SIG(nullptr, &p, static_cast<long>(n)));
    // An outer structure that cannot be read gives the ASN code, whereas a failed decryption, the
    // usual sign of a wrong password, gives the crypto code below.
    if (!sig) return QORKM_ERR_ASN;
    P8Ptr p8(PKCS8_decrypt(sig.get(), password, static_cast<int>(std::strlen(password))));
    if (!p8) return QORKM_ERR_CRYPTO;
    // The decrypted key is encoded again to DER, since entries store their private keys as PKCS#8
    // bytes.
    unsigned char* plain = nullptr;
    const int len = i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &plain);
    if (len <= 0) return QORKM_ERR_CRYPTO;
    // The key in the clear: wiped and freed however the copy ends.
    struct ClearFree {
        unsigned char* data;
        size_t size;
        ~ClearFree() { OPENSSL_clear_free(data, size); }
    } owned{plain, static_cast<size_t>(len)};
    out.assign(plain, plain + len);
    return QORKM_OK;
}

// Returns null when the bytes are not PKCS#8 or hold a key OpenSSL cannot load.
// QORKM_InsertKeyItem uses it purely as that test, while makeKeyRecord also needs the key's type
// and size.
PkeyPtr keyFromPkcs8(const std::vector<uint8_t>& der) {
    const unsigned char* p = der.data();
    P8Ptr p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
    if (!p8) return nullptr;
    return PkeyPtr(EVP_PKCS82PKEY(p8.get()));
}

// Kinds other than RSA and EC, Ed25519 for instance, are reported as OTHER; NONE is kept for no
// key at all.
int32_t keyTypeOf(const EVP_PKEY* key) {
    if (key == nullptr) return QORKM_KEYTYPE_NONE;
    if (EVP_PKEY_is_a(key, "RSA")) return QORKM_KEYTYPE_RSA;
    if (EVP_PKEY_is_a(key, "EC")) return QORKM_KEYTYPE_EC;
    return QORKM_KEYTYPE_OTHER;
}

// clear() only resets the size and leaves the bytes in the buffer, so they are overwritten first,
// while size() still covers them.
void wipe(std::vector<uint8_t>& v) {
    if (!v.empty()) OPENSSL_cleanse(v.data(), v.size());
    v.clear();
}

// ---- entries ----
const kdb::Entry* findEntry(const kdb::Database& db, const char* label) {
    for (const kdb::Entry& e : db.entries)
        if (e.label == label) return &e;
    return nullptr;
}

// The open view takes its new content; the label index goes with the old.
void replaceView(OpenDb& odb, kdb::Database next) {
    odb.db = std::move(next);
    odb.labelIndex.clear();
}

// findEntry in the open view, through its label index.
const kdb::Entry* findOpenEntry(OpenDb& odb, const char* label) {
    const std::vector<kdb::Entry>& entries = odb.db.entries;
    // An empty index stands for one not built yet. A database without entries never builds one,
    // and the lookup below simply finds nothing.
    if (odb.labelIndex.empty() && !entries.empty()) {
        // Built aside, so that running out of memory leaves no part-index.
        std::unordered_map<std::string, size_t> index;
        index.reserve(entries.size());
        // emplace keeps the first position of a repeated label: for labels a, b, a the index holds
        // a at 0 and b at 1, the same entry findEntry would return.
        for (size_t i = 0; i < entries.size(); ++i) index.emplace(entries[i].label, i);
        odb.labelIndex = std::move(index);
    }
    const auto it = odb.labelIndex.find(label);
    if (it == odb.labelIndex.end()) return nullptr;
    return &entries[it->second];
}

// Compares the DER byte for byte. An empty argument would match any entry that holds only a
// request, so the caller tests for that first.
bool holdsCertificate(const kdb::Database& db, const std::vector<uint8_t>& der) {
    return std::any_of(db.entries.begin(), db.entries.end(),
                       [&](const kdb::Entry& e) { return e.certificateDer == der; });
}

// A new entry must bring a certificate not yet stored and a free label.
int checkNewEntry(const kdb::Database& db, const kdb::Entry& entry) {
    // The certificate is tested before the label, so an entry that clashes on both is reported as
    // a duplicate key. An entry holding only a request skips this test.
    if (!entry.certificateDer.empty() && holdsCertificate(db, entry.certificateDer))
        return QORKM_ERR_DATABASE_DUPLICATE_KEY_SIGNATURE;
    if (findEntry(db, entry.label.c_str()) != nullptr) return QORKM_ERR_DATABASE_DUPLICATE_LABEL;
    return QORKM_OK;
}

// Keeps at most one default entry: a new default takes the flag away from the others. It checks
// nothing itself, so callers run checkNewEntry before it.
void addEntry(kdb::Database& db, kdb::Entry entry) {
    if (entry.isDefault)
        for (kdb::Entry& e : db.entries) e.isDefault = false;
    db.entries.push_back(std::move(entry));
}

// Builds the C record for one entry. The KeyRecordPtr owns everything attached so far, so each
// early return frees the partial record, and the out pointer is written only on success.
int makeKeyRecord(const kdb::Database& db, const kdb::Entry& entry, const std::string& password,
                  _qorkm_keyrecord** out) {
    KeyRecordPtr rec(newRecord<_qorkm_keyrecord>());
    if (!rec) return QORKM_ERR_MEMORY_ALLOCATE;
    // The id is the entry's position counted from 1, worked out from its address. The entry must
    // therefore be an element of db.entries and not a copy, and ids shift when an earlier entry is
    // deleted.
    rec->recordId = static_cast<int32_t>(&entry - db.entries.data()) + 1;
    rec->label = dupText(entry.label);
    if (rec->label == nullptr) return QORKM_ERR_MEMORY_ALLOCATE;
    rec->isTrusted = entry.trusted ? 1 : 0;
    rec->isDefault = entry.isDefault ? 1 : 0;
    // Only an entry with a request and no certificate counts as a request; once a certificate is
    // stored beside it the flag is 0.
    rec->isRequest = entry.certificateDer.empty() && !entry.requestDer.empty() ? 1 : 0;

    if (!entry.certificateDer.empty()) {
        auto* node = newRecord<_qorkm_certlistnode>();
        if (node == nullptr) return QORKM_ERR_MEMORY_ALLOCATE;
        // The node is attached before its certificate is filled, so the record's own clean-up
        // covers a failure in between.
        rec->certList = node;
        node->cert = newRecord<_qorkm_certrecord>();
        if (node->cert == nullptr) return QORKM_ERR_MEMORY_ALLOCATE;
        X509Ptr x = parseCertificate(entry.certificateDer);
        // Certificates are parsed before the library stores them, so one that cannot be read back
        // is reported as a corrupt database and not as bad input.
        if (!x || fillCertRecord(x.get(), entry.certificateDer.data(), entry.certificateDer.size(),
                                 *node->cert) != QORKM_OK)
            return QORKM_ERR_DATABASE_CORRUPTION;
        rec->keySize = node->cert->keySize;
        unsigned char* spki = nullptr;
        // Encodes the public key together with its algorithm identifier, again into a buffer that
        // OpenSSL allocates.
        const int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x.get()), &spki);
        if (len <= 0) return QORKM_ERR_ASN;
        const std::unique_ptr<unsigned char, OsslFree> owned(spki);
        std::vector<uint8_t> spkiBytes(spki, spki + len);
        rec->subjectPublicKeyInfo = newItem(spkiBytes);
        if (rec->subjectPublicKeyInfo == nullptr) return QORKM_ERR_MEMORY_ALLOCATE;
    }
    if (!entry.requestDer.empty()) {
        rec->request = newItem(entry.requestDer);
        if (rec->request == nullptr) return QORKM_ERR_MEMORY_ALLOCATE;
    }
    // Tested before the ordinary case because these bytes refer to a key on a token and are not
    // PKCS#8, so decoding them would look like corruption.
    if (qorvex::km::isTokenKeyReference(entry.privateKeyDer)) {
        // On a token: there, but not handed out.
        rec->isPrivateKey = 1;
        // The type is set without reading the key, and keySize is whatever the certificate gave,
        // or 0 for a bare request.
        rec->keyType = QORKM_KEYTYPE_RSA;
    } else if (!entry.privateKeyDer.empty()) {
        PkeyPtr key = keyFromPkcs8(entry.privateKeyDer);
        if (!key) return QORKM_ERR_DATABASE_CORRUPTION;
        rec->isPrivateKey = 1;
        rec->keyType = keyTypeOf(key.get());
        // The certificate's size is used when there is one; only an entry without it, such as a
        // request, takes the size from the private key.
        if (rec->keySize == 0) rec->keySize = static_cast<uint32_t>(EVP_PKEY_get_bits(key.get()));
        std::vector<uint8_t> epki;
        // The key leaves the database encrypted under the database's own password, so the caller
        // needs that password again to open the item.
        if (const int rc = epkiFromPkcs8(entry.privateKeyDer.data(), entry.privateKeyDer.size(),
                                         password.c_str(), epki);
            rc != QORKM_OK)
            return rc;
        rec->encryptedPrivateKey = newItem(epki);
        if (rec->encryptedPrivateKey == nullptr) return QORKM_ERR_MEMORY_ALLOCATE;
    }
    *out = rec.release();
    return QORKM_OK;
}

// The entry whose certificate issued x and signed it, other than those seen.
const kdb::Entry* findIssuer(const kdb::Database& db, X509* x,
                             const std::set<const kdb::Entry*>& seen) {
    // Returns the first fitting entry in stored order, or null. Leaving out the entries already in
    // the chain keeps certificates that issued each other from being followed in a circle.
    for (const kdb::Entry& e : db.entries) {
        if (e.certificateDer.empty() || seen.count(&e) != 0) continue;
        X509Ptr candidate = parseCertificate(e.certificateDer);
        // This compares names and key identifiers only. It is the cheaper test and runs first; the
        // signature check below settles it when two authorities share a name. Certificates that
        // cannot be parsed are skipped.
        if (!candidate || X509_check_issued(candidate.get(), x) != X509_V_OK) continue;
        EVP_PKEY* key = X509_get0_pubkey(candidate.get());
        // X509_verify returns 0 for a bad signature and a negative value on error, so only exactly
        // 1 counts.
        if (key != nullptr && X509_verify(x, key) == 1) return &e;
    }
    return nullptr;
}

bool withinValidity(X509* x) {
    // The comparison gives a negative value for a time not after now, a positive one for a later
    // time and 0 for a time it cannot read. With both tests strict, an unreadable date counts as
    // outside the validity.
    return X509_cmp_current_time(X509_get0_notBefore(x)) < 0 &&
           X509_cmp_current_time(X509_get0_notAfter(x)) > 0;
}

// ---- handle table ----
template <typename F>
int withDb(uint32_t handle, F&& f) {
    // Runs f on the view behind the handle with the table locked throughout. The mutex is not
    // recursive, so f must not call anything that locks the table again, such as withDb, findToken
    // or registerDb.
    State& s = state();
    // A token keeps its entries in its secondary database (looked up before
    // the table is locked: the lookup locks it itself).
    const uint32_t secondary = qorvex::km::tokenSecondary(handle);
    std::lock_guard lock(s.mutex);
    auto it = s.open.find(handle);
    // The handle's own view wins; the secondary is tried only when there is none. If the secondary
    // was closed in the meantime, this lookup fails too and the handle is reported as invalid.
    if (it == s.open.end() && secondary != 0) it = s.open.find(secondary);
    if (it == s.open.end()) return QORKM_ERR_INVALID_DB_HANDLE;
    return f(it->second);
}

// Applies a change to the file's current content and writes it back; the
// open view changes only when the write succeeded. Re-reading first keeps
// what another handle or process wrote since this one was opened.
template <typename F>
int commitChange(OpenDb& odb, F&& change) {
    if (odb.token) {
        // Under the table's lock (withDb), so the other database is read as is.
        kdb::Database next = odb.db;
        // The change runs on a copy, so a refusal part of the way through leaves the view as it
        // was.
        if (const int rc = change(next); rc != QORKM_OK) return rc;
        // Stands in for the paired view when that one has been closed.
        static const kdb::Database kNone;
        auto other = state().open.find(odb.other);
        // The token receives the content before and after the change and so can work out what to
        // create or remove; there is no file to save.
        const int rc = qorvex::km::syncTokenObjects(
            *odb.token, odb.db, next, odb.requests,
            other != state().open.end() ? other->second.db : kNone);
        if (rc != QORKM_OK) return rc;
        replaceView(odb, std::move(next));
        return QORKM_OK;
    }
    kdb::Database next;
    // The change sees what the file holds now, which may be newer than odb.db. Duplicate and
    // missing labels are therefore judged against the file, while read-only calls go on using the
    // open view until it is replaced.
    if (const int rc = kdb::load(odb.path, odb.password, next); rc != QORKM_OK) return rc;
    if (const int rc = change(next); rc != QORKM_OK) return rc;
    // After a failed save the changed copy is dropped and the open view still shows the old
    // content.
    if (const int rc = kdb::save(odb.path, odb.password, next); rc != QORKM_OK) return rc;
    replaceView(odb, std::move(next));
    return QORKM_OK;
}

template <typename F>
int changeDb(uint32_t handle, F&& change) {
    // The whole load, change and save runs under the table's lock, so two threads of this process
    // cannot overwrite each other's changes.
    return withDb(handle, [&](OpenDb& odb) { return commitChange(odb, change); });
}

// Handles are never 0 and never reused while open. Called under the mutex.
uint32_t nextFreeHandle(State& s) {
    // After 4294967295 the counter wraps to 0, which is skipped, and so are numbers still in use
    // by a long-lived database or token.
    while (s.nextHandle == 0 || s.open.count(s.nextHandle) != 0 ||
           s.tokens.count(s.nextHandle) != 0)
        ++s.nextHandle;
    return s.nextHandle++;
}

// Takes the view by value and moves it into the table, which from then on is its only owner.
uint32_t registerDb(OpenDb odb) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    const uint32_t handle = nextFreeHandle(s);
    s.open.emplace(handle, std::move(odb));
    return handle;
}

std::string companionPath(const std::string& dbPath, const char* extension) {
    std::string stash = kdb::stashPathFor(dbPath);
    // Replaces the last four characters of the stash path, so "a.sth" with ".rdb" becomes "a.rdb".
    // The stash path must end in a dot and three letters for this to hold.
    return stash.substr(0, stash.size() - 4) + extension;
}

// Appends to out without clearing it first. After a read error out may already hold part of the
// file, so callers use it only when the result is QORKM_OK.
int readFile(const char* file, std::vector<uint8_t>& out) {
    const wex::UniqueFd fd(::open(file, O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return errno == ENOENT ? QORKM_ERR_FILE_OPEN_NOT_EXIST : QORKM_ERR_FILE_OPEN_TO_READ;
    std::array<uint8_t, 8192> buf{};
    int rc = QORKM_OK;
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
        // A signal interrupted the call before any data arrived, which is no error, so the read is
        // repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) rc = QORKM_ERR_IO;
        // Zero is the end of the file and a negative count the error noted just above; both end
        // the loop.
        if (n <= 0) break;
        out.insert(out.end(), buf.data(), buf.data() + n);
    }
    return rc;
}

int writeFile(const char* file, const uint8_t* data, size_t n) {
    // An existing file is emptied on opening, so a failed write leaves it short or empty. The mode
    // applies only to a newly created file and is narrowed by the umask.
    wex::UniqueFd fd(::open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid()) return QORKM_ERR_FILE_OPEN_TO_WRITE;
    int rc = wex::writeAll(fd.get(), data, n) ? QORKM_OK : QORKM_ERR_FILE_WRITE;
    // Some file systems report a failed write only on close, so its result counts too, but it does
    // not replace an earlier error.
    if (fd.close() != 0 && rc == QORKM_OK) rc = QORKM_ERR_FILE_WRITE;
    return rc;
}

// Maps one symbol to its six-bit value, for example 'b' to 27 and '7' to 59. Anything outside the
// alphabet gives -1; the caller deals with '=' and whitespace before asking.
int base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Strict Base64: whitespace is skipped, padding only at the end.
bool decodeBase64(const std::string& text, std::vector<uint8_t>& out) {
    // Collects six bits per symbol. Only the lowest bits are still needed, so older ones may fall
    // off the top of the unsigned value unharmed.
    uint32_t acc = 0;
    int bits = 0;
    size_t padding = 0;
    size_t symbols = 0;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        if (c == '=') {
            ++padding;
            ++symbols;
            continue;
        }
        const int v = base64Value(c);
        // A foreign character, or data after the first '=', ends the decoding. Bytes already
        // written to out stay there, so callers must not use it on failure.
        if (v < 0 || padding != 0) return false;
        ++symbols;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        // For "TQ==", T is 19 and Q is 16: after both, acc is 1232 with 12 bits. Four bits remain,
        // and 1232 >> 4 gives 77, the letter M.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    // Padding counts as symbols, so "TQ==" has four and passes while "TQ" has two and fails. Input
    // that decodes to nothing is refused as well, so callers can rely on at least one byte.
    return symbols % 4 == 0 && padding <= 2 && !out.empty();
}

}  // namespace

namespace qorvex::km {

uint32_t registerToken(std::shared_ptr<Token> token) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    const uint32_t handle = nextFreeHandle(s);
    s.tokens.emplace(handle, std::move(token));
    return handle;
}

// The returned reference keeps the token alive even if another thread closes the handle right
// after the lock is released.
std::shared_ptr<Token> findToken(uint32_t handle) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.tokens.find(handle);
    return it == s.tokens.end() ? nullptr : it->second;
}

bool isDatabaseHandle(uint32_t handle) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.open.find(handle);
    // A token's two own views also sit in the open map; the token pointer excludes them, so only
    // file databases answer true.
    return it != s.open.end() && !it->second.token;
}

int attachTokenObjects(uint32_t handle) {
    const std::shared_ptr<Token> token = findToken(handle);
    if (!token) return QORKM_ERR_INVALID_DB_HANDLE;
    OpenDb entries, requests;
    // The objects are read before the table is locked, so other handles are not held up while the
    // token answers.
    if (const int rc = loadTokenObjects(*token, entries.db, requests.db); rc != QORKM_OK)
        return rc;
    entries.token = token;
    requests.token = token;
    requests.requests = true;
    // Both views are entered, linked to each other and made known to the token under one lock, so
    // no other thread can find a half-linked pair.
    State& s = state();
    std::lock_guard lock(s.mutex);
    const uint32_t entriesHandle = nextFreeHandle(s);
    s.open.emplace(entriesHandle, std::move(entries));
    const uint32_t requestsHandle = nextFreeHandle(s);
    s.open.emplace(requestsHandle, std::move(requests));
    s.open.at(entriesHandle).other = requestsHandle;
    s.open.at(requestsHandle).other = entriesHandle;
    setTokenOwnDatabases(*token, entriesHandle, requestsHandle);
    return QORKM_OK;
}

// Returns false when the handle is no token. Otherwise it removes the token and its two own views
// from the table in one locked step.
bool dropToken(uint32_t handle) {
    // Both holders are declared outside the locked block on purpose: what they take over is
    // destroyed only at the end of the function, when the mutex is free again.
    std::shared_ptr<Token> last;
    std::vector<OpenDb> own;
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        auto it = s.tokens.find(handle);
        if (it == s.tokens.end()) return false;
        // Moved out before the map entry is erased, so the erase does not drop the last reference
        // while the table is locked.
        last = std::move(it->second);
        s.tokens.erase(it);
        // Both start at 0, which is never a handle, so a token without attached views finds
        // nothing to remove below.
        uint32_t entries = 0, requests = 0;
        tokenOwnDatabases(*last, entries, requests);
        for (const uint32_t h : {entries, requests})
            if (auto db = s.open.find(h); db != s.open.end()) {
                own.push_back(std::move(db->second));
                s.open.erase(db);
            }
    }
    // The session ends here, outside the table's lock.
    return true;
}

int addEntries(uint32_t handle, std::vector<kdb::Entry>& entries) {
    return changeDb(handle, [&](kdb::Database& db) {
        // Each entry is added before the next is looked at, so labels that clash within the batch
        // are told apart too.
        for (kdb::Entry& e : entries) {
            const std::string base = e.label;
            // Numbering starts at 2: if "mail" is taken the entry becomes "mail (2)", and if that
            // is taken as well, "mail (3)". The new label is also left in the caller's vector.
            for (int n = 2; findEntry(db, e.label.c_str()) != nullptr; ++n)
                e.label = base + " (" + std::to_string(n) + ")";
            // The label is free by now, so what can still fail is a certificate already stored.
            // The whole batch is then dropped, since nothing has been saved.
            if (const int rc = checkNewEntry(db, e); rc != QORKM_OK) return rc;
            addEntry(db, e);
        }
        return QORKM_OK;
    });
}

// Copies the named entries, private keys in the clear included, so the caller has to wipe them. A
// null list succeeds with nothing added, and entries copied before a failure stay in out.
int copyEntries(uint32_t handle, const _qorkm_labelnode* labels, std::vector<kdb::Entry>& out) {
    return withDb(handle, [&](OpenDb& odb) {
        for (const _qorkm_labelnode* n = labels; n != nullptr; n = n->next) {
            if (n->label == nullptr) return QORKM_ERR_NULL_PARAMETER;
            const kdb::Entry* e = findEntry(odb.db, n->label);
            if (e == nullptr) return QORKM_ERR_KEY_GET_BY_LABEL;
            // A key made on a token does not leave it.
            if (isTokenKeyReference(e->privateKeyDer)) return QORKM_ERR_EXPORT_TYPE;
            out.push_back(*e);
        }
        return QORKM_OK;
    });
}

int storeNewEntry(uint32_t handle, kdb::Entry entry) {
    return changeDb(handle, [&](kdb::Database& db) {
        // The entry is moved only after the check has passed, because the check still needs its
        // label and certificate.
        if (const int rc = checkNewEntry(db, entry); rc != QORKM_OK) return rc;
        addEntry(db, std::move(entry));
        return QORKM_OK;
    });
}

int readFileBytes(const char* file, std::vector<uint8_t>& out) {
    return readFile(file, out);
}

// A token's own view has neither a file nor a password here, so both strings come back empty for
// it.
int databaseFile(uint32_t handle, std::string& path, std::string& password) {
    return withDb(handle, [&](OpenDb& odb) {
        path = odb.path;
        password = odb.password;
        return QORKM_OK;
    });
}

// The callback runs under the table's lock and sees the open view, so it must not call back into
// handle functions or keep the reference after it returns.
int readDatabase(uint32_t handle, const std::function<int(const kdb::Database&)>& read) {
    return withDb(handle, [&](OpenDb& odb) { return read(odb.db); });
}

int changeDatabase(uint32_t handle, const std::function<int(kdb::Database&)>& change) {
    return changeDb(handle, change);
}

char* dupString(const std::string& text) {
    return dupText(text);
}

bool copyItem(_qorkm_item& item, const uint8_t* data, size_t n) {
    return fillItem(item, data, n);
}

_qorkm_dnitem* dnItemOf(const X509_NAME* name) {
    return dnItemFrom(name);
}

bool fipsPolicy() {
    // An atomic read without the table's lock, so it can also be asked from inside a withDb
    // callback.
    return state().fips.load();
}

void setFipsPolicy(bool on) {
    state().fips.store(on);
}

void traceCall(const char* function, const char* subject, int result) noexcept {
    // Returns before any formatting when tracing is off. As the function is noexcept, it can be
    // called after the result is settled without changing the outcome.
    if (qor_trace_enabled() == 0) return;
    qor_trace(kTraceComponent, 1, "%s(%s) = %d", function, subject != nullptr ? subject : "",
              result);
}

}  // namespace qorvex::km

// Every C entry point that can reach the standard library's throwing calls is
// a function-try-block: no exception crosses the C boundary, and what the
// library throws below it (allocation failures above all) is reported as a
// memory failure.
extern "C" {

// ---- memory ----
QORVEX_API void* qor_malloc(size_t size) {
    // malloc(0) may return null, so one byte is requested instead; a null result then means only
    // that memory is short.
    return std::malloc(size == 0 ? 1 : size);
}
QORVEX_API char* qor_strdup(const char* text) {
    if (text == nullptr) return nullptr;
    // Counts the terminator, so the copy below brings it along.
    const std::size_t size = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(size));
    if (copy != nullptr) std::memcpy(copy, text, size);
    return copy;
}
QORVEX_API void qor_free(void* memory) {
    std::free(memory);
}
QORVEX_API void* QORKM_Malloc(size_t size) {
    return qor_malloc(size);
}
// The library's records and strings come from the same malloc, so this and qor_free are
// interchangeable. Neither wipes the memory; items with key material go through the item free
// calls.
QORVEX_API void QORKM_Free(void* memory) {
    std::free(memory);
}

QORVEX_API int QORKM_Init(void) {
    // OpenSSL allows repeated initialisation, so calling this more than once does no harm.
    return OPENSSL_init_crypto(0, nullptr) == 1 ? QORKM_OK : QORKM_ERR_CRYPTO;
}

// ---- databases ----
static int createNewKeyDb(const char* file, const char* password, int64_t expiry,
                          uint32_t* handle) try {
    if (file == nullptr) return QORKM_ERR_FILENAME_NULL;
    if (password == nullptr || handle == nullptr) return QORKM_ERR_NULL_PARAMETER;
    if (*file == '\0') return QORKM_ERR_PARAMETER;
    struct stat st {};
    // lstat does not follow links, so even a link that points nowhere counts as existing and is
    // not written through.
    if (::lstat(file, &st) == 0) return QORKM_ERR_DATABASE_ALREADY_EXISTS;
    OpenDb odb;
    odb.path = file;
    odb.password = password;
    odb.db.expiry = expiry;
    // The empty database is written before a handle exists, so a handle always stands for a file
    // that was saved once. Whatever the reason for a failed save, the caller gets the one creation
    // code.
    if (const int rc = kdb::save(odb.path, odb.password, odb.db); rc != QORKM_OK)
        return QORKM_ERR_DATABASE_CREATE;
    *handle = registerDb(std::move(odb));
    return QORKM_OK;
} catch (...) {
    return QORKM_ERR_MEMORY_ALLOCATE;
}

static int openKeyDb(const char* file, const char* password, uint32_t* handle) try {
    if (file == nullptr) return QORKM_ERR_FILENAME_NULL;
    if (password == nullptr || handle == nullptr) return QORKM_ERR_NULL_PARAMETER;
    OpenDb odb;
    odb.path = file;
    odb.password = password;
    // The code from loading is passed on unchanged, and the caller's handle is written only after
    // success.
    if (const int rc = kdb::load(odb.path, odb.password, odb.db); rc != QORKM_OK) return rc;
    *handle = registerDb(std::move(odb));
    return QORKM_OK;
} catch (...) {
    return QORKM_ERR_MEMORY_ALLOCATE;
}

// The work is in a static helper so that each public name can trace its own call and result;
// QORKM_OpenReqKeyDb shares the same helper.
QORVEX_API int QORKM_CreateNewKeyDb(const char* file, const char* password, int64_t expiry,
                                    uint32_t* handle) {
    const int rc = createNewKeyDb(file, password, expiry, handle);
    qorvex::km::traceCall("QORKM_CreateNewKeyDb", file, rc);
    return rc;
}

QORVEX_API int QORKM_OpenKeyDb(const char* file, const char* password, uint32_t* handle) {
    const int rc = openKeyDb(file, password, handle);
    qorvex::km::traceCall("QORKM_OpenKeyDb", file, rc);
    return rc;
}

QORVEX_API int QORKM_CloseKeyDb(uint32_t handle) try {
    bool closed = false;
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        // Removing the view destroys it, which wipes its password. There is nothing to write back,
        // because each change was saved when it was made.
        closed = s.open.erase(handle) == 1;
    }
    // Called only after the block above has released the lock, since dropToken locks the table
    // itself.
    if (!closed) closed = qorvex::km::dropToken(handle);
    const int rc = closed ? QORKM_OK : QORKM_ERR_INVALID_DB_HANDLE;
    qorvex::km::traceCall("QORKM_CloseKeyDb", std::to_string(handle).c_str(), rc);
    return rc;
} catch (...) {
    return QORKM_ERR_MEMORY_ALLOCATE;
}

QORVEX_API int QORKM_RemoveKeyDb(const char* file) try {
    if (file == nullptr) return QORKM_ERR_FILENAME_NULL;
    int rc = QORKM_OK;
    if (::unlink(file) != 0) {
        // A database that stays must keep its stash file.
        if (errno != ENOENT) return QORKM_ERR_FILE_REMOVE;
        rc = QORKM_ERR_KEYDB_NOT_EXIST;
    }
    // Companions left behind by a database that is already gone are cleared
    // too, so that a database created anew under the name starts clean. They
    // may be absent; only a failure to remove one counts.
    for (const char* ext : {".sth", ".rdb"}) {
        const std::string companion = companionPath(file, ext);
        // An earlier result is kept: when the database was already gone, the caller still learns
        // that, even if a companion could not be removed.
        if (::unlink(companion.c_str()) != 0 && errno != ENOENT && rc == QORKM_OK)
            rc = QORKM_ERR_FILE_REMOVE;
    }
    return rc;
} catch (...) {
    return QORKM_ERR_MEMORY_ALLOCATE;
}

QORVEX_API int QORKM_StashKeyDbPwd(const char* file, const char* password) try {
    if (file == nullptr) return QORKM_ERR_FILENAME_NULL;
    if (password == nullptr) return QORKM_ERR_NULL_PARAMETER;
    // Only the stash file is written; the database itself is not opened.
    return kdb::writeStash(kdb::stashPathFor(file), password);
} catch (...) {
    return QORKM_ERR_MEMORY_ALLOCATE;
}

QORVEX_API int QORKM_CreateNewKeyDbFIPS(const char* file, const char* password, int64_t expiry,
                                        uint32_t* handle) {
    // Takes the same path as QORKM_CreateNewKeyDb; only the traced name differs.
    const int rc = createNewKeyDb(file, password, expiry, handle);
    qorvex::km::traceCall("QORKM_CreateNewKeyDbFIPS", file, rc);
    return rc;
}

static int changeKeyDbPwd(const char* file, const char* oldPassword, const char* newPassword,
                          int64_t expiry) {
    if (file == nullptr) return QORKM_ERR_FILENAME_NULL;
    if (oldPassword == nullptr || newPassword == nullptr) return QORKM_ERR_NULL_PARAMETER;
    kdb::Database db;
    if (const int rc = kdb::load(file, oldPassword, db); rc != QORKM_OK) return rc;
    // The request database shares the password: both are re-sealed, and the
    // first is put back when the second cannot be.
    const std::string requests = companionPath(file, ".rdb");
    kdb::Database reqDb;
    struct stat st {};
    // Most databases may have no request companion, so its absence is normal and only the main
    // file is changed then.
    const bool withRequests = ::stat(requests.c_str(), &st) == 0;
    if (withRequests) {
        // Both files are loaded before either is written, so an old password that does not open
        // the request database leaves both unchanged.
        if (const int rc = kdb::load(requests, oldPassword, reqDb); rc != QORKM_OK) return rc;
    }
    // Remembered for the way back: if the request database cannot be saved, the main one is
    // restored with its old password and its old expiry.
    const int64_t oldExpiry = db.expiry;
    db.expiry = expiry;
    if (const int rc = kdb::save(file, newPassword, db); rc != QORKM_OK) return rc;
    if (withRequests) {
        // The request database keeps the expiry it had; only its password changes.
        if (const int rc = kdb::save(requests, newPassword, reqDb); rc != QORKM_OK) {
            db.expiry = oldExpiry;
            (void)kdb::save(file, oldPassword, db);
            return rc;
        }
    }
    return QORKM_OK;
}

QORVEX_API int QORKM_ChangeKeyDbPwd(const char* file, const char* oldPassword,
                                    const char* newPassword, int64_t expiry) try {
    const int rc = changeKeyDbPwd(file, oldPassword, newPassword, expiry);
    qorvex::km::traceCall("QORKM_ChangeKeyDbPwd", file, rc);
    return rc;
} catch (...) {
    return QORKM_ERR_MEMORY_ALLOCATE;
}

QORVEX_API int QORKM_ChangeKeyDbPwdX(const _qorkm_pwdchange* change) try {
    if (change == nullptr || change->description == nullptr) return QORKM_ERR_NULL_PARAMETER;
    const _qorkm_dbdescriptor& d = *change->description;
    // A file database is passed on to the ordinary call, which does its own null checks and
    // tracing.
    if (d.kind == QORKM_DB_KIND_CMS)
        return QORKM_ChangeKeyDbPwd(d.fileName, change->oldPassword, change->newPassword,
                                    change->expiry);
    if (d.kind != QORKM_DB_KIND_PKCS11) return QORKM_ERR_INVALID_DATABASE_TYPE;
    if (change->oldPassword == nullptr || change->newPassword == nullptr)
        return QORKM_ERR_NULL_PARAMETER;
    // For a token the passwords are its old and new PIN, and the token is found by module and
    // label. The expiry in the request has no part in this branch.
    const int rc = qorvex::km::changeTokenPin(d.cryptoModule, d.tokenLabel, change->oldPassword,
                                              change->newPassword);
    qorvex::km::traceCall("QORKM_ChangeKeyDbPwdX", d.tokenLabel, rc);
    return rc;
} catch (...) {
    return QORKM_ERR_MEMORY_ALLOCATE;
}

QORVEX_API int QORKM_GetKeyDbPwdExpireTime(const char* file, const char* password,
                                           int64_t* expiry) try {
    if (file == nullptr) return QORKM_ERR_FILENAME_NULL;
    if (password == nullptr || expiry == nullptr) return QORKM_ERR_NULL_PARAMETER;
    // Reads the file afresh with the given password, so it needs no open handle.
    kdb::Database db;
    if (const int rc = kdb::load(file, password, db); rc != QORKM_OK) return rc;
    *expiry = db.expiry;
    return QORKM_OK;
} catch (...) {
    return QORKM_ERR_MEMORY_ALLOCATE;
}

static int labelListOf(const std::vector<std::string>& labels, _qorkm_labelnode** list) {
    // The list is owned here until it is complete, so running out of memory half-way frees all
    // nodes. No labels at all gives QORKM_OK with a null list.
    LabelListPtr head;
    _qorkm_labelnode* last = nullptr;
    for (const std::string& label : labels) {
        auto* node = appendNewNode(head, last);
        if (node == nullptr) return QORKM_ERR_MEMORY_ALLOCATE;
        node->label = dupText(label);
        if (node->label == nullptr) return QORKM_ERR_MEMORY_ALLOCATE;
    }
    *list = head.release();
    return QORKM_OK;
}

}  // extern "C"

int qorvex::km::labelList(const std::vector<std::string>& labels, _qorkm_labelnode** list) {
    return labelListOf(labels, list);
}

extern "C" {

QORVEX_API int QORKM_GetCryptoTokenLabelList(const char* module, _qorkm_labelnode** list) try {
    if (module == nullptr || list == nullptr) return QORKM_ERR_NULL_PARAMETER;
    *list = nullptr;
    std::vector<std::string> labels;
    // No module name is the Microsoft CSP store, which is never present here.
    int rc = *module == '\0' ? QORKM_ERR_CRYPTOGRAPHIC_TOKEN_NOT_SUPPORT
                              : qorvex::km::tokenLabels(module, labels);
    // The list is built only when the token query succeeded; otherwise the caller's pointer stays
    // null.
    if (rc == QORKM_OK) rc = labelListOf(labels, list);
    qorvex::km::traceCall("QORKM_GetCryptoTokenLabelList", module, rc);
    return rc;
} catch (...) {
    return QORKM_ERR_MEMORY_ALLOCATE;
}

QORVEX_API int QORKM_GetReqDbFileName(const char* file, char* buffer) try {
    if (file == nullptr) return QORKM_ERR_FILENAME_NULL;
    if (buffer == nullptr) return QORKM_ERR_NULL_PARAMETER;
    if (*file == '\0') return QORKM_ERR_PARAMETER;
    // Never longer than the name plus ".rdb" and its terminator.
    const std::string name = companionPath(file, ".rdb");
    // The caller gives no buffer size, so this is the agreed limit: a name of 7 characters needs a
    // buffer of 12 bytes, for the name, four more characters and the terminator.
    if (name.size() + 1 > std::strlen(file) + 5) return QORKM_ERR_PARAMETER;
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return QORKM_OK;
} catch (...) {
    return QORKM_ERR_MEMORY_ALLOCATE;
}

QORVEX_API int QORKM_OpenReqKeyDb(const char* file, const char* password, uint32_t* handle) {
    if (file == nullptr) return QORKM_ERR_FILENAME_NULL;
    struct stat st {};
    // Only ENOENT counts as missing. Any other failure goes down the open path, which reports it
    // and does not try to create a file.
    const bool missing = ::lstat(file, &st) != 0 && errno == ENOENT;
    // A new request database gets expiry 0. Both helpers check the remaining arguments and catch
    // their own exceptions, so no try block is needed here.
    const int rc = missing ? createNewKeyDb(file, password, 0, handle)
                           : openKeyDb(file, password, handle);
    qorvex::km::traceCall("QORKM_OpenReqKeyDb", file, rc);
    return rc;
}

// ---- entries ----
QORVEX_API int QORKM_GetKeyDbLabelList(uint32_t handle, _qorkm_labelnode** list) try {
    if (list == nullptr) return QORKM_ERR_NULL_PARAMETER;
    *list = nullptr;
    std::vector<std::string> labels;
    // The labels are copied under the lock, and the C list is built after it has been released.
    const int rc = withDb(handle, [&](OpenDb& odb) {
        for (const kdb::Entry& e : odb.db.entries) labels.push_back(e.label);
        return QORKM_OK;
    });
    return rc == QORKM_OK ? labelListOf(labels, list) : rc;
} catch (...) {
    return QORKM_ERR_MEMORY_ALLOCATE;
}

QORVEX_API void QORKM_FreeLabelList(_qorkm_labelnode* list) {
    while (list != nullptr) {
        // The link is read before the node that holds it is freed. A null list is accepted and
        // does nothing.
        _qorkm_labelnode* next = list->next;
        std::free(list->label);
        std::free(list);
        list = next;
    }
}

QORVEX_API int QORKM_StoreCACert(uint32_t handle, const unsigned char* der, uint32_t length,
                                 const char* label) try {
    if (der == nullptr || label == nullptr) return QORKM_ERR_NULL_PARAMETER;
    if (*label == '\0') return QORKM_ERR_PARAMETER;
    // The parse is only a test; the bytes are stored exactly as given, so a later comparison by
    // DER matches what the caller passed in.
    if (!parseCertificate(der, length)) return QORKM_ERR_ASN;
    kdb::Entry entry;
    entry.label = label;
    entry.certificateDer.assign(der, der + length);
    // Marked trusted from the start; QORKM_SetTrustStatus can take that back later.
    entry.trusted = true;
    return changeDb(handle, [&](kdb::Database& db) {
        if (const int rc = checkNewEntry(db, entry); rc != QORKM_OK) return rc;
        // Moving out of the captured entry is fine because the change is run once per call.
        addEntry(db, std::move(entry));
        return QORKM_OK;
    });
} catch (...) {
    return QORKM_ERR_MEMORY_ALLOCATE;
}

QORVEX_API int QORKM_SetTrustStatus(uint32_t handle, const char* label, int32_t trusted) try {
    if (label == nullptr) return QORKM_ERR_NULL_PARAMETER;
    const int rc = changeDb(handle, [&](kdb::Database& db) {
        for (kdb::Entry& e : db.entries) {
            // The loop ends at the first entry with the label, the same one that the other lookups
            // return.
            if (e.label != label) continue;
            e.trusted = trusted != 0;
            return QORKM_OK;
        }
        return QORKM_ERR_KEY_GET_BY_LABEL;
    });
    qorvex::km::traceCall("QORKM_SetTrustStatus", label, rc);
    return rc;
} catch (...) {
    return QORKM_ERR_MEMORY_ALLOCATE;
}

QORVEX_API int QORKM_ExportCert(uint32_t handle, const char* label, const char* file,
                                int32_t ascii) try {
    if (label == nullptr) return QORKM_ERR_NULL_PARAMETER;
    if (file == nullptr) return QORKM_ERR_FILENAME_NULL;
    // The certificate is copied out under the lock, and conversion and file writing follow without
    // it, so a slow disk does not block other handles.
    std::vector<uint8_t> der;
    if (const int rc = withDb(handle,
                              [&](OpenDb& odb) {
                                  const kdb::Entry* e = findEntry(odb.db, label);
                                  if (e == nullptr) return QORKM_ERR_KEY_GET_BY_LABEL;
                                  if (e->certificateDer.empty())
                                      return QORKM_ERR_KEYREC_CERTIFICATE_NULL;
                                  der = e->certificateDer;
                                  return QORKM_OK;
                              });
        rc != QORKM_OK)
        return rc;
    // Zero for ascii writes the plain DER; any other value goes on to PEM.
    if (!ascii) return writeFile(file, der.data(), der.size());
    X509Ptr x = parseCertificate(der);
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!x || !bio || PEM_write_bio_X509(bio.get(), x.get()) != 1) return QORKM_ERR_CRYPTO;
    char* text = nullptr;
    // The text points into the BIO's own memory, so the BIO has to live until the file has been
    // written.
    const long n = BIO_get_mem_data(bio.get(), &text);
    if (n <= 0) return QORKM_ERR_CRYPTO;
    return writeFile(file, reinterpret_cast<const uint8_t*>(text), static_cast<size_t>(n));
} catch (...) {
    return QORKM_ERR_MEMORY_ALLOCATE;
}

QORVEX_API int QORKM_DeleteKey(uint32_t handle, const char* label) try {
    if (label == nullptr) return QORKM_ERR_NULL_PARAMETER;
    std::vector<uint8_t> tokenKey;
    const int rc = changeDb(handle, [&](kdb::Database& db) {
        auto it = std::find_if(db.entries.begin(), db.entries.end(),
                               [&](const kdb::Entry& e) { return e.label == label; });
        if (it == db.entries.end()) return QORKM_ERR_KEY_GET_BY_LABEL;
        // The reference is copied first, because the next line wipes it and the token still has to
        // be told which key to remove.
        if (qorvex::km::isTokenKeyReference(it->privateKeyDer)) tokenKey = it->privateKeyDer;
        // Erasing an entry only frees its memory, so the key bytes are overwritten before that.
        wipe(it->privateKeyDer);
        db.entries.erase(it);
        return QORKM_OK;
    });
    // A token whose entries a secondary database keeps still holds the
    // entry's certificate and key pair.
    if (rc == QORKM_OK && qorvex::km::tokenHasSecondary(handle))
        return qorvex::km::forgetOnToken(handle, label, tokenKey);
    return rc;
} catch (...) {
    return QORKM_ERR_MEMORY_ALLOCATE;
}

QORVEX_API int QORKM_GetKeyItemByLabel(uint32_t handle, const char* label,
                                       _qorkm_keyrecord** record) try {
    if (label == nullptr || record == nullptr) return QORKM_ERR_NULL_PARAMETER;
    *record = nullptr;
    return withDb(handle, [&](OpenDb& odb) {
        const kdb::Entry* e = findOpenEntry(odb, label);
        if (e == nullptr) return QORKM_ERR_KEY_GET_BY_LABEL;
        // The entry is passed by reference straight from the view, as makeKeyRecord derives the
        // record id from its address.
        return makeKeyRecord(odb.db, *e, odb.password, record);
    });
} catch (...) {
    return QORKM_ERR_MEMORY_ALLOCATE;
}

QORVEX_API int QORKM_GetKeyItemListByLabel(uint32_t handle, const char* label,
                                           _qorkm_keyitemlist** list) try {
    if (label == nullptr || list == nullptr) return QORKM_ERR_NULL_PARAMETER;
    *list = nullptr;
    return withDb(handle, [&](OpenDb& odb) {
        const kdb::Entry* e = findEntry(odb.db, label);
        if (e == nullptr) return QORKM_ERR_KEY_GET_BY_LABEL;
        // The entry, then each issuer found in this database, up to a
        // self-signed certificate or one whose issuer is not stored. Only the
        // issuers' validity makes the chain fail: the entry's own validity is
        // its caller's to judge (the agent keeps an expired client
        // certificate on record and only stops naming it).
        std::vector<const kdb::Entry*> chain{e};
        // Starts with the entry itself, so it can never be picked as one of its own issuers.
        std::set<const kdb::Entry*> seen{e};
        X509Ptr current = parseCertificate(e->certificateDer);
        bool expired = false;
        // When the entry's certificate cannot be parsed the loop is skipped and the list holds
        // that entry alone.
        while (current) {
            // While the chain has one element, current is the entry itself, which is exempt; from
            // the second on it is an issuer. The flag sticks once it is set.
            expired = expired || (chain.size() > 1 && !withinValidity(current.get()));
            if (X509_check_issued(current.get(), current.get()) == X509_V_OK) break;
            // With the limit of 16, the list holds the entry and at most 15 issuers; a longer
            // chain is cut there without an error.
            if (chain.size() >= kMaxChainLength) break;
            const kdb::Entry* issuer = findIssuer(odb.db, current.get(), seen);
            if (issuer == nullptr) break;
            chain.push_back(issuer);
            seen.insert(issuer);
            current = parseCertificate(issuer->certificateDer);
        }
        if (expired) return QORKM_ERR_VALIDATION_KEY_VALIDITY_PERIOD;
        KeyListPtr head;
        _qorkm_keyitemlist* last = nullptr;
        for (const kdb::Entry* link : chain) {
            // The node joins the list before its record is built, so if that fails, the list owner
            // frees the node along with the records before it.
            auto* node = appendNewNode(head, last);
            if (node == nullptr) return QORKM_ERR_MEMORY_ALLOCATE;
            if (const int rc = makeKeyRecord(odb.db, *link, odb.password, &node->item);
                rc != QORKM_OK)
                return rc;
        }
        *list = head.release();
        return QORKM_OK;
    });
} catch (...) {
    return QORKM_ERR_MEMORY_ALLOCATE;
}

QORVEX_API void QORKM_FreeKeyItem(_qorkm_keyrecord* record) {
    if (record == nullptr) return;
    std::free(record->label);
    // All three items go through the wiping free. It accepts null, so a record without a key or
    // request needs no test here.
    QORKM_FreeEPKIItem(record->encryptedPrivateKey);
    QORKM_FreeEPKIItem(record->subjectPublicKeyInfo);
    QORKM_FreeEPKIItem(record->request);
    QORKM_FreeCertItemList(record->certList);
    std::free(record);
}

QORVEX_API void QORKM_FreeKeyItemList(_qorkm_keyitemlist* list) {
    while (list != nullptr) {
        // Read before the node is freed. The item may be null, as in a node whose record could not
        // be built.
        _qorkm_keyitemlist* next = list->next;
        QORKM_FreeKeyItem(list->item);
        std::free(list);
        list = next;
    }
}

QORVEX_API int QORKM_InsertKeyItem(uint32_t handle, const _qorkm_keyrecord* record) try {
    if (record == nullptr || record->label == nullptr) return QORKM_ERR_NULL_PARAMETER;
    if (*record->label == '\0') return QORKM_ERR_PARAMETER;
    kdb::Entry entry;
    entry.label = record->label;
    entry.trusted = record->isTrusted != 0;
    entry.isDefault = record->isDefault != 0;
    // Only the first certificate of the list is stored; any further ones are not looked at.
    const _qorkm_certrecord* cert = record->certList != nullptr ? record->certList->cert : nullptr;
    if (cert != nullptr && cert->der != nullptr) {
        if (!parseCertificate(cert->der, cert->derLength)) return QORKM_ERR_ASN;
        entry.certificateDer.assign(cert->der, cert->der + cert->derLength);
    }
    if (record->request != nullptr && record->request->data != nullptr)
        entry.requestDer.assign(record->request->data,
                                record->request->data + record->request->length);
    // A record that claims a private key must bring one. Checked before the table is locked, as
    // are the other tests that need no database.
    if (record->isPrivateKey &&
        (record->encryptedPrivateKey == nullptr || record->encryptedPrivateKey->data == nullptr))
        return QORKM_ERR_KEYREC_PRIVATE_KEY_NULL;
    // A private key alone is not enough: an entry needs a certificate or a request to go with it.
    if (entry.certificateDer.empty() && entry.requestDer.empty())
        return QORKM_ERR_KEYREC_CERTIFICATE_NULL;
    // withDb is used here and not changeDb, because the database password is needed to decrypt the
    // key before the change is committed.
    return withDb(handle, [&](OpenDb& odb) {
        // The key arrives encrypted under this database's password.
        if (record->isPrivateKey) {
            const _qorkm_item* epki = record->encryptedPrivateKey;
            if (const int rc = pkcs8FromEpki(epki->data, epki->length, odb.password.c_str(),
                                             entry.privateKeyDer);
                rc != QORKM_OK)
                return rc;
            // The decrypted bytes are loaded once as a key, so that an entry which makeKeyRecord
            // could not read back later is not stored.
            if (!keyFromPkcs8(entry.privateKeyDer)) {
                wipe(entry.privateKeyDer);
                return QORKM_ERR_ASN;
            }
        }
        const int rc = commitChange(odb, [&](kdb::Database& db) {
            if (const int check = checkNewEntry(db, entry); check != QORKM_OK) return check;
            addEntry(db, std::move(entry));
            return QORKM_OK;
        });
        // After a successful change the key has already moved away and this does nothing. When the
        // check or the load refused the change, the clear key is still here and is wiped.
        wipe(entry.privateKeyDer);
        return rc;
    });
} catch (...) {
    return QORKM_ERR_MEMORY_ALLOCATE;
}

QORVEX_API int QORKM_ImportKeys(uint32_t handle, const char* sourceFile, const char* sourcePassword,
                                const _qorkm_labelnode* labels) try {
    if (sourceFile == nullptr) return QORKM_ERR_FILENAME_NULL;
    if (sourcePassword == nullptr) return QORKM_ERR_NULL_PARAMETER;
    kdb::Database source;
    if (const int rc = kdb::load(sourceFile, sourcePassword, source); rc != QORKM_OK) return rc;
    // All listed entries arrive, or none.
    return changeDb(handle, [&](kdb::Database& db) {
        // Works on the freshly loaded copy of the target, so an unknown label or a clash at the
        // third entry also discards the first two.
        for (const _qorkm_labelnode* n = labels; n != nullptr; n = n->next) {
            if (n->label == nullptr) return QORKM_ERR_NULL_PARAMETER;
            const kdb::Entry* e = findEntry(source, n->label);
            if (e == nullptr) return QORKM_ERR_KEY_GET_BY_LABEL;
            // Here a clashing label is an error, unlike in addEntries, which renames the entry.
            if (const int rc = checkNewEntry(db, *e); rc != QORKM_OK) return rc;
            addEntry(db, *e);
        }
        return QORKM_OK;
    });
} catch (...) {
    return QORKM_ERR_MEMORY_ALLOCATE;
}

// ---- trust and default ----
QORVEX_API int QORKM_IsTrusted(uint32_t handle, const char* label, int32_t* trusted) try {
    if (label == nullptr || trusted == nullptr) return QORKM_ERR_NULL_PARAMETER;
    return withDb(handle, [&](OpenDb& odb) {
        // Uses the label index, since callers that list a database ask this for one label after
        // another.
        const kdb::Entry* e = findOpenEntry(odb, label);
        if (e == nullptr) return QORKM_ERR_KEY_GET_BY_LABEL;
        *trusted = e->trusted ? 1 : 0;
        return QORKM_OK;
    });
} catch (...) {
    return QORKM_ERR_MEMORY_ALLOCATE;
}

QORVEX_API int QORKM_GetDefaultKeyItem(uint32_t handle, _qorkm_keyrecord** record) try {
    if (record == nullptr) return QORKM_ERR_NULL_PARAMETER;
    *record = nullptr;
    return withDb(handle, [&](OpenDb& odb) {
        // With no default entry the call still succeeds and leaves the record null, so callers
        // must test the pointer as well as the result.
        for (const kdb::Entry& e : odb.db.entries)
            if (e.isDefault) return makeKeyRecord(odb.db, e, odb.password, record);
        return QORKM_OK;
    });
} catch (...) {
    return QORKM_ERR_MEMORY_ALLOCATE;
}

QORVEX_API int QORKM_SetDefaultKeyByLabel(uint32_t handle, const char* label) try {
    if (label == nullptr) return QORKM_ERR_NULL_PARAMETER;
    const int rc = changeDb(handle, [&](kdb::Database& db) {
        // Looked up first, because the loop below would otherwise clear the flag everywhere when
        // the label does not exist.
        if (findEntry(db, label) == nullptr) return QORKM_ERR_KEY_GET_BY_LABEL;
        // Sets the flag on the match and clears it on the others in one pass, so the database ends
        // with the new default only.
        for (kdb::Entry& e : db.entries) e.isDefault = e.label == label;
        return QORKM_OK;
    });
    qorvex::km::traceCall("QORKM_SetDefaultKeyByLabel", label, rc);
    return rc;
} catch (...) {
    return QORKM_ERR_MEMORY_ALLOCATE;
}

// ---- copies between databases ----
QORVEX_API int QORKM_ExportKeys(uint32_t handle, int32_t format, const char* file,
                                const char* password, const _qorkm_labelnode* labels) try {
    if (file == nullptr) return QORKM_ERR_FILENAME_NULL;
    if (password == nullptr) return QORKM_ERR_NULL_PARAMETER;
    if (format != QORKM_EXPORT_CMS) return QORKM_ERR_UNSUPPORTED_OPTION;
    std::vector<kdb::Entry> entries;
    // The entries are copied out before the target is opened, so the two databases are never
    // worked on under one lock.
    int rc = qorvex::km::copyEntries(handle, labels, entries);
    // Nothing to copy is no copy: the target stays as it is.
    if (rc == QORKM_OK && entries.empty()) rc = QORKM_ERR_KEY_GET_BY_LABEL;
    uint32_t target = 0;
    if (rc == QORKM_OK) rc = openKeyDb(file, password, &target);
    if (rc == QORKM_OK) {
        // A label already used in the target gets a number added, while a certificate already
        // stored there fails the whole copy.
        rc = qorvex::km::addEntries(target, entries);
        (void)QORKM_CloseKeyDb(target);
    }
    // Wiped after success and after failure alike, since the copies hold private keys in the
    // clear.
    for (kdb::Entry& e : entries) wipe(e.privateKeyDer);
    qorvex::km::traceCall("QORKM_ExportKeys", file, rc);
    return rc;
} catch (...) {
    return QORKM_ERR_MEMORY_ALLOCATE;
}

QORVEX_API int QORKM_ImportKeysEx(uint32_t handle, const char* sourceFile,
                                  const char* sourcePassword, const _qorkm_labelnode* labels,
                                  const char* newLabel) try {
    if (sourceFile == nullptr) return QORKM_ERR_FILENAME_NULL;
    if (sourcePassword == nullptr) return QORKM_ERR_NULL_PARAMETER;
    // A token without a secondary database has nowhere to keep them yet.
    const uint32_t target = handle;
    // Only a token handle with no secondary database is turned away here. A handle that is neither
    // a database nor a token passes and is refused by changeDb.
    if (!qorvex::km::isDatabaseHandle(handle) && qorvex::km::findToken(handle) &&
        qorvex::km::tokenSecondary(handle) == 0)
        return QORKM_ERR_UNSUPPORTED_OPTION;
    // A new name makes sense only for a single entry, so it needs a list of exactly one label and
    // must not be empty.
    if (newLabel != nullptr && (*newLabel == '\0' || labels == nullptr || labels->next != nullptr))
        return QORKM_ERR_PARAMETER;
    // Nothing to copy is no copy: the target stays as it is.
    if (labels == nullptr) return QORKM_ERR_KEY_GET_BY_LABEL;
    kdb::Database source;
    int rc = kdb::load(sourceFile, sourcePassword, source);
    if (rc == QORKM_OK)
        rc = changeDb(target, [&](kdb::Database& db) {
            for (const _qorkm_labelnode* n = labels; n != nullptr; n = n->next) {
                if (n->label == nullptr) return QORKM_ERR_NULL_PARAMETER;
                const kdb::Entry* e = findEntry(source, n->label);
                if (e == nullptr) return QORKM_ERR_KEY_GET_BY_LABEL;
                // A copy is changed and stored, so that the source keeps its own label and its key
                // for the wipe at the end.
                kdb::Entry copy = *e;
                if (newLabel != nullptr) copy.label = newLabel;
                if (const int check = checkNewEntry(db, copy); check != QORKM_OK) {
                    // The rejected copy is about to be destroyed, which would only free its key
                    // bytes.
                    wipe(copy.privateKeyDer);
                    return check;
                }
                addEntry(db, std::move(copy));
            }
            return QORKM_OK;
        });
    // All source entries are wiped, not just the chosen ones, because loading the file decrypted
    // every one of them.
    for (kdb::Entry& e : source.entries) wipe(e.privateKeyDer);
    qorvex::km::traceCall("QORKM_ImportKeysEx", sourceFile, rc);
    return rc;
} catch (...) {
    return QORKM_ERR_MEMORY_ALLOCATE;
}

// ---- certificates ----
QORVEX_API int QORKM_Base64DecodeFileToBuf(const char* file, unsigned char** data,
                                           uint32_t* length) try {
    if (file == nullptr) return QORKM_ERR_FILENAME_NULL;
    if (data == nullptr || length == nullptr) return QORKM_ERR_NULL_PARAMETER;
    *data = nullptr;
    *length = 0;
    std::vector<uint8_t> raw;
    if (const int rc = readFile(file, raw); rc != QORKM_OK) return rc;
    std::string text(raw.begin(), raw.end());
    // Armoured files: only the body between the first BEGIN and its END line.
    if (const auto begin = text.find("-----BEGIN"); begin != std::string::npos) {
        // The rest of the BEGIN line is skipped by starting after its newline.
        const auto bodyStart = text.find('\n', begin);
        const auto end =
            bodyStart == std::string::npos ? bodyStart : text.find("-----END", bodyStart);
        // Covers a BEGIN line without a newline as well as a missing END line, since the first
        // case passes its npos on to end.
        if (end == std::string::npos) return QORKM_ERR_BASE64_DECODING;
        text = text.substr(bodyStart + 1, end - bodyStart - 1);
    }
    std::vector<uint8_t> decoded;
    if (!decodeBase64(text, decoded) || decoded.size() > UINT32_MAX)
        return QORKM_ERR_BASE64_DECODING;
    // The decoder refuses empty output, so the size is at least 1 and a null result means memory
    // is short. The caller releases the buffer with QORKM_Free.
    auto* out = static_cast<unsigned char*>(std::malloc(decoded.size()));
    if (out == nullptr) return QORKM_ERR_MEMORY_ALLOCATE;
    std::memcpy(out, decoded.data(), decoded.size());
    *data = out;
    *length = static_cast<uint32_t>(decoded.size());
    return QORKM_OK;
} catch (...) {
    return QORKM_ERR_MEMORY_ALLOCATE;
}

QORVEX_API int QORKM_InitCertItem(_qorkm_certrecord** record) try {
    if (record == nullptr) return QORKM_ERR_NULL_PARAMETER;
    *record = newRecord<_qorkm_certrecord>();
    // The zeroed record is what QORKM_ExtractCertItem expects: with null members there is nothing
    // to free before the first filling.
    return *record != nullptr ? QORKM_OK : QORKM_ERR_MEMORY_ALLOCATE;
} catch (...) {
    return QORKM_ERR_MEMORY_ALLOCATE;
}

QORVEX_API int QORKM_ExtractCertItem(const unsigned char* der, uint32_t length,
                                     _qorkm_certrecord* record) try {
    if (der == nullptr || record == nullptr) return QORKM_ERR_NULL_PARAMETER;
    // Filled aside first, so a certificate that cannot be read leaves the caller's record as it
    // was.
    _qorkm_certrecord filled{};
    if (const int rc = fillCertRecord(der, length, filled); rc != QORKM_OK) return rc;
    // Frees what an earlier call left in the record, which may thus be used again but must have
    // been initialised. It happens only now, so der may even point into the record's own storage.
    freeCertContents(*record);
    *record = filled;
    return QORKM_OK;
} catch (...) {
    return QORKM_ERR_MEMORY_ALLOCATE;
}

QORVEX_API void QORKM_FreeCertItem(_qorkm_certrecord* record) {
    if (record == nullptr) return;
    // The contents go first, then the record itself, which must have come from the heap, as
    // QORKM_InitCertItem provides it.
    freeCertContents(*record);
    std::free(record);
}

QORVEX_API void QORKM_FreeCertItemList(_qorkm_certlistnode* list) {
    while (list != nullptr) {
        // The next pointer is taken before the node goes; QORKM_FreeCertItem accepts a node
        // without a certificate.
        _qorkm_certlistnode* next = list->next;
        QORKM_FreeCertItem(list->cert);
        std::free(list);
        list = next;
    }
}

QORVEX_API void QORKM_FreeDNItem(_qorkm_dnitem* item) {
    if (item == nullptr) return;
    // The four unused members are freed as well, so if they are ever set they must hold heap
    // strings. Null members are harmless to free.
    for (char* text :
         {item->commonName, item->orgUnit, item->organization, item->locality,
          item->stateOrProvince, item->postalCode, item->country, item->email,
          item->domainComponent, item->unused1, item->unused2, item->unused3, item->unused4})
        std::free(text);
    std::free(item);
}

// ---- private keys ----
QORVEX_API int QORKM_GetPrivKeyInfoItemFromEPKIItem(const _qorkm_item* epki, const char* password,
                                                    _qorkm_item** privateKeyInfo) try {
    if (epki == nullptr || epki->data == nullptr || password == nullptr ||
        privateKeyInfo == nullptr)
        return QORKM_ERR_NULL_PARAMETER;
    *privateKeyInfo = nullptr;
    // Holds the key in the clear between decryption and the copy into the item.
    std::vector<uint8_t> plain;
    if (const int rc = pkcs8FromEpki(epki->data, epki->length, password, plain); rc != QORKM_OK)
        return rc;
    ItemPtr item(newItem(plain));
    // Wiped before the allocation is checked, so the clear key is gone from the vector whether or
    // not the item was made.
    wipe(plain);
    if (!item) return QORKM_ERR_MEMORY_ALLOCATE;
    *privateKeyInfo = item.release();
    return QORKM_OK;
} catch (...) {
    return QORKM_ERR_MEMORY_ALLOCATE;
}

QORVEX_API int QORKM_GetEPKIItemFromPrivateKey(const _qorkm_item* privateKeyInfo,
                                               const char* password, _qorkm_item** epki) try {
    if (privateKeyInfo == nullptr || privateKeyInfo->data == nullptr || password == nullptr ||
        epki == nullptr)
        return QORKM_ERR_NULL_PARAMETER;
    *epki = nullptr;
    std::vector<uint8_t> enc;
    // Each call draws a new random salt, so the same key and password give different bytes every
    // time; the results cannot be compared to find equal keys.
    if (const int rc = epkiFromPkcs8(privateKeyInfo->data, privateKeyInfo->length, password, enc);
        rc != QORKM_OK)
        return rc;
    *epki = newItem(enc);
    return *epki != nullptr ? QORKM_OK : QORKM_ERR_MEMORY_ALLOCATE;
} catch (...) {
    return QORKM_ERR_MEMORY_ALLOCATE;
}

QORVEX_API void QORKM_FreePrivKeyInfoItem(_qorkm_item* item) {
    if (item == nullptr) return;
    // Wipes for all kinds of item, as the structure does not say whether it holds a clear key, an
    // encrypted one or public data.
    wipeAndFree(item->data, item->length);
    std::free(item);
}

QORVEX_API void QORKM_FreeEPKIItem(_qorkm_item* item) {
    // Encrypted items have the same layout and owner rules, so they share the wiping release.
    QORKM_FreePrivKeyInfoItem(item);
}

}  // extern "C"
