// libqor7cms.so: the toolkit's C++ classes over the standard library and
// OpenSSL: texts, buffers that wipe what they held, the exception base, the
// T.61 switch, RFC 2253 texts of X.500 names and SHA-1.
#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qorvex/der.h"
#include "qorvex/qorvex.h"

namespace {

// Shared by the whole process and atomic because it may be set while another thread renders a
// name. appendValue reads it anew for each T.61 value.
std::atomic<bool> gT61asLatin1{false};

// OPENSSL_cleanse is used because a plain memset on memory about to be freed may be optimized
// away.
void wipe(std::vector<unsigned char>& bytes) noexcept {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

// For the buffers OpenSSL allocates for its caller, as ASN1_STRING_to_UTF8 and the i2d functions
// do; they must go back through OPENSSL_free, not delete.
struct OsslFree {
    void operator()(void* p) const { OPENSSL_free(p); }
};
struct NameFree {
    void operator()(X509_NAME* n) const { X509_NAME_free(n); }
};

void appendEscaped(std::string& out, const std::string& value) {
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        const bool special = c == ',' || c == '+' || c == '"' || c == '\\' || c == '<' ||
                             c == '>' || c == ';' || c == '=';
        // Unescaped, a leading "#" would announce a hexadecimal value, and blanks at either end
        // would be dropped when the text is parsed.
        const bool edge = (i == 0 && (c == ' ' || c == '#')) || (i + 1 == value.size() && c == ' ');
        // A zero byte would end the text where it is read as a C string.
        if (c == '\0') {
            // Written as a pair of hexadecimal digits, which escaped() turns back into the zero
            // byte.
            out += "\\00";
            continue;
        }
        if (special || edge) out += '\\';
        out += c;
    }
}

// Two digits a byte, high half first: 0x0A becomes "0A".
void appendHex(std::string& out, const unsigned char* p, std::size_t n) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < n; ++i) {
        out += kDigits[p[i] >> 4];
        out += kDigits[p[i] & 0xF];
    }
}

bool plainAscii(const ASN1_STRING* s) {
    const unsigned char* p = ASN1_STRING_get0_data(s);
    for (int i = 0; i < ASN1_STRING_length(s); ++i)
        if (p[i] >= 0x80) return false;
    return true;
}

// One attribute value: as text when it decodes, else "#" and the hexadecimal
// of its DER encoding (RFC 2253's form for a value that is not a string).
// A T.61 value is decoded only when plain ASCII or read as Latin-1.
bool appendValue(std::string& out, const ASN1_STRING* value) {
    const int type = ASN1_STRING_type(value);
    // T.61 bytes above 0x7F have no agreed reading, and OpenSSL would take them as Latin-1. Unless
    // the switch allows that, such a value goes to the hexadecimal form, which loses nothing.
    const bool t61Raw = type == V_ASN1_T61STRING && !gT61asLatin1.load() && !plainAscii(value);
    if (!t61Raw) {
        unsigned char* utf8 = nullptr;
        const int n = ASN1_STRING_to_UTF8(&utf8, value);
        // A length of 0 is an empty value and a valid result; failure is negative.
        if (n >= 0) {
            const std::unique_ptr<unsigned char, OsslFree> owned(utf8);
            appendEscaped(out, std::string(reinterpret_cast<const char*>(utf8),
                                           static_cast<std::size_t>(n)));
            return true;
        }
    }
    // The wrapper borrows the string, which still belongs to the name, so it must not be freed
    // here. The cast is needed because the field is not const; encoding reads the string without
    // changing it.
    ASN1_TYPE wrapped{};
    wrapped.type = type;
    wrapped.value.asn1_string = const_cast<ASN1_STRING*>(value);
    unsigned char* der = nullptr;
    // With der null, OpenSSL allocates the buffer and the caller owns it.
    const int len = i2d_ASN1_TYPE(&wrapped, &der);
    if (len <= 0) return false;
    const std::unique_ptr<unsigned char, OsslFree> owned(der);
    out += '#';
    appendHex(out, der, static_cast<std::size_t>(len));
    return true;
}

// The attribute type: its short name when OpenSSL knows one, else dotted.
bool appendType(std::string& out, const ASN1_OBJECT* object) {
    if (const int nid = OBJ_obj2nid(object); nid != NID_undef) {
        if (const char* sn = OBJ_nid2sn(nid); sn != nullptr) {
            out += sn;
            return true;
        }
    }
    // As long as the identifier is: a fixed buffer would cut it short.
    const int length = OBJ_obj2txt(nullptr, 0, object, 1);
    if (length <= 0) return false;
    // The length reported by the first call leaves out the terminating zero, but the buffer must
    // hold it; the resize below drops it again.
    std::string dotted(static_cast<std::size_t>(length) + 1, '\0');
    if (OBJ_obj2txt(dotted.data(), length + 1, object, 1) != length) return false;
    dotted.resize(static_cast<std::size_t>(length));
    out += dotted;
    return true;
}

// d2i_X509_NAME moves p behind what it read. If bytes remain after the name, the input is refused,
// so accepted input is exactly one name. The caller owns the result; null means failure.
X509_NAME* parseName(const std::vector<unsigned char>& der) {
    const unsigned char* p = der.data();
    X509_NAME* name = d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size()));
    if (name != nullptr && p != der.data() + der.size()) {
        X509_NAME_free(name);
        return nullptr;
    }
    return name;
}

}  // namespace

// ---- QorString ----
QorString::QorString(const char* text) : text_(text != nullptr ? text : "") {}
QorString::QorString(std::string_view text) : text_(text) {}
QorString::QorString(const std::string& text) : text_(text) {}
QorString& QorString::operator+=(std::string_view more) {
    text_ += more;
    return *this;
}

// ---- QorBuffer ----
QorBuffer::QorBuffer() : bytes_(1, 0) {}
// bytes_ holds the content and one zero byte after it, so "abc" takes four bytes and an empty
// buffer one. Delegating to the default constructor first means the destructor runs even if assign
// throws.
QorBuffer::QorBuffer(const void* data, std::size_t length) : QorBuffer() {
    assign(data, length);
}
QorBuffer::QorBuffer(std::string_view text) : QorBuffer(text.data(), text.size()) {}
// The flag is copied along with the bytes, so the copy is wiped like its source.
QorBuffer::QorBuffer(const QorBuffer& other) : QorBuffer() {
    sensitive_ = other.sensitive_;
    assign(other.data(), other.length());
}
// Takes over the block itself, so a move makes no second copy of sensitive bytes.
QorBuffer::QorBuffer(QorBuffer&& other) noexcept
    : bytes_(std::exchange(other.bytes_, {})), sensitive_(other.sensitive_) {
    // The moved-from buffer stays usable (and empty): it keeps no byte of ours.
    try {
        // The allocation may throw, and an exception leaving a noexcept function would end the
        // process. In that case the other buffer is left with no block at all.
        other.bytes_.assign(1, 0);
    } catch (...) {
    }
}
QorBuffer& QorBuffer::operator=(const QorBuffer& other) {
    if (this != &other) {
        // Once sensitive, a buffer stays so, whatever is assigned later. Setting the flag before
        // assign means the old content is also wiped when only the new content is sensitive.
        sensitive_ = sensitive_ || other.sensitive_;
        assign(other.data(), other.length());
    }
    return *this;
}
QorBuffer& QorBuffer::operator=(QorBuffer&& other) noexcept {
    if (this != &other) {
        // The old block must be wiped before it is replaced, as the vector's own assignment would
        // free it unwiped. Here the buffer's earlier flag decides.
        release();
        bytes_ = std::exchange(other.bytes_, {});
        sensitive_ = sensitive_ || other.sensitive_;
        try {
            other.bytes_.assign(1, 0);
        } catch (...) {
        }
    }
    return *this;
}
QorBuffer::~QorBuffer() {
    release();
}

// A new block every time, so that no reallocation leaves an unwiped copy.
void QorBuffer::assign(const void* data, std::size_t length) {
    // The extra byte provides the closing zero. The new block is complete before the old one is
    // released, so data may point into this very buffer, and a failed allocation leaves the old
    // content in place.
    std::vector<unsigned char> next(length + 1, 0);
    // clear() passes a null pointer with length 0, which memcpy must not be given.
    if (length != 0) std::memcpy(next.data(), data, length);
    release();
    bytes_ = std::move(next);
}

// Leaves the single zero byte and keeps the sensitive flag.
void QorBuffer::clear() {
    assign(nullptr, 0);
}

// Afterwards bytes_ lacks even the closing zero, so a caller must install a new block at once, as
// assign and the move assignment do, or be the destructor.
void QorBuffer::release() noexcept {
    if (sensitive_) wipe(bytes_);
    bytes_.clear();
}

// ---- QorTrace ----
void QorTrace::write(int32_t level, const char* text) const {
    // The text goes in as an argument, not as the format, so a percent sign in it is printed as it
    // stands.
    qor_trace(component_, level, "%s", text != nullptr ? text : "");
}

// ---- QorException ----
QorException::QorException(const char* file, int line, int32_t error, const QorString& message)
    : file_(file != nullptr ? file : ""), line_(line), error_(error), message_(message) {}
QorException::QorException(const char* file, int line, int32_t error, const QorString& message,
                           int32_t extra)
    : QorException(file, line, error, message) {
    extra_ = extra;
}
QorException::~QorException() = default;

// Compares the characters, not the pointers; null matches nothing.
bool QorException::isKindOf(const char* name) const {
    return name != nullptr && std::string_view(name) == getClassName();
}
const char* QorException::getInstanceName() const {
    return getClassName();
}
std::ostream& QorException::dump(std::ostream& out) const {
    // Gives "QorException: error 5 at a.cpp:12: text"; with an empty message the last colon and
    // text are left out.
    return out << getInstanceName() << ": error " << error_ << " at " << file_ << ":" << line_
               << (message_.empty() ? "" : ": ") << message_.str() << "\n";
}
// The trace line carries the error and its place but not the message, which dump does write.
void QorException::trace(int32_t level, QorTrace& trace) const {
    trace.write(level, ("exception " + std::to_string(error_) + " at " + file_ + ":" +
                        std::to_string(line_))
                           .c_str());
}
const char* QorException::getClassName() {
    return "QorException";
}

// ---- QorCMSGlobal, QorUtility ----
void QorCMSGlobal::setT61asLatin1(bool on) {
    gT61asLatin1.store(on);
}
bool QorCMSGlobal::isT61asLatin1() {
    return gT61asLatin1.load();
}

QorString QorUtility::numToString(int64_t number) {
    return QorString(std::to_string(number));
}

// The result is cleared first, so after a failure the caller finds an empty buffer and not the
// previous content. "TWE=" decodes to three bytes, of which one is padding, leaving the two bytes
// "Ma".
bool QorUtility::decodeBase64(const unsigned char* text, std::size_t length, QorBuffer& out) {
    out.clear();
    // Only the alphabet and the padding are passed on: MIME bodies may hold
    // line breaks and blanks anywhere.
    std::string clean;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = text[i];
        if (std::isalnum(c) != 0 || c == '+' || c == '/' || c == '=') clean += static_cast<char>(c);
    }
    // Base64 comes in groups of four characters. The upper limit is checked here because the
    // length is narrowed to int for the decoder.
    if (clean.empty() || clean.size() % 4 != 0 || clean.size() > INT_MAX) return false;
    std::vector<unsigned char> bytes(clean.size() / 4 * 3);
    const int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(clean.data()),
                                  static_cast<int>(clean.size()));
    if (n < 0) return false;
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t size = static_cast<std::size_t>(n);
    // Takes one byte off for each "=" at the end.
    for (std::size_t i = clean.size(); i > 0 && clean[i - 1] == '=' && size > 0; --i) --size;
    // Padding may stand in the last two places only: in "A=BC" it is found at 1, below 4 - 2, and
    // refused. Without padding find gives npos, the largest value, and the test passes. The size
    // is at least 4 here, so the subtraction cannot wrap.
    if (clean.find('=') < clean.size() - 2) return false;
    out.assign(bytes.data(), size);
    return true;
}

// ---- X.500 names ----
QorASNX500Name::QorASNX500Name(const unsigned char* der, std::size_t length)
    : der_(der, der + length) {
    // The parse serves as a check and its result is dropped; der_ keeps the bytes as they were
    // given. The length is tested first because parseName narrows it to long.
    const std::unique_ptr<X509_NAME, NameFree> name(length <= LONG_MAX ? parseName(der_)
                                                                        : nullptr);
    if (!name) throw QorException(__FILE__, __LINE__, QORKM_ERR_ASN, "not a DER X.500 name");
}

// ---- X.509 certificates ----
namespace {

// Encodes the name and copies the bytes into an object of its own, so the result does not depend
// on the certificate or request it came from. Even a name without entries encodes to two bytes, 30
// 00, so 0 is a failure as well.
QorASNX500Name nameOf(const X509_NAME* name) {
    unsigned char* der = nullptr;
    const int n = i2d_X509_NAME(name, &der);
    if (n <= 0) throw QorException(__FILE__, __LINE__, QORKM_ERR_ASN, "certificate name");
    const std::unique_ptr<unsigned char, OsslFree> owned(der);
    return QorASNX500Name(der, static_cast<std::size_t>(n));
}

}  // namespace

void QorASNx509Certificate::decode(const unsigned char* der, std::size_t length) {
    const auto cert = qorvex::der::certificate(der, length);
    if (!cert)
        throw QorException(__FILE__, __LINE__, QORKM_ERR_ASN, "not a DER certificate");
    // The returned pointer belongs to the certificate and must not be freed; nameOf copies what it
    // refers to while cert is still alive.
    subject_ = nameOf(X509_get_subject_name(cert.get()));
    issuer_ = nameOf(X509_get_issuer_name(cert.get()));
}

QorString QorASNUtility::getRFC2253String(const QorASNX500Name& name) {
    // A name object without any encoding gives an empty text, not an error.
    if (name.der().empty()) return QorString();
    const std::unique_ptr<X509_NAME, NameFree> parsed(parseName(name.der()));
    if (!parsed) throw QorException(__FILE__, __LINE__, QORKM_ERR_ASN, "not a DER X.500 name");
    // RFC 2253 lists the RDNs last first; the values of one RDN, in their
    // encoded order, joined by "+".
    std::string out;
    // OpenSSL keeps the entries in one flat list and marks those of the same RDN with the same set
    // number. For C, O, CN and UID with sets 0, 1, 2, 2 the first round covers entries 2 and 3,
    // the next entry 1, then entry 0: "CN=..+UID=..,O=..,C=..".
    const int count = X509_NAME_entry_count(parsed.get());
    int end = count;
    while (end > 0) {
        int begin = end - 1;
        const int set = X509_NAME_ENTRY_set(X509_NAME_get_entry(parsed.get(), begin));
        while (begin > 0 && X509_NAME_ENTRY_set(X509_NAME_get_entry(parsed.get(), begin - 1)) == set)
            --begin;
        // Every RDN but the first one written, where end still equals count, gets a comma in
        // front.
        if (end != count) out += ",";
        for (int i = begin; i < end; ++i) {
            const X509_NAME_ENTRY* entry = X509_NAME_get_entry(parsed.get(), i);
            if (i != begin) out += "+";
            // A type that cannot be rendered becomes "?", while a value that cannot be rendered
            // ends the whole call.
            if (!appendType(out, X509_NAME_ENTRY_get_object(entry))) out += "?";
            out += '=';
            if (!appendValue(out, X509_NAME_ENTRY_get_data(entry)))
                throw QorException(__FILE__, __LINE__, QORKM_ERR_ASN, "name value");
        }
        end = begin;
    }
    return QorString(out);
}

// ---- PKCS#10 requests ----
void QorASNPKCS10CertRequest::decode(const unsigned char* der, std::size_t length) {
    const auto req = qorvex::der::request(der, length);
    if (!req)
        throw QorException(__FILE__, __LINE__, QORKM_ERR_ASN, "not a DER certification request");
    subject_ = nameOf(X509_REQ_get_subject_name(req.get()));
    // The number as encoded, which is 0 for a version 1 request.
    version_ = static_cast<int32_t>(X509_REQ_get_version(req.get()));
}

// ---- RFC 2253 texts ----
namespace {

// The exception carries the file and line of this function for every caller, so the text is what
// tells the cases apart.
[[noreturn]] void badName(const char* what) {
    throw QorException(__FILE__, __LINE__, QORKM_ERR_ASN, what);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One attribute type with its value. The der flag decides how addAttribute reads the value: as
// UTF-8 text, or as a complete DER element with its own tag.
struct Ava {
    std::string type;
    std::string value;  // the text, or the DER of a "#" value
    bool der = false;
};

// Reads RFC 2253 text one attribute at a time; each knows whether it ends
// its RDN.
class NameParser {
 public:
    // Holds a view, not a copy: the text must outlive the parser.
    explicit NameParser(std::string_view text) : text_(text) {}

    // The RDNs in text order (the first is the last one encoded).
    std::vector<std::vector<Ava>> parse() {
        // The text "CN=a+UID=b, O=c" gives two RDNs, the first with two attributes and the second
        // with one. A "+" stays in the current RDN; "," and the older ";" start another.
        std::vector<std::vector<Ava>> rdns;
        skipBlanks();
        // Blank text is a valid name without RDNs.
        if (pos_ == text_.size()) return rdns;
        rdns.emplace_back();
        for (;;) {
            rdns.back().push_back(attribute());
            skipBlanks();
            if (pos_ == text_.size()) break;
            const char c = text_[pos_++];
            if (c == ',' || c == ';')
                rdns.emplace_back();
            else if (c != '+')
                badName("separator expected");
            // The loop goes back to attribute(), which insists on a type, so a separator at the
            // very end, as in "CN=a,", is refused.
            skipBlanks();
        }
        return rdns;
    }

 private:
    void skipBlanks() {
        while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
    }

    Ava attribute() {
        Ava ava;
        // The type ends at a blank or "=", so "CN = a" is accepted; in "C N=a" the character after
        // the blank is not "=" and the name is refused.
        while (pos_ < text_.size() && text_[pos_] != '=' && text_[pos_] != ' ')
            ava.type += text_[pos_++];
        skipBlanks();
        if (ava.type.empty() || pos_ == text_.size() || text_[pos_] != '=')
            badName("attribute type");
        ++pos_;
        skipBlanks();
        // The first character picks the form. A value that merely begins with an escaped "#"
        // starts with a backslash and so is read as plain text. "CN=" is allowed and gives an
        // empty value.
        if (pos_ < text_.size() && text_[pos_] == '#') {
            ++pos_;
            hexValue(ava.value);
            ava.der = true;
        } else if (pos_ < text_.size() && text_[pos_] == '"') {
            ++pos_;
            quotedValue(ava.value);
        } else {
            plainValue(ava.value);
        }
        return ava;
    }

    // Starts behind the "#" and reads whole pairs: "#0C0141" gives the bytes 0C 01 41, the DER of
    // the UTF8String "A".
    void hexValue(std::string& out) {
        while (pos_ + 1 < text_.size() && hexDigit(text_[pos_]) >= 0 &&
               hexDigit(text_[pos_ + 1]) >= 0) {
            out += static_cast<char>(hexDigit(text_[pos_]) * 16 + hexDigit(text_[pos_ + 1]));
            pos_ += 2;
        }
        // Catches "#" without digits and a single digit left over; any other character is left for
        // parse() to judge as a separator.
        if (out.empty() || (pos_ < text_.size() && hexDigit(text_[pos_]) >= 0))
            badName("hexadecimal value");
    }

    // "\" and a special character, or "\" and two hexadecimal digits (a byte).
    char escaped() {
        if (pos_ >= text_.size()) badName("escape at the end");
        const char c = text_[pos_];
        // Starts behind the backslash. Pairs can be tried first because none of the special
        // characters is a hexadecimal digit. "\2C" gives 2 * 16 + 12 = 44, a comma; as pos_ has
        // already moved on by two, the second digit is at pos_ - 1.
        if (pos_ + 1 < text_.size() && hexDigit(c) >= 0 && hexDigit(text_[pos_ + 1]) >= 0) {
            pos_ += 2;
            return static_cast<char>(hexDigit(c) * 16 + hexDigit(text_[pos_ - 1]));
        }
        if (std::string_view(",=+<>#;\\\" ").find(c) == std::string_view::npos)
            badName("escaped character");
        ++pos_;
        return c;
    }

    // Starts behind the opening quote. Separators and blanks are ordinary characters here, and
    // blanks at the end are kept.
    void quotedValue(std::string& out) {
        for (;;) {
            if (pos_ >= text_.size()) badName("unterminated quote");
            const char c = text_[pos_++];
            if (c == '"') return;
            out += c == '\\' ? escaped() : c;
        }
    }

    void plainValue(std::string& out) {
        // Blanks before a separator are not part of the value; escaped ones are.
        std::size_t kept = 0;
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            // The separator is left unread for parse(), which decides between a new attribute and
            // a new RDN.
            if (c == ',' || c == ';' || c == '+') break;
            if (c == '"' || c == '<' || c == '>') badName("unescaped special character");
            ++pos_;
            if (c == '\\') {
                out += escaped();
                kept = out.size();
            } else {
                out += c;
                if (c != ' ') kept = out.size();
            }
        }
        out.resize(kept);
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// RFC 2253's keywords in any case, E for the e-mail address, any other
// short or long name as written (those the toolkit renders), or dotted.
ASN1_OBJECT* typeObject(const std::string& type) {
    // Reading type[0] relies on attribute() having refused empty types.
    const bool dotted = std::isdigit(static_cast<unsigned char>(type[0])) != 0;
    // Two or more arcs of digits without leading zeros, one dot between
    // them, as RFC 2253 writes an identifier (the library's reader is laxer).
    if (dotted) {
        std::size_t arcs = 0;
        for (std::size_t start = 0; start <= type.size(); ++arcs) {
            const std::size_t end = std::min(type.find('.', start), type.size());
            const std::string_view arc(type.data() + start, end - start);
            if (arc.empty() || arc.find_first_not_of("0123456789") != std::string_view::npos ||
                (arc.size() > 1 && arc[0] == '0'))
                badName("attribute type");
            start = end + 1;
        }
        if (arcs < 2) badName("attribute type");
        // X.660: the first arc is 0 to 2, and below 2 the second is below 40.
        const std::size_t dot = type.find('.');
        const unsigned long first = std::strtoul(type.c_str(), nullptr, 10);
        const unsigned long second = std::strtoul(type.c_str() + dot + 1, nullptr, 10);
        // A dot beyond position 1 means a first arc of several digits, which is above 2 in any
        // case. A second arc too large for strtoul comes back as the greatest value and so still
        // counts as 40 or more. "1.40" is refused, "2.40" passes.
        if (dot > 1 || first > 2 || (first < 2 && second >= 40)) badName("attribute type");
    }
    std::string name = type;
    // The upper-case copy serves the keyword comparison alone: "cn" becomes "CN" and "e" becomes
    // "emailAddress". A name outside the table goes to OpenSSL as written, where case matters.
    if (!dotted) {
        std::string upper;
        for (const char c : type)
            upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        static constexpr struct {
            const char* keyword;
            const char* name;
        } kKeywords[] = {{"CN", "CN"},         {"L", "L"},   {"ST", "ST"},
                         {"O", "O"},           {"OU", "OU"}, {"C", "C"},
                         {"STREET", "street"}, {"DC", "DC"}, {"UID", "UID"},
                         {"E", "emailAddress"}};
        for (const auto& k : kKeywords)
            if (upper == k.keyword) name = k.name;
    }
    // With 1 as second argument OpenSSL takes the text as a dotted identifier only, with 0 it
    // looks up names too. The caller owns the result.
    ASN1_OBJECT* object = OBJ_txt2obj(name.c_str(), dotted ? 1 : 0);
    if (object == nullptr) badName("attribute type");
    return object;
}

// Fits both kinds of result OBJ_txt2obj can give: ASN1_OBJECT_free does nothing for an object from
// OpenSSL's static table and frees an allocated one.
struct ObjectFree {
    void operator()(ASN1_OBJECT* o) const { ASN1_OBJECT_free(o); }
};
struct TypeFree {
    void operator()(ASN1_TYPE* t) const { ASN1_TYPE_free(t); }
};

// X.680's alphabets of the ASCII string types and the code-unit sizes of
// the wide ones; other types take any bytes.
bool validContents(int type, const unsigned char* p, int n) {
    // The marks PrintableString allows besides letters and digits. "@" and "*" are not among them,
    // so a PrintableString holding an e-mail address is refused.
    constexpr std::string_view kPrintableMarks = " '()+,-./:=?";
    for (int i = 0; i < n; ++i) {
        const unsigned char c = p[i];
        if (type == V_ASN1_IA5STRING && c > 0x7F) return false;
        if (type == V_ASN1_VISIBLESTRING && (c < 0x20 || c > 0x7E)) return false;
        if (type == V_ASN1_PRINTABLESTRING && std::isalnum(c) == 0 &&
            kPrintableMarks.find(static_cast<char>(c)) == std::string_view::npos)
            return false;
    }
    // BMPString uses two bytes a character and UniversalString four, so three bytes fit neither.
    if (type == V_ASN1_BMPSTRING) return n % 2 == 0;
    if (type == V_ASN1_UNIVERSALSTRING) return n % 4 == 0;
    return true;
}

// Appends one attribute to the name, so the calls must come in encoded order. A failure raises an
// exception, and the smart pointers free what was allocated up to then.
void addAttribute(X509_NAME* name, const Ava& ava, bool newRdn) {
    const std::unique_ptr<ASN1_OBJECT, ObjectFree> object(typeObject(ava.type));
    // For X509_NAME_add_entry_by_OBJ, 0 opens a new RDN and -1 joins the entry to the one before
    // it. The location -1 in the calls below means the end of the name.
    const int set = newRdn ? 0 : -1;
    if (!ava.der) {
        if (ava.value.size() > INT_MAX) badName("attribute value");
        const auto* bytes = reinterpret_cast<const unsigned char*>(ava.value.data());
        const int length = static_cast<int>(ava.value.size());
        // The attribute's own string type when it can hold the text, else
        // UTF8String: what the toolkit renders of any name parses back.
        if (X509_NAME_add_entry_by_OBJ(name, object.get(), MBSTRING_UTF8, bytes, length, -1,
                                       set) != 1 &&
            X509_NAME_add_entry_by_OBJ(name, object.get(), V_ASN1_UTF8STRING, bytes, length, -1,
                                       set) != 1)
            badName("attribute value");
        return;
    }
    // d2i_ASN1_TYPE moves p behind the element it read, and the test that follows uses this to
    // refuse trailing bytes.
    const auto* p = reinterpret_cast<const unsigned char*>(ava.value.data());
    const std::unique_ptr<ASN1_TYPE, TypeFree> value(
        d2i_ASN1_TYPE(nullptr, &p, static_cast<long>(ava.value.size())));
    // Only one whole DER string can be a name's value here.
    if (!value || p != reinterpret_cast<const unsigned char*>(ava.value.data()) + ava.value.size())
        badName("hexadecimal value");
    // The type must be checked before the string is read: ASN1_TYPE holds a union, and for a
    // boolean or an object identifier asn1_string is not the member in use.
    const int type = value->type;
    if (type != V_ASN1_UTF8STRING && type != V_ASN1_PRINTABLESTRING &&
        type != V_ASN1_IA5STRING && type != V_ASN1_T61STRING && type != V_ASN1_BMPSTRING &&
        type != V_ASN1_UNIVERSALSTRING && type != V_ASN1_VISIBLESTRING)
        badName("hexadecimal value");
    const ASN1_STRING* str = value->value.asn1_string;
    if (!validContents(type, ASN1_STRING_get0_data(str), ASN1_STRING_length(str)))
        badName("hexadecimal value");
    // The type is passed on as it was decoded, so the entry keeps the string type the hexadecimal
    // text spelled out.
    if (X509_NAME_add_entry_by_OBJ(name, object.get(), type, ASN1_STRING_get0_data(str),
                                   ASN1_STRING_length(str), -1, set) != 1)
        badName("attribute value");
}

}  // namespace

// Parses the whole text, builds the name from back to front and assigns out last, so a text that
// is refused leaves out unchanged.
void QorASNUtility::setRFC2253Name(QorASNX500Name& out, const char* text) {
    if (text == nullptr) badName("no text");
    const std::vector<std::vector<Ava>> rdns = NameParser(text).parse();
    const std::unique_ptr<X509_NAME, NameFree> name(X509_NAME_new());
    if (!name) badName("out of memory");
    // The text names the last RDN first.
    for (auto rdn = rdns.rbegin(); rdn != rdns.rend(); ++rdn)
        for (std::size_t i = 0; i < rdn->size(); ++i) addAttribute(name.get(), (*rdn)[i], i == 0);
    // Without RDNs the result is a default-constructed name, not the two-byte encoding 30 00 that
    // nameOf would store.
    if (rdns.empty()) {
        out = QorASNX500Name();
        return;
    }
    out = nameOf(name.get());
}

// ---- SHA-1 ----
QorBuffer QorKRYUtility::digestData_SHA1(const QorBuffer& data,
                                         const QorKRYCompositeAlgorithmFactory& factory) {
    // The factory is asked whether it is attached and nothing else; the digest itself is computed
    // by OpenSSL.
    if (!factory.isAttached())
        throw QorException(__FILE__, __LINE__, QORKM_ERR_CRYPTO, "no implementation attached");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The local array has room for the longest digest OpenSSL knows; SHA-1 fills 20 bytes of it,
    // and any other length is treated as a failure.
    if (EVP_Digest(data.data(), data.length(), digest, &length, EVP_sha1(), nullptr) != 1 ||
        length != 20)
        throw QorException(__FILE__, __LINE__, QORKM_ERR_CRYPTO, "SHA-1");
    return QorBuffer(digest, length);
}
