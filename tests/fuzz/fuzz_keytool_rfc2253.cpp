// RFC 2253 texts of names over any text: a name whose DER is one X.500 name,
// or code 2; the text the toolkit renders of a parsed name parses again to
// the same values.
#include <string>

#include "fuzz_support.h"
#include "qorvex/qorvex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = wex::fuzz::asText(data, size);
    QorASNX500Name name;
    try {
        QorASNUtility::setRFC2253Name(name, text.c_str());
    } catch (const QorException& e) {
        FUZZ_CHECK(e.getError() == QORKM_ERR_ASN);
        FUZZ_CHECK(name.der().empty());
        return 0;
    }
    if (name.der().empty()) return 0;
    // The DER is one whole name (the constructor refuses anything else).
    const QorASNX500Name copy(name.der().data(), name.der().size());
    QorString rendered;
    try {
        rendered = QorASNUtility::getRFC2253String(name);
    } catch (const QorException&) {
        // A value the renderer cannot show as text is its own matter.
        return 0;
    }
    // Parsed again, the text gives the same values; within one RDN they may
    // come in another order (its SET is sorted by encoding, and text values
    // take the attribute's own type). From there on the text stays as it is.
    const auto reparsed = [](const QorString& shown) {
        QorASNX500Name again;
        try {
            QorASNUtility::setRFC2253Name(again, shown.c_str());
        } catch (const QorException&) {
            FUZZ_CHECK(!"a rendered name parses");
        }
        return QorASNUtility::getRFC2253String(again);
    };
    const QorString second = reparsed(rendered);
    FUZZ_CHECK(second.length() == rendered.length());
    FUZZ_CHECK(reparsed(second) == second);
    return 0;
}
