// PKCS#10 requests over any bytes: the decoder gives a subject that is one
// DER name and a version, or throws code 2.
#include "fuzz_support.h"
#include "qorvex/qorvex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QorASNPKCS10CertRequest request;
    try {
        request.decode(data, size);
    } catch (const QorException& e) {
        FUZZ_CHECK(e.getError() == QORKM_ERR_ASN);
        return 0;
    }
    const std::vector<unsigned char>& der = request.getSubject().der();
    FUZZ_CHECK(!der.empty() && der.size() <= size);
    const QorASNX500Name copy(der.data(), der.size());
    try {
        (void)QorASNUtility::getRFC2253String(copy);
    } catch (const QorException& e) {
        FUZZ_CHECK(e.getError() == QORKM_ERR_ASN);
    }
    return 0;
}
