// The key-database file format: one file sealed with the database password.
//
// Layout (integers big-endian):
//   header  magic "QORVXKDB" | u16 format version | u16 kdf (1 = PBKDF2-HMAC-SHA256)
//           | u32 iterations | salt[16] | nonce[12] | verifier[32] | sha256(header so far)[32]
//   body    AES-256-GCM ciphertext of the content, the whole header as associated data
//   tag     16 bytes
// Version 2: one 32-byte PBKDF2 block is a master key from which HKDF-SHA256
// expands the AES key and the verifier, so opening costs the owner what one
// guess costs an attacker. Version 1 (still read; the next save writes 2):
// 64 bytes of PBKDF2, the first 32 the AES key, the last 32 the verifier.
// The verifier tells a wrong password from a damaged file; the header
// checksum tells an altered header from a wrong password. A save under the
// password the file was opened or saved with keeps its salt, so the derived
// keys serve again; the nonce is new on every save.
//
// Content: a sequence of fields {u16 tag, u32 length, value}; unknown tags
// are skipped so that later versions can add fields. Top level: expiry (1),
// entry (2, its value again a field sequence: label, certificate, key,
// request, flags).
#include "qorvex/kdb.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include "qorvex/qorvex.h"
#include "wex/unique_fd.h"
#include "wex/write_all.h"

namespace qorvex::kdb {
namespace {

constexpr std::array<uint8_t, 8> kMagic = {'Q', 'O', 'R', 'V', 'X', 'K', 'D', 'B'};
constexpr uint16_t kFormatVersion = 2;
constexpr uint16_t kFormatVersionTwoBlocks = 1;
constexpr uint16_t kKdfPbkdf2Sha256 = 1;
constexpr uint32_t kIterations = 100000;
// Bounds on a stored iteration count, so a forged header cannot stall a reader.
constexpr uint32_t kMinIterations = 1000;
constexpr uint32_t kMaxIterations = 10000000;
constexpr size_t kSaltSize = 16;
constexpr size_t kNonceSize = 12;
constexpr size_t kKeySize = 32;
constexpr size_t kVerifierSize = 32;
constexpr size_t kChecksumSize = 32;
constexpr size_t kTagSize = 16;
constexpr size_t kHeaderBeforeChecksum =
    kMagic.size() + 2 + 2 + 4 + kSaltSize + kNonceSize + kVerifierSize;
constexpr size_t kHeaderSize = kHeaderBeforeChecksum + kChecksumSize;

enum FieldTag : uint16_t {
    kTagExpiry = 1,
    kTagEntry = 2,
};
enum EntryTag : uint16_t {
    kTagLabel = 1,
    kTagCertificate = 2,
    kTagPrivateKey = 3,
    kTagRequest = 4,
    kTagFlags = 5,
};
constexpr uint32_t kFlagTrusted = 1u << 0;
constexpr uint32_t kFlagDefault = 1u << 1;

// Bytes that may hold key material: wiped when released.
class SecureBytes {
 public:
    SecureBytes() = default;
    explicit SecureBytes(size_t n) : bytes_(n) {}
    SecureBytes(const SecureBytes&) = delete;
    SecureBytes& operator=(const SecureBytes&) = delete;
    ~SecureBytes() { wipe(); }
    void wipe() {
        if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
    }
    std::vector<uint8_t>& get() { return bytes_; }
    uint8_t* data() { return bytes_.data(); }
    const uint8_t* data() const { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }

 private:
    std::vector<uint8_t> bytes_;
};

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

using Fd = wex::UniqueFd;

void putU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}
void putU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
void putU64(std::vector<uint8_t>& out, uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
uint64_t getBE(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

void putField(std::vector<uint8_t>& out, uint16_t tag, const uint8_t* data, size_t n) {
    putU16(out, tag);
    putU32(out, static_cast<uint32_t>(n));
    out.insert(out.end(), data, data + n);
}
void putField(std::vector<uint8_t>& out, uint16_t tag, const std::vector<uint8_t>& v) {
    putField(out, tag, v.data(), v.size());
}

// Walks a field sequence; false when a field runs past the end.
template <typename Visit>
bool forEachField(const uint8_t* p, size_t n, Visit&& visit) {
    size_t pos = 0;
    while (pos < n) {
        if (n - pos < 6) return false;
        const auto tag = static_cast<uint16_t>(getBE(p + pos, 2));
        const auto len = static_cast<size_t>(getBE(p + pos + 2, 4));
        pos += 6;
        if (len > n - pos) return false;
        if (!visit(tag, p + pos, len)) return false;
        pos += len;
    }
    return true;
}

bool encodeContent(const Database& db, std::vector<uint8_t>& out) {
    std::vector<uint8_t> v;
    putU64(v, static_cast<uint64_t>(db.expiry));
    putField(out, kTagExpiry, v);
    for (const Entry& e : db.entries) {
        SecureBytes rec;
        auto& r = rec.get();
        putField(r, kTagLabel, reinterpret_cast<const uint8_t*>(e.label.data()), e.label.size());
        if (!e.certificateDer.empty()) putField(r, kTagCertificate, e.certificateDer);
        if (!e.privateKeyDer.empty()) putField(r, kTagPrivateKey, e.privateKeyDer);
        if (!e.requestDer.empty()) putField(r, kTagRequest, e.requestDer);
        std::vector<uint8_t> flags;
        putU32(flags, (e.trusted ? kFlagTrusted : 0u) | (e.isDefault ? kFlagDefault : 0u));
        putField(r, kTagFlags, flags);
        if (r.size() > UINT32_MAX) return false;
        putField(out, kTagEntry, r);
    }
    return out.size() <= UINT32_MAX;
}

bool decodeEntry(const uint8_t* p, size_t n, Entry& e) {
    bool haveLabel = false;
    return forEachField(p, n,
                        [&](uint16_t tag, const uint8_t* v, size_t len) {
                            switch (tag) {
                                case kTagLabel:
                                    e.label.assign(reinterpret_cast<const char*>(v), len);
                                    haveLabel = true;
                                    break;
                                case kTagCertificate:
                                    e.certificateDer.assign(v, v + len);
                                    break;
                                case kTagPrivateKey:
                                    e.privateKeyDer.assign(v, v + len);
                                    break;
                                case kTagRequest:
                                    e.requestDer.assign(v, v + len);
                                    break;
                                case kTagFlags: {
                                    if (len != 4) return false;
                                    const auto flags = static_cast<uint32_t>(getBE(v, 4));
                                    e.trusted = (flags & kFlagTrusted) != 0;
                                    e.isDefault = (flags & kFlagDefault) != 0;
                                    break;
                                }
                                default:
                                    break;  // a field of a later version
                            }
                            return true;
                        }) &&
           haveLabel;
}

bool decodeContent(const uint8_t* p, size_t n, Database& db) {
    return forEachField(p, n, [&](uint16_t tag, const uint8_t* v, size_t len) {
        if (tag == kTagExpiry) {
            if (len != 8) return false;
            db.expiry = static_cast<int64_t>(getBE(v, 8));
        } else if (tag == kTagEntry) {
            Entry e;
            if (!decodeEntry(v, len, e)) return false;
            db.entries.push_back(std::move(e));
        }
        return true;
    });
}

bool pbkdf2(const std::string& password, const uint8_t* salt, uint32_t iterations, uint8_t* out,
            size_t n) {
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt,
                             static_cast<int>(kSaltSize), static_cast<int>(iterations),
                             EVP_sha256(), static_cast<int>(n), out) == 1;
}

struct KdfFree {
    void operator()(EVP_KDF* k) const { EVP_KDF_free(k); }
};
struct KdfCtxFree {
    void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};

// HKDF-SHA256 expansion of an already uniform master key.
bool expand(const uint8_t* master, std::string_view info, uint8_t* out, size_t n) {
    const std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf) return false;
    const std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx) return false;
    int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(master),
                                          kKeySize),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()),
                                          info.size()),
        OSSL_PARAM_construct_end()};
    return EVP_KDF_derive(ctx.get(), out, n, params) == 1;
}

// 64 bytes: AES key followed by the password verifier, as the file's
// version derives them.
bool deriveKeys(uint16_t version, const std::string& password, const uint8_t* salt,
                uint32_t iterations, SecureBytes& out) {
    out.get().assign(kKeySize + kVerifierSize, 0);
    if (version == kFormatVersionTwoBlocks)
        return pbkdf2(password, salt, iterations, out.data(), out.size());
    SecureBytes master(kKeySize);
    return pbkdf2(password, salt, iterations, master.data(), master.size()) &&
           expand(master.data(), "qorvex kdb encryption key", out.data(), kKeySize) &&
           expand(master.data(), "qorvex kdb password verifier", out.data() + kKeySize,
                  kVerifierSize);
}

// The last derivations of this process, so that opening a database, reading
// it again before a change and saving it under the same password cost one
// PBKDF2 run. The open database keeps its password in memory anyway.
class DerivationCache {
 public:
    ~DerivationCache() {
        for (Item& item : items_) item.wipe();
    }
    bool find(uint16_t version, const std::string& password, const uint8_t* salt,
              uint32_t iterations, SecureBytes& out) {
        const std::lock_guard lock(mutex_);
        for (const Item& item : items_) {
            if (!item.used || item.version != version || item.iterations != iterations ||
                std::memcmp(item.salt.data(), salt, kSaltSize) != 0 || item.password != password)
                continue;
            out.get().assign(item.keys.begin(), item.keys.end());
            return true;
        }
        return false;
    }
    void put(uint16_t version, const std::string& password, const uint8_t* salt,
             uint32_t iterations, const SecureBytes& keys) {
        const std::lock_guard lock(mutex_);
        Item& item = items_[next_];
        next_ = (next_ + 1) % items_.size();
        item.wipe();
        item.used = true;
        item.version = version;
        item.iterations = iterations;
        std::memcpy(item.salt.data(), salt, kSaltSize);
        item.password = password;
        std::memcpy(item.keys.data(), keys.data(), item.keys.size());
    }

 private:
    struct Item {
        bool used = false;
        uint16_t version = 0;
        uint32_t iterations = 0;
        std::array<uint8_t, kSaltSize> salt{};
        std::string password;
        std::array<uint8_t, kKeySize + kVerifierSize> keys{};
        void wipe() {
            if (!password.empty()) OPENSSL_cleanse(password.data(), password.size());
            password.clear();
            OPENSSL_cleanse(keys.data(), keys.size());
            used = false;
        }
    };
    std::mutex mutex_;
    std::array<Item, 4> items_;
    size_t next_ = 0;
};

DerivationCache& derivations() {
    static DerivationCache cache;
    return cache;
}

// fresh tells whether the keys were derived now rather than found.
bool cachedKeys(uint16_t version, const std::string& password, const uint8_t* salt,
                uint32_t iterations, SecureBytes& out, bool& fresh) {
    fresh = !derivations().find(version, password, salt, iterations, out);
    return !fresh || deriveKeys(version, password, salt, iterations, out);
}

// The salt of the current-format database at path when this process has
// derived its keys under password: a save keeps it, and with it the keys.
bool reusableSalt(const std::string& path, const std::string& password, uint8_t* salt) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return false;
    std::array<uint8_t, kMagic.size() + 8 + kSaltSize> head{};
    size_t got = 0;
    while (got < head.size()) {
        const ssize_t n = ::read(fd.get(), head.data() + got, head.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    const uint8_t* p = head.data() + kMagic.size();
    if (std::memcmp(head.data(), kMagic.data(), kMagic.size()) != 0 ||
        getBE(p, 2) != kFormatVersion || getBE(p + 2, 2) != kKdfPbkdf2Sha256 ||
        getBE(p + 4, 4) != kIterations)
        return false;
    SecureBytes keys;
    if (!derivations().find(kFormatVersion, password, p + 8, kIterations, keys)) return false;
    std::memcpy(salt, p + 8, kSaltSize);
    return true;
}

bool sha256(const uint8_t* p, size_t n, uint8_t* out) {
    unsigned int len = 0;
    return EVP_Digest(p, n, out, &len, EVP_sha256(), nullptr) == 1 && len == kChecksumSize;
}

// AES-256-GCM; encrypt or decrypt in one go. For decryption, tag is the
// expected tag and a mismatch makes the call fail.
bool gcm(bool encrypt, const uint8_t* key, const uint8_t* nonce, const uint8_t* aad, size_t aadLen,
         const uint8_t* in, size_t inLen, uint8_t* out, uint8_t* tag) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return false;
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr,
                          encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize),
                            nullptr) != 1 ||
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key, nonce, -1) != 1)
        return false;
    int len = 0;
    if (EVP_CipherUpdate(ctx.get(), nullptr, &len, aad, static_cast<int>(aadLen)) != 1)
        return false;
    // Large bodies go through in chunks that fit an int.
    size_t done = 0;
    while (done < inLen) {
        const size_t chunk = std::min<size_t>(inLen - done, 1u << 30);
        if (EVP_CipherUpdate(ctx.get(), out + done, &len, in + done, static_cast<int>(chunk)) != 1)
            return false;
        done += static_cast<size_t>(len);
    }
    if (!encrypt &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) != 1)
        return false;
    if (EVP_CipherFinal_ex(ctx.get(), out + done, &len) != 1) return false;
    if (encrypt &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) != 1)
        return false;
    return true;
}

int readWholeFile(const std::string& path, std::vector<uint8_t>& out, int notExistCode,
                  int cannotReadCode) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return errno == ENOENT ? notExistCode : cannotReadCode;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return cannotReadCode;
    out.clear();
    std::array<uint8_t, 16384> buf{};
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return cannotReadCode;
        }
        if (n == 0) break;
        out.insert(out.end(), buf.data(), buf.data() + n);
    }
    OPENSSL_cleanse(buf.data(), buf.size());
    return QORKM_OK;
}

std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

// Writes the bytes to a temporary file beside the target, flushes it to disk
// and renames it over the target, so readers see the old or the new file and
// never a partial one. Mode 0600: the files hold keys and passwords.
int writeFileAtomically(const std::string& path, const uint8_t* data, size_t n) {
    // Everything that allocates comes before the rename: once the new file
    // is in place, nothing may fail the call.
    const std::string directory = directoryOf(path);
    std::string tmpl = path + ".tmpXXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    Fd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.get() < 0) return QORKM_ERR_FILE_OPEN_TO_WRITE;
    const std::string tmpPath(name.data());
    bool ok = ::fchmod(fd.get(), S_IRUSR | S_IWUSR) == 0;
    ok = ok && wex::writeAll(fd.get(), data, n);
    ok = ok && ::fsync(fd.get()) == 0;
    ok = fd.close() == 0 && ok;
    ok = ok && ::rename(tmpPath.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(tmpPath.c_str());
        return QORKM_ERR_FILE_WRITE;
    }
    // Make the rename itself durable; a failure here leaves a valid file.
    Fd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) (void)::fsync(dir.get());
    return QORKM_OK;
}

int save(const std::string& path, const std::string& password, const Database& db) {
    SecureBytes plain;
    if (!encodeContent(db, plain.get())) return QORKM_ERR_DATABASE_WRITE;

    std::vector<uint8_t> file;
    file.reserve(kHeaderSize + plain.size() + kTagSize);
    file.insert(file.end(), kMagic.begin(), kMagic.end());
    putU16(file, kFormatVersion);
    putU16(file, kKdfPbkdf2Sha256);
    putU32(file, kIterations);
    std::array<uint8_t, kSaltSize> salt{};
    std::array<uint8_t, kNonceSize> nonce{};
    // A fresh nonce always; a fresh salt (and derivation) unless the file was
    // opened or saved here under the same password.
    if ((!reusableSalt(path, password, salt.data()) &&
         RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) ||
        RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1)
        return QORKM_ERR_CRYPTO;
    SecureBytes keys;
    bool fresh = false;
    if (!cachedKeys(kFormatVersion, password, salt.data(), kIterations, keys, fresh))
        return QORKM_ERR_CRYPTO;
    if (fresh) derivations().put(kFormatVersion, password, salt.data(), kIterations, keys);
    file.insert(file.end(), salt.begin(), salt.end());
    file.insert(file.end(), nonce.begin(), nonce.end());
    file.insert(file.end(), keys.data() + kKeySize, keys.data() + kKeySize + kVerifierSize);
    std::array<uint8_t, kChecksumSize> checksum{};
    if (!sha256(file.data(), file.size(), checksum.data())) return QORKM_ERR_CRYPTO;
    file.insert(file.end(), checksum.begin(), checksum.end());

    file.resize(kHeaderSize + plain.size() + kTagSize);
    if (!gcm(true, keys.data(), nonce.data(), file.data(), kHeaderSize, plain.data(), plain.size(),
             file.data() + kHeaderSize, file.data() + kHeaderSize + plain.size()))
        return QORKM_ERR_CRYPTO;
    return writeFileAtomically(path, file.data(), file.size());
}

int load(const std::string& path, const std::string& password, Database& out) {
    std::vector<uint8_t> file;
    const int rc = readWholeFile(path, file, QORKM_ERR_KEYDB_NOT_EXIST, QORKM_ERR_DATABASE_READ);
    if (rc != QORKM_OK) return rc;
    // A file too short to hold our magic may still be a truncated database;
    // only a full magic mismatch means a foreign file.
    if (file.size() >= kMagic.size() && std::memcmp(file.data(), kMagic.data(), kMagic.size()) != 0)
        return QORKM_ERR_DATABASE_INVALID_FILE_TYPE;
    if (file.size() < kHeaderSize + kTagSize) return QORKM_ERR_DATABASE_CORRUPTION;

    std::array<uint8_t, kChecksumSize> checksum{};
    if (!sha256(file.data(), kHeaderBeforeChecksum, checksum.data())) return QORKM_ERR_CRYPTO;
    if (CRYPTO_memcmp(checksum.data(), file.data() + kHeaderBeforeChecksum, kChecksumSize) != 0)
        return QORKM_ERR_DATABASE_CORRUPTION;

    const uint8_t* p = file.data() + kMagic.size();
    const auto version = static_cast<uint16_t>(getBE(p, 2));
    const auto kdf = static_cast<uint16_t>(getBE(p + 2, 2));
    const auto iterations = static_cast<uint32_t>(getBE(p + 4, 4));
    if ((version != kFormatVersion && version != kFormatVersionTwoBlocks) ||
        kdf != kKdfPbkdf2Sha256)
        return QORKM_ERR_DATABASE_INVALID_VERSION;
    if (iterations < kMinIterations || iterations > kMaxIterations)
        return QORKM_ERR_DATABASE_CORRUPTION;
    const uint8_t* salt = p + 8;
    const uint8_t* nonce = salt + kSaltSize;
    const uint8_t* verifier = nonce + kNonceSize;

    SecureBytes keys;
    bool fresh = false;
    if (!cachedKeys(version, password, salt, iterations, keys, fresh)) return QORKM_ERR_CRYPTO;
    if (CRYPTO_memcmp(keys.data() + kKeySize, verifier, kVerifierSize) != 0)
        return QORKM_ERR_DATABASE_INVALID_PASSWORD;
    // Only a password that opened the file is kept.
    if (fresh) derivations().put(version, password, salt, iterations, keys);

    const size_t bodyLen = file.size() - kHeaderSize - kTagSize;
    SecureBytes plain(bodyLen);
    if (!gcm(false, keys.data(), nonce, file.data(), kHeaderSize, file.data() + kHeaderSize,
             bodyLen, plain.data(), file.data() + kHeaderSize + bodyLen))
        return QORKM_ERR_DATABASE_CORRUPTION;

    Database db;
    if (!decodeContent(plain.data(), plain.size(), db)) return QORKM_ERR_DATABASE_CORRUPTION;
    out = std::move(db);
    return QORKM_OK;
}

int parseRecordAreaForTesting(const uint8_t* data, size_t size, Database& out) {
    Database db;
    if (!decodeContent(data, size, db)) return QORKM_ERR_DATABASE_CORRUPTION;
    out = std::move(db);
    return QORKM_OK;
}

bool encodeRecordAreaForTesting(const Database& db, std::vector<uint8_t>& out) {
    out.clear();
    return encodeContent(db, out);
}

std::string stashPathFor(const std::string& databasePath) {
    const auto slash = databasePath.rfind('/');
    const auto dot = databasePath.rfind('.');
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? databasePath.substr(0, dot) : databasePath) + ".sth";
}

int readStash(const std::string& stashPath, std::string& password) {
    Fd fd(::open(stashPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return errno == ENOENT ? QORKM_ERR_PWDFILE_NOT_EXIST : QORKM_ERR_FILE_OPEN_TO_READ;
    std::array<uint8_t, QOR_STASH_FILE_SIZE> block{};
    size_t got = 0;
    while (got < block.size()) {
        const ssize_t n = ::read(fd.get(), block.data() + got, block.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    if (got < block.size()) {
        OPENSSL_cleanse(block.data(), block.size());
        return QORKM_ERR_DATABASE_READ;
    }
    for (auto& b : block) b = static_cast<uint8_t>(b ^ QOR_STASH_MASK);
    // Without a zero byte the password is bounded, not read past the block.
    size_t len = 0;
    while (len < QORKM_STASH_PASSWORD_MAX && block[len] != 0) ++len;
    password.assign(reinterpret_cast<const char*>(block.data()), len);
    OPENSSL_cleanse(block.data(), block.size());
    return QORKM_OK;
}

int writeStash(const std::string& stashPath, const std::string& password) {
    // The password must leave room for its terminating zero, and may not
    // hold one itself (a reader would cut it there).
    if (password.size() > QORKM_STASH_PASSWORD_MAX || password.find('\0') != std::string::npos)
        return QORKM_ERR_PARAMETER;
    std::array<uint8_t, QOR_STASH_FILE_SIZE> block{};
    std::memcpy(block.data(), password.data(), password.size());
    for (auto& b : block) b = static_cast<uint8_t>(b ^ QOR_STASH_MASK);
    const int rc = writeFileAtomically(stashPath, block.data(), block.size());
    OPENSSL_cleanse(block.data(), block.size());
    return rc;
}

}  // namespace qorvex::kdb
