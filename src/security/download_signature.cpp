// Download signature checks and MD5/Base64 helpers over the crypto library
// that loadVYR opens; the context and key live from daemon start to stop.
#include "security/download_signature.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/trace.h"
#include "lumlog/lum_event.h"
#include "security/qorvex_loader.h"

namespace {

// Verifies downloaded files against an RSA public key and offers MD5 and Base64 helpers. The key
// text is chosen first, either the built-in one or one from the key store. initDovRSAContext then
// loads the library, creates the context and parses the text into a key, and disposeDovRSAContext
// undoes this in reverse. Signature and MD5 calls return -1 until the context exists, while
// encodeBase64 and decodeBase64 need no library. The context, key and text sit in one shared
// object without a lock, so callers must keep start, stop and key changes apart from running
// checks.
constexpr char kFile[] = "download_signature.cpp";

// Built-in verifying key: Base64 of a 512-bit RSA public key in PKCS #1 DER,
// in two lines. A deployment replaces it with setSignaturePublicKey.
constexpr char kDefaultPublicKey[] =
    "MEgCQQDC9ITCQP5md5y8mEjXzRhKdPvfYgcGyFNJR6adlIMOmZ2p1U9nTGlnCgYT\n"
    "ghInY6MTrcVelhXfQX4e2oLWaqiJAgMBAAE=\n";
// Counts characters of Base64 text, not decoded bytes. It bounds both what setSignaturePublicKey
// accepts and how far loadDownloadPublicKey reads.
constexpr std::size_t kMaxPublicKeyText = 4096;

// A line of text padded with zero bytes; it is mixed into the generator's
// own entropy, never a replacement for it.
constexpr char kSeedBlock[kVyrSeedSize] = "wexagent crypto context seed 7f3a9c21 d84e0b56\n";

constexpr char base_64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kFileReadPiece = 1024;

// The inverse of the alphabet; 255 marks a character outside it.
constexpr std::array<unsigned char, 256> makeIndex64() {
    // The table is filled with 255 first, since 0 is a real value, that of 'A'. After the second
    // loop '/' gives 63, while '=' and the zero byte keep 255, which decodeBase64 relies on.
    std::array<unsigned char, 256> table{};
    for (auto& entry : table) entry = 255;
    for (unsigned char i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(base_64[i])] = i;
    }
    return table;
}
constexpr std::array<unsigned char, 256> index_64 = makeIndex64();

struct SignatureState {
    // Owned here: created by initDovRSAContext and released by disposeDovRSAContext. The key is
    // released through the context, so it must go first.
    VYR_Context* context = nullptr;
    VYR_EVP_PKEY* key = nullptr;
    // Only the text from which the next key is parsed. Changing it leaves a key that is already
    // loaded in use until the context is disposed and initialized again.
    std::string publicKeyText = kDefaultPublicKey;
    // Set while the deployment's key file exists but holds no usable key.
    bool keyUnusable = false;
};
SignatureState state;

LumObject* startStop() {
    return traceLoggers[TRACE_START_STOP];
}
LumObject* net() {
    return traceLoggers[TRACE_NETWORK];
}

void trace(const char* function, int line, const char* text) {
    // The text goes in as a parameter of "%s" rather than as the format, so a percent sign in it
    // is printed as it stands.
    LumLogDebugMid(startStop(), kFile, function, line, "%s", LUM_PARM_STRING, text, LUM_PARM_END);
}

// The status record as the start-up messages show it, after the given prefix.
void logStatus(const char* function, int line, const char* prefix, const VYR_Status& status) {
    Error(startStop(), kFile, function, line, "%sVYR Status=majRC:(%d)-minRC:(%d) description=(%s)",
          LUM_PARM_STRING, prefix, LUM_PARM_INT, static_cast<int>(status.majorCode), LUM_PARM_INT,
          static_cast<int>(status.minorCode), LUM_PARM_STRING, status.description, LUM_PARM_END);
}

bool libraryReady() {
    // The entry point shows that the library's function table is filled, and the context that
    // initialization got through. Code below calls through the table without testing each pointer,
    // so this check has to come first.
    return qorVyr.qorvyr_init != nullptr && state.context != nullptr;
}

// A digest context of the crypto library, cleaned up and freed on every path.
class DigestContext {
 public:
    explicit DigestContext(VYR_Context* context) : context_(context) {
        VYR_Status status{};
        // A failed allocation leaves ctx_ null. The constructor cannot report that, so users test
        // get() before passing the context on.
        ctx_ = qorVyr.qorvyr_evp_md_ctx_new(&status, context_);
        if (ctx_ != nullptr) qorVyr.qorvyr_evp_md_ctx_init(&status, context_, ctx_);
    }
    ~DigestContext() {
        if (ctx_ == nullptr) return;
        VYR_Status status{};
        qorVyr.qorvyr_evp_md_ctx_cleanup(&status, context_, ctx_);
        qorVyr.qorvyr_evp_md_ctx_free(&status, context_, ctx_);
    }
    // Copying is forbidden because two owners would free the same context twice.
    DigestContext(const DigestContext&) = delete;
    DigestContext& operator=(const DigestContext&) = delete;
    VYR_EVP_MD_CTX* get() const { return ctx_; }

 private:
    VYR_Context* context_;
    VYR_EVP_MD_CTX* ctx_ = nullptr;
};

// An MD5 computation fed piece by piece.
class Md5 {
 public:
    // Needs libraryReady() to be true beforehand, as the table is called unchecked. Any failure in
    // the chain leaves good_ false, and update and finish then refuse to work.
    Md5() : digest_(state.context) {
        VYR_Status status{};
        md_ = qorVyr.qorvyr_evp_get_digestbyname(&status, state.context, "MD5");
        good_ = md_ != nullptr && digest_.get() != nullptr &&
                qorVyr.qorvyr_evp_digest_init(&status, state.context, digest_.get(), md_) == 1;
    }
    bool good() const { return good_; }
    bool update(const void* data, std::size_t length) {
        VYR_Status status{};
        // A failure sticks: once good_ is false no later piece reaches the library, so a digest
        // with a gap in its input cannot come out of finish.
        good_ = good_ && qorVyr.qorvyr_evp_digest_update(&status, state.context, digest_.get(),
                                                         data, length) == 1;
        return good_;
    }
    // Copies the digest to out only when everything succeeded.
    bool finish(unsigned char* out) {
        if (!good_) return false;
        VYR_Status status{};
        const int size = qorVyr.qorvyr_evp_md_size(&status, state.context, md_);
        // The size is checked before the final call, because that call writes a whole digest into
        // an array of kDovMd5DigestSize bytes.
        if (size != static_cast<int>(kDovMd5DigestSize)) return false;
        // The digest lands in a local array first, so the caller's buffer stays untouched when the
        // final call fails.
        std::array<unsigned char, kDovMd5DigestSize> digest{};
        unsigned int length = 0;
        if (qorVyr.qorvyr_evp_digest_final(&status, state.context, digest_.get(), digest.data(),
                                           &length) != 1 ||
            length != kDovMd5DigestSize) {
            return false;
        }
        std::memcpy(out, digest.data(), digest.size());
        return true;
    }

 private:
    DigestContext digest_;
    const VYR_EVP_MD* md_ = nullptr;
    bool good_ = false;
};

// The whole file from its start: the size from a seek to the end, then reads
// of kFileReadPiece bytes until end of file, never past that size.
bool readWholeFile(std::FILE* file, std::vector<unsigned char>& bytes) {
    // The stream must be seekable. Where the caller had positioned it does not matter, and it is
    // not put back afterwards.
    if (std::fseek(file, 0, SEEK_END) != 0) return false;
    const long size = std::ftell(file);
    if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) return false;
    bytes.assign(static_cast<std::size_t>(size), 0);
    std::size_t done = 0;
    while (done < bytes.size()) {
        // The last piece is cut to what remains: 2500 bytes are read as 1024, 1024 and 452.
        const std::size_t piece = std::min(kFileReadPiece, bytes.size() - done);
        const std::size_t got = std::fread(bytes.data() + done, 1, piece, file);
        done += got;
        // A short piece means end of file or an error, and ferror below tells them apart. A file
        // that shrank after it was measured is accepted with the bytes it still had.
        if (got < piece) break;
    }
    if (std::ferror(file) != 0) return false;
    bytes.resize(done);
    return true;
}

// The bytes of Base64 text with its line breaks and blanks dropped; false
// when what is left is not Base64.
bool decodeBase64Text(std::string_view text, std::vector<unsigned char>& bytes) {
    std::string compact;
    for (char c : text)
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') compact += c;
    if (compact.empty() || compact.size() % 4 != 0) return false;
    // Four characters give at most three bytes, and the extra one holds the zero that decodeBase64
    // writes after the data. Eight characters thus need 7 bytes, and the resize below drops the
    // zero and any padding.
    bytes.assign(compact.size() / 4 * 3 + 1, 0);
    std::size_t length = 0;
    if (decodeBase64(compact.c_str(), compact.size(), bytes.data(), &length) != 0) return false;
    bytes.resize(length);
    return !bytes.empty();
}

// One DER element at bytes[at]: its tag, and where its content starts and
// ends. False when it does not fit.
struct DerElement {
    unsigned char tag = 0;
    // Both are offsets into the whole array, with end one past the content. The next element at
    // the same level therefore starts at end, and the first nested one at begin.
    std::size_t begin = 0;
    std::size_t end = 0;
};
bool readDer(const std::vector<unsigned char>& bytes, std::size_t at, std::size_t limit,
             DerElement& element) {
    // limit is the end of the enclosing element and must not exceed bytes.size(). Two bytes are
    // the least an element can take, one for the tag and one for the length.
    if (at + 2 > limit) return false;
    element.tag = bytes[at];
    std::size_t length = bytes[at + 1];
    std::size_t begin = at + 2;
    // Below 0x80 the byte is the length itself. Otherwise its low seven bits count the length
    // bytes that follow, high byte first: 82 01 0A means two bytes and a length of 266. A count of
    // 0, the indefinite form, is not allowed in DER, and more than four bytes are refused.
    if (length >= 0x80) {
        const std::size_t count = length & 0x7f;
        if (count == 0 || count > 4 || begin + count > limit) return false;
        length = 0;
        for (std::size_t i = 0; i < count; ++i) length = length << 8 | bytes[begin + i];
        begin += count;
    }
    // Compared by subtraction so that a huge length cannot wrap the sum. begin is at most limit
    // here, so the difference does not go below zero.
    if (length > limit - begin) return false;
    element.begin = begin;
    element.end = begin + length;
    return true;
}

// The PKCS #1 key inside a SubjectPublicKeyInfo of an RSA key.
bool rsaKeyOfSubjectPublicKeyInfo(const std::vector<unsigned char>& spki,
                                  std::vector<unsigned char>& rsa) {
    // 1.2.840.113549.1.1.1, rsaEncryption.
    constexpr std::array<unsigned char, 9> kRsaOid = {0x2a, 0x86, 0x48, 0x86, 0xf7,
                                                      0x0d, 0x01, 0x01, 0x01};
    DerElement outer;
    DerElement algorithm;
    DerElement oid;
    DerElement bits;
    // Walks an outer SEQUENCE, the algorithm SEQUENCE inside it, the identifier inside that, and
    // then the BIT STRING beside the algorithm. Each read is limited by the end of its parent, and
    // the || chain stops before an element that was not read is used. Parameters after the
    // identifier are skipped, because the next read starts at algorithm.end.
    if (!readDer(spki, 0, spki.size(), outer) || outer.tag != 0x30 ||
        !readDer(spki, outer.begin, outer.end, algorithm) || algorithm.tag != 0x30 ||
        !readDer(spki, algorithm.begin, algorithm.end, oid) || oid.tag != 0x06 ||
        oid.end - oid.begin != kRsaOid.size() ||
        !std::equal(kRsaOid.begin(), kRsaOid.end(), spki.begin() + static_cast<long>(oid.begin)) ||
        !readDer(spki, algorithm.end, outer.end, bits) || bits.tag != 0x03 ||
        bits.end - bits.begin < 2 || spki[bits.begin] != 0)
        return false;
    // The first content byte of a BIT STRING counts unused bits. It was checked to be 0, so the
    // key is the whole bytes after it.
    rsa.assign(spki.begin() + static_cast<long>(bits.begin + 1),
               spki.begin() + static_cast<long>(bits.end));
    return true;
}

// The Base64 text of the PKCS #1 DER key a key file holds, or empty.
std::string keyTextOfFile(const std::string& content) {
    constexpr std::string_view kBegin = "-----BEGIN ";
    const std::size_t armour = content.find(kBegin);
    // Without armour the whole file has to be Base64. It is decoded only as a test, and the text
    // is returned unchanged, line breaks included.
    if (armour == std::string::npos) {
        std::vector<unsigned char> der;
        return decodeBase64Text(content, der) ? content : std::string();
    }
    const std::size_t labelStart = armour + kBegin.size();
    const std::size_t labelEnd = content.find("-----", labelStart);
    if (labelEnd == std::string::npos) return {};
    const std::string label = content.substr(labelStart, labelEnd - labelStart);
    // Other kinds of PEM block, such as certificates or private keys, are refused. The label also
    // goes into the end marker searched for below, so both markers must agree.
    if (label != "PUBLIC KEY" && label != "RSA PUBLIC KEY") return {};
    const std::size_t bodyStart = labelEnd + 5;
    const std::size_t bodyEnd = content.find("-----END " + label + "-----", bodyStart);
    if (bodyEnd == std::string::npos) return {};
    std::vector<unsigned char> der;
    if (!decodeBase64Text(std::string_view(content).substr(bodyStart, bodyEnd - bodyStart), der))
        return {};
    std::vector<unsigned char> rsa;
    // This label already means PKCS #1, the form read_public_key parses. The other label wraps
    // that key in a SubjectPublicKeyInfo, which has to be taken off first.
    if (label == "RSA PUBLIC KEY")
        rsa = std::move(der);
    else if (!rsaKeyOfSubjectPublicKeyInfo(der, rsa))
        return {};
    // Room for the encoded text plus its terminating zero; the resize below removes the zero from
    // the string's length.
    std::string text(4 * ((rsa.size() + 2) / 3) + 1, '\0');
    std::size_t length = 0;
    if (encodeBase64(rsa.data(), rsa.size(), text.size(), text.data(), &length) != 0) return {};
    text.resize(length);
    return text;
}

}  // namespace

bool setSignaturePublicKey(const char* base64Text) {
    state.keyUnusable = false;
    // Null or empty text goes back to the built-in key. A caller for whom empty means failure has
    // to catch that before calling.
    if (base64Text == nullptr || *base64Text == '\0') {
        state.publicKeyText = kDefaultPublicKey;
        return true;
    }
    // Text that is too long is refused, and the text already in place stays.
    if (std::strlen(base64Text) > kMaxPublicKeyText) return false;
    state.publicKeyText = base64Text;
    return true;
}

int loadDownloadPublicKey(const char* keystoreDir) {
    if (keystoreDir == nullptr) return -1;
    std::string path(keystoreDir);
    if (!path.empty() && path.back() != '/') path += '/';
    path += kDownloadKeyFileName;
    std::FILE* file = std::fopen(path.c_str(), "r");
    // A missing file is normal and leaves the key text as it is. errno is examined right after
    // fopen, before another call can change it; any other reason for not opening the file counts
    // as unusable.
    if (file == nullptr && errno == ENOENT) return 0;
    std::string content;
    bool readable = file != nullptr;
    if (readable) {
        std::array<char, 1024> piece{};
        std::size_t got = 0;
        // Reading stops once more than kMaxPublicKeyText bytes are held, so an oversized file
        // costs at most 4096 + 1024 = 5120 bytes of content.
        while ((got = std::fread(piece.data(), 1, piece.size(), file)) > 0 &&
               content.size() <= kMaxPublicKeyText)
            content.append(piece.data(), got);
        readable = std::ferror(file) == 0;
        std::fclose(file);
    }
    const std::string text = readable ? keyTextOfFile(content) : std::string();
    // Empty text must be caught before the call, since setSignaturePublicKey would take it as a
    // wish for the built-in key. The flag is set after the call because the call clears it.
    if (text.empty() || !setSignaturePublicKey(text.c_str())) {
        state.keyUnusable = true;
        Error(startStop(), kFile, "loadDownloadPublicKey", __LINE__,
              "The download verifying key file %s cannot be read or holds no public key",
              LUM_PARM_STRING, path.c_str(), LUM_PARM_END);
        return -1;
    }
    trace("loadDownloadPublicKey", __LINE__, "The download verifying key comes from the key store");
    return 0;
}

// Returns a context the caller owns, or null after logging the reason. The library's table must
// already be filled by loadVYR.
VYR_Context* initVyrCrypto(const char* toolkitDir, int fipsMode) {
    if (qorVyr.qorvyr_init == nullptr) return nullptr;
    const char* dir = toolkitDir != nullptr ? toolkitDir : "";
    trace("initVyrCrypto", __LINE__,
          fipsMode ? "Initializing VYR in fips mode ..." : "Initializing VYR NOT in fips mode ...");
    LumLogDebugMid(startStop(), kFile, "initVyrCrypto", __LINE__,
                   "VYR installation directory is %s ...", LUM_PARM_STRING, dir, LUM_PARM_END);
    VYR_Status status{};
    VYR_Context* context = qorVyr.qorvyr_init(&status, dir);
    if (context == nullptr || status.majorCode == VYR_MAJOR_ERROR) {
        logStatus("initVyrCrypto", __LINE__, "Error - ", status);
        return nullptr;
    }
    // Every later failure frees the new context: nothing is left allocated.
    auto failWith = [&](int line, const char* prefix) -> VYR_Context* {
        logStatus("initVyrCrypto", line, prefix, status);
        VYR_Status cleanup{};
        qorVyr.qorvyr_cleanup_context(&cleanup, context);
        return nullptr;
    };

    const char* mode = fipsMode ? "on" : "off";
    LumLogDebugMid(startStop(), kFile, "initVyrCrypto", __LINE__,
                   "Setting vyr fips mode to (%s) ...", LUM_PARM_STRING, mode, LUM_PARM_END);
    // The mode is requested before attaching. The flags examined after the attach report the mode
    // in effect, which is logged apart from the one requested.
    qorVyr.qorvyr_set_value(&status, context, VYR_VALUE_FIPS_MODE, mode);
    if (status.majorCode == VYR_MAJOR_ERROR) return failWith(__LINE__, "Error - ");

    trace("initVyrCrypto", __LINE__, "Attaching to vyr context...");
    qorVyr.qorvyr_attach(&status, context);
    if (status.majorCode == VYR_MAJOR_ERROR) return failWith(__LINE__, "Error - ");
    trace("initVyrCrypto", __LINE__,
          (status.modeFlags & VYR_MODE_FIPS) != 0 ? "Vyr is operating in fips mode..."
                                                  : "Vyr is NOT operating in fips mode...");

    if (fipsMode) {
        trace("initVyrCrypto", __LINE__, "Performing FIPS 140-2 self test...");
        qorVyr.qorvyr_self_test(&status, context);
        // Stricter than the other steps: anything but VYR_MAJOR_OK fails here, not just
        // VYR_MAJOR_ERROR.
        if (status.majorCode != VYR_MAJOR_OK) {
            return failWith(__LINE__, "Self Test Function Failed  - ");
        }
        trace("initVyrCrypto", __LINE__, "Self test passed!");
    }

    trace("initVyrCrypto", __LINE__, "Getting vyr version...");
    std::array<char, kVyrVersionSize> version{};
    qorVyr.qorvyr_get_value(&status, context, VYR_VALUE_VERSION, version.data(), version.size());
    if (status.majorCode == VYR_MAJOR_ERROR) return failWith(__LINE__, "Error - ");
    LumLogDebugMid(startStop(), kFile, "initVyrCrypto", __LINE__, "Vyr version is %s",
                   LUM_PARM_STRING, version.data(), LUM_PARM_END);

    trace("initVyrCrypto", __LINE__, "Inizialinzing random seed...");
    qorVyr.qorvyr_rand_seed(&status, context, kSeedBlock, sizeof kSeedBlock);
    return context;
}

// Returns the number of decoded bytes, -1 for bad arguments or bad text, and 0 also when the coder
// or the memory cannot be had. With *buffer null it allocates, and on success the caller must free
// the result; otherwise the caller's buffer must be large enough for the output.
long ulvo_do_b64decode_string(VYR_Context* context, const char* text, std::size_t length,
                              unsigned char** buffer) {
    if (context == nullptr || qorVyr.qorvyr_evp_encode_ctx_new == nullptr) return -1;
    if (text == nullptr || buffer == nullptr || length > static_cast<std::size_t>(INT_MAX)) {
        return -1;
    }
    VYR_Status status{};
    VYR_EVP_ENCODE_CTX* coder = qorVyr.qorvyr_evp_encode_ctx_new(&status, context);
    if (coder == nullptr) return 0;
    unsigned char* out = *buffer;
    const bool allocated = out == nullptr;
    if (allocated) {
        // The text's own length is ample, because decoding yields three bytes for four characters.
        // At least one byte is requested, as malloc(0) may return null and look like a failure.
        out = static_cast<unsigned char*>(std::malloc(length > 0 ? length : 1));
        if (out == nullptr) {
            qorVyr.qorvyr_evp_encode_ctx_free(&status, context, coder);
            return 0;
        }
    }
    qorVyr.qorvyr_evp_decode_init(&status, context, coder);
    int decoded = 0;
    int last = 0;
    // The final call continues at out + decoded, behind what the update wrote, so the total is the
    // sum of both counts.
    const bool good =
        qorVyr.qorvyr_evp_decode_update(&status, context, coder, out, &decoded,
                                        reinterpret_cast<const unsigned char*>(text),
                                        static_cast<int>(length)) >= 0 &&
        qorVyr.qorvyr_evp_decode_final(&status, context, coder, out + decoded, &last) >= 0;
    qorVyr.qorvyr_evp_encode_ctx_free(&status, context, coder);
    if (!good) {
        // Only memory allocated here is freed; a buffer of the caller's stays the caller's.
        // *buffer is not set on this path, so no stale pointer gets out.
        if (allocated) std::free(out);
        return -1;
    }
    if (allocated) *buffer = out;
    return static_cast<long>(decoded) + last;
}

VYR_EVP_PKEY* read_public_key(VYR_Context* context) {
    // A key file that exists but is unusable makes this fail, and initialization with it, instead
    // of quietly falling back to another key.
    if (context == nullptr || qorVyr.qorvyr_evp_pkey_new == nullptr || state.keyUnusable)
        return nullptr;
    VYR_Status status{};
    VYR_EVP_PKEY* key = qorVyr.qorvyr_evp_pkey_new(&status, context);
    if (key == nullptr) return nullptr;
    unsigned char* der = nullptr;
    const long derLength = ulvo_do_b64decode_string(context, state.publicKeyText.c_str(),
                                                    state.publicKeyText.size(), &der);
    VYR_EVP_PKEY* made = nullptr;
    if (derLength > 0) {
        // Parsers of this d2i kind move the pointer they are given past what they read. A copy is
        // passed so that der still points at the start of the block for free.
        const unsigned char* at = der;
        made =
            qorVyr.qorvyr_d2i_publickey(&status, context, VYR_KEY_TYPE_RSA, &key, &at, derLength);
    }
    std::free(der);
    if (made == nullptr) {
        qorVyr.qorvyr_evp_pkey_free(&status, context, key);
        return nullptr;
    }
    return made;
}

int initDovRSAContext(const char* toolkitDir, int fipsMode) {
    trace("initDovRSAContext", __LINE__,
          fipsMode ? "Initializing VYR environment in fips mode ..."
                   : "Initializing VYR environment NOT in fips mode ...");
    trace("initDovRSAContext", __LINE__, "Loading VYR libraries ...");
    if (loadVYR(toolkitDir) != 0) {
        Error(net(), kFile, "initDovRSAContext", __LINE__,
              "Error during loading of VYR libraries...", LUM_PARM_END);
        return -1;
    }
    // What already exists is kept, so a repeated call after success creates no second context or
    // key.
    if (state.context == nullptr) {
        state.context = initVyrCrypto(toolkitDir, fipsMode);
        if (state.context == nullptr) {
            Error(startStop(), kFile, "initDovRSAContext", __LINE__, "Couldn't set context ...",
                  LUM_PARM_END);
            return -1;
        }
    }
    if (state.key == nullptr) {
        state.key = read_public_key(state.context);
        if (state.key == nullptr) {
            Error(startStop(), kFile, "initDovRSAContext", __LINE__, "Couldn't set public key ...",
                  LUM_PARM_END);
            // The context is given up together with the failed key, so libraryReady() stays false
            // and a later call starts again with a new context.
            VYR_Status status{};
            qorVyr.qorvyr_cleanup_context(&status, state.context);
            state.context = nullptr;
            return -1;
        }
    }
    return 0;
}

void disposeDovRSAContext() {
    VYR_Status status{};
    if (state.key != nullptr && qorVyr.qorvyr_evp_pkey_free != nullptr) {
        // The order matters: freeing the key needs the context, and both calls need the library,
        // which is therefore unloaded last. The null tests let this run after an initialization
        // that failed or never happened.
        qorVyr.qorvyr_evp_pkey_free(&status, state.context, state.key);
    }
    state.key = nullptr;
    if (state.context != nullptr && qorVyr.qorvyr_cleanup != nullptr) {
        qorVyr.qorvyr_cleanup(&status, state.context);
    }
    state.context = nullptr;
    unloadVYR();
}

// Returns 0 only for a signature that matches the whole file, and -1 for a mismatch as well as for
// every error. The file is held in memory in full while it is checked.
int verifySignature(std::FILE* file, const unsigned char* signature) {
    if (file == nullptr || signature == nullptr || !libraryReady() || state.key == nullptr) {
        return -1;
    }
    VYR_Status status{};
    // The signature is as long as the key's modulus, so a 512-bit key gives 64 bytes.
    const int signatureLength = qorVyr.qorvyr_evp_pkey_size(&status, state.context, state.key);
    // The caller hands over exactly kDovSignatureSize bytes; a larger key
    // would read past them.
    if (signatureLength <= 0 || signatureLength > static_cast<int>(kDovSignatureSize)) return -1;
    const VYR_EVP_MD* sha1 = qorVyr.qorvyr_evp_get_digestbyname(&status, state.context, "SHA1");
    DigestContext digest(state.context);
    if (sha1 == nullptr || digest.get() == nullptr) return -1;
    if (qorVyr.qorvyr_evp_verify_init(&status, state.context, digest.get(), sha1) != 1) return -1;
    std::vector<unsigned char> content;
    if (!readWholeFile(file, content)) return -1;
    if (qorVyr.qorvyr_evp_verify_update(&status, state.context, digest.get(), content.data(),
                                        content.size()) != 1) {
        return -1;
    }
    const int verdict =
        qorVyr.qorvyr_evp_verify_final(&status, state.context, digest.get(), signature,
                                       static_cast<unsigned int>(signatureLength), state.key);
    // Only 1 means a match. Testing for non-zero would let a negative error code pass as success.
    return verdict == 1 ? 0 : -1;
}

int hashMd5FromBuffer(const void* buffer, std::size_t length, unsigned char* digest) {
    // A null buffer is allowed with length 0, which gives the MD5 of empty input.
    if ((buffer == nullptr && length != 0) || digest == nullptr || !libraryReady()) return -1;
    Md5 md5;
    return md5.update(buffer, length) && md5.finish(digest) ? 0 : -1;
}

// Hashes from the stream's current position to its end without rewinding. chunkSize sets only the
// size of the reads and does not change the digest.
int hashMd5(int chunkSize, std::FILE* file, unsigned char* digest) {
    if (chunkSize <= 0 || chunkSize > kDovMd5MaxChunk || file == nullptr || digest == nullptr ||
        !libraryReady()) {
        return -1;
    }
    Md5 md5;
    if (!md5.good()) return -1;
    std::array<unsigned char, kDovMd5MaxChunk> piece{};
    const auto wanted = static_cast<std::size_t>(chunkSize);
    for (;;) {
        const std::size_t got = std::fread(piece.data(), 1, wanted, file);
        if (got > 0 && !md5.update(piece.data(), got)) return -1;
        // fread returns less than asked only at the end or on an error. The last partial piece has
        // been hashed by then, and ferror decides whether the digest counts.
        if (got < wanted) break;
    }
    if (std::ferror(file) != 0) return -1;
    return md5.finish(digest) ? 0 : -1;
}

int hashMd5LL(int chunkSize, int descriptor, unsigned char* digest) {
    if (chunkSize <= 0 || chunkSize > kDovMd5MaxChunk || descriptor < 0 || digest == nullptr ||
        !libraryReady()) {
        return -1;
    }
    Md5 md5;
    if (!md5.good()) return -1;
    std::array<unsigned char, kDovMd5MaxChunk> piece{};
    for (;;) {
        const ssize_t got = ::read(descriptor, piece.data(), static_cast<std::size_t>(chunkSize));
        // A signal that interrupts read before any data arrived is no failure, so the same read is
        // tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        // A short read of a pipe or socket is not its end: only 0 is.
        if (got == 0) break;
        if (!md5.update(piece.data(), static_cast<std::size_t>(got))) return -1;
    }
    return md5.finish(digest) ? 0 : -1;
}

int encodeBase64(const unsigned char* data, std::size_t length, std::size_t outSize, char* out,
                 std::size_t* outLength) {
    const std::size_t encoded = 4 * ((length + 2) / 3);
    // Set before the size check, so a caller that gets 2 for too small a buffer learns the length
    // needed. The terminating zero is not counted: 4 bytes give 4 * (6 / 3) = 8.
    if (outLength != nullptr) *outLength = encoded;
    if (outSize < encoded) return 2;
    if (out == nullptr || (data == nullptr && length != 0)) return 2;
    std::size_t o = 0;
    for (std::size_t i = 0; i < length; i += 3) {
        const std::size_t left = length - i;
        const unsigned b0 = data[i];
        const unsigned b1 = left > 1 ? data[i + 1] : 0u;
        const unsigned b2 = left > 2 ? data[i + 2] : 0u;
        // Three bytes become four 6-bit values, with missing bytes taken as 0 and shown as '='.
        // The single byte 0x4D gives 19 and 16, which is "TQ==".
        out[o++] = base_64[b0 >> 2];
        out[o++] = base_64[((b0 & 0x03u) << 4) | (b1 >> 4)];
        out[o++] = left > 1 ? base_64[((b1 & 0x0Fu) << 2) | (b2 >> 6)] : '=';
        out[o++] = left > 2 ? base_64[b2 & 0x3Fu] : '=';
    }
    // The zero is added only if there is room, so a buffer of exactly the encoded size holds no C
    // string.
    if (outSize > encoded) out[encoded] = '\0';
    return 0;
}

// out needs three bytes for each four characters plus one for the closing zero. Returns 0 on
// success and 1 on bad input, in which case out may already hold earlier groups and outLength is
// not set.
int decodeBase64(const char* text, std::size_t length, unsigned char* out, std::size_t* outLength) {
    if (text == nullptr || out == nullptr) return 1;
    // A leading "+ " is taken as a prefix and skipped, not decoded.
    if (length >= 2 && text[0] == '+' && text[1] == ' ') {
        text += 2;
        length -= 2;
    }
    if (length == 0 || text[0] == '\0') return 1;
    std::size_t o = 0;
    for (std::size_t g = 0; g < length / 4; ++g) {
        std::array<unsigned, 4> v{};
        std::array<bool, 4> pad{};
        // Checked one character at a time, so a text shorter than length
        // stops at its terminating zero.
        for (std::size_t k = 0; k < 4; ++k) {
            const auto c = static_cast<unsigned char>(text[4 * g + k]);
            // '=' counts as padding only in the last two places of a group. In the first two it
            // reaches the table, where it is 255, and the text is refused.
            if (c == '=' && k >= 2) {
                pad[k] = true;
                continue;
            }
            if (index_64[c] == 255) return 1;
            v[k] = index_64[c];
        }
        // The padding sets how many bytes the group yields. "TWE=" has the values 19, 22 and 4 and
        // one pad, so two bytes come out, 77 and 97, which are "Ma".
        const int bytes = pad[2] ? 1 : (pad[3] ? 2 : 3);
        out[o++] = static_cast<unsigned char>((v[0] << 2) | (v[1] >> 4));
        if (bytes > 1) out[o++] = static_cast<unsigned char>(((v[1] & 0x0Fu) << 4) | (v[2] >> 2));
        if (bytes > 2) out[o++] = static_cast<unsigned char>(((v[2] & 0x03u) << 6) | v[3]);
    }
    out[o] = '\0';
    if (outLength != nullptr) *outLength = o;
    return 0;
}
