// DER of the certificate extensions the toolkit builds: BasicConstraints and
// SubjectAltName inside an Extensions sequence (X.690 DER, RFC 5280).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qorvex/qorvex.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Tag, definite length (short or long form), contents.
Bytes tlv(unsigned char tag, const Bytes& content) {
    Bytes out{tag};
    const std::size_t n = content.size();
    // DER demands the shortest length form, so the long form starts only at 128 bytes of content.
    if (n < 0x80) {
        out.push_back(static_cast<unsigned char>(n));
    } else {
        Bytes length;
        // Prepending each low byte leaves the length big-endian with no leading zero: 300 becomes
        // 01 2C, and the whole field 82 01 2C.
        for (std::size_t v = n; v != 0; v >>= 8) length.insert(length.begin(), v & 0xff);
        out.push_back(static_cast<unsigned char>(0x80 | length.size()));
        out.insert(out.end(), length.begin(), length.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// Reports code 2 with this helper's own file and line, so the text alone tells callers' failures
// apart.
void fail(const char* what) {
    throw QorException(__FILE__, __LINE__, QORKM_ERR_ASN, what);
}

// Base-128 arcs; the first two share one.
Bytes encodeOid(const char* dotted) {
    std::vector<unsigned long> arcs;
    std::string text = dotted != nullptr ? dotted : "";
    std::size_t start = 0;
    // The bound includes the end of the text so that an empty text or a trailing dot yields an
    // empty piece, which is refused.
    while (start <= text.size()) {
        const std::size_t end = text.find('.', start);
        const std::string piece = text.substr(start, end == std::string::npos ? end : end - start);
        // Nine digits at most keep strtoul from overflowing even a 32-bit unsigned long;
        // components above 999999999 are therefore refused.
        if (piece.empty() || piece.size() > 9 ||
            piece.find_first_not_of("0123456789") != std::string::npos)
            fail("object identifier");
        arcs.push_back(std::strtoul(piece.c_str(), nullptr, 10));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // Under roots 0 and 1 the second component stays below 40, which keeps the combined first arc
    // unambiguous.
    if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] > 39)) fail("object identifier");
    Bytes out;
    for (std::size_t i = 1; i < arcs.size(); ++i) {
        unsigned long v = i == 1 ? arcs[0] * 40 + arcs[1] : arcs[i];
        // The lowest seven bits end the arc with the top bit clear; the higher groups go in front
        // with it set, so 840 becomes 86 48.
        Bytes arc{static_cast<unsigned char>(v & 0x7f)};
        for (v >>= 7; v != 0; v >>= 7) arc.insert(arc.begin(), static_cast<unsigned char>(0x80 | (v & 0x7f)));
        out.insert(out.end(), arc.begin(), arc.end());
    }
    return tlv(0x06, out);
}

}  // namespace

const char QorASNOID::VALUE_BasicConstraints[] = "2.5.29.19";
const char QorASNOID::VALUE_SubjectAlternativeName[] = "2.5.29.17";

// Works on a local copy and stores choice and value only after every check, so a throw leaves the
// earlier name intact.
void QorASNGeneralName::set(int choice, const unsigned char* value, std::size_t length) {
    Bytes bytes(value, value + length);
    switch (choice) {
        case 1:
        case 2:
        case 5:
            for (const unsigned char c : bytes)
                if (c > 0x7f) fail("not an IA5String");
            break;
        case 3:
            // Refuses bytes that are not one DER name.
            (void)QorASNX500Name(value, length);
            break;
        case 6:
            if (length != 4 && length != 16) fail("iPAddress");
            break;
        case 7: {
            // 32-bit components, first two sharing one arc as DER has them.
            if (length % 4 != 0 || length < 8) fail("registeredID");
            std::string dotted;
            for (std::size_t i = 0; i < length; i += 4) {
                uint32_t arc = 0;
                // Copying avoids any alignment demand on the caller's byte pointer and reads the
                // component in host order.
                std::memcpy(&arc, value + i, 4);
                if (i != 0) dotted += '.';
                dotted += std::to_string(arc);
            }
            const Bytes oid = encodeOid(dotted.c_str());
            bytes.assign(oid.begin() + 2, oid.end());
            break;
        }
        default:
            throw QorException(__FILE__, __LINE__, QORASN_ERR_UNSUPPORTED_CHOICE,
                               "GeneralName alternative");
    }
    choice_ = choice;
    value_ = std::move(bytes);
}

std::vector<unsigned char> QorASNGeneralName::encode() const {
    // Zero is the initial state, and set() never stores it.
    if (choice_ == 0) fail("GeneralName not set");
    // The choice index is the toolkit's, not the context tag: directoryName
    // is [4] (EXPLICIT, a Name being a CHOICE), URI [6], iPAddress [7],
    // registeredID [8]; the others [n] IMPLICIT over a primitive type.
    switch (choice_) {
        case 3: return tlv(0xA4, value_);
        case 5: return tlv(0x86, value_);
        case 6: return tlv(0x87, value_);
        case 7: return tlv(0x88, value_);
        // Only choices 1 and 2 get here, giving tags 81 and 82.
        default: return tlv(static_cast<unsigned char>(0x80 | choice_), value_);
    }
}

std::vector<unsigned char> QorASNGeneralNames::encode() const {
    Bytes content;
    // Names keep the order they were added in; one that was never set makes the whole encoding
    // throw.
    for (const QorASNGeneralName& n : names_) {
        const Bytes one = n.encode();
        content.insert(content.end(), one.begin(), one.end());
    }
    return tlv(0x30, content);
}

std::vector<unsigned char> QorASNXBasicConstraints::encode() const {
    // DER leaves out a value equal to its DEFAULT.
    return tlv(0x30, ca_ ? Bytes{0x01, 0x01, 0xff} : Bytes{});
}

// A critical CA BasicConstraints becomes 30 0F 06 03 55 1D 13 01 01 FF 04 05 30 03 01 01 FF. The
// flag is left out when false, its default.
void QorASNx509Extensions::add(const char* oid, bool critical, const std::vector<unsigned char>& value) {
    Bytes content = encodeOid(oid);
    if (critical) content.insert(content.end(), {0x01, 0x01, 0xff});
    const Bytes octets = tlv(0x04, value);
    content.insert(content.end(), octets.begin(), octets.end());
    // Stored fully framed, so encode() only has to join the entries and wrap them.
    extensions_.push_back(tlv(0x30, content));
}

// With nothing added the result is 30 00, not an empty vector; empty() tells the two cases apart.
std::vector<unsigned char> QorASNx509Extensions::encode() const {
    Bytes content;
    for (const Bytes& e : extensions_) content.insert(content.end(), e.begin(), e.end());
    return tlv(0x30, content);
}
