// A dropped-in CA certificate file (cert.arm) over any bytes, read as the
// key store reads it: the toolkit's Base64 decoding, then the certificate's
// validity. A success must come with the whole file's certificate and its
// exact validity, as OpenSSL reads them from the decoded bytes.
#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <memory>

#include "fuzz_support.h"
#include "security/keydb_manager.h"
#include "security/qorvex_loader.h"

namespace {

constexpr int64_t kUnset = -4242;

int64_t secondsOf(const ASN1_TIME* time) {
    std::tm parts{};
    FUZZ_CHECK(ASN1_TIME_to_tm(time, &parts) == 1);
    return static_cast<int64_t>(timegm(&parts));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::array<char, 256> version{};
    if (loadQorvex(QORVEX_TOOLKIT_DIR, version.data(), version.size()) != 0)
        wex::fuzz::fail("loadQorvex", __FILE__, __LINE__);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const wex::fuzz::MemFile input(data, size);
    int64_t start = kUnset;
    int64_t end = kUnset;
    const int rc = extractCertTime(input.path().c_str(), &start, &end);
    FUZZ_CHECK(rc == 0 || rc == -1);

    unsigned char* raw = nullptr;
    uint32_t length = 0;
    const int decoded = qorKm.QORKM_Base64DecodeFileToBuf(input.path().c_str(), &raw, &length);
    const std::unique_ptr<unsigned char, decltype(qorKm.QORKM_Free)> der(raw, qorKm.QORKM_Free);
    if (rc != 0) {
        FUZZ_CHECK(start == kUnset && end == kUnset);  // nothing half-read is handed out
        return 0;
    }
    FUZZ_CHECK(decoded == 0 && der != nullptr && length > 0);
    const unsigned char* at = der.get();
    const std::unique_ptr<X509, decltype(&X509_free)> cert(
        d2i_X509(nullptr, &at, static_cast<long>(length)), X509_free);
    FUZZ_CHECK(cert != nullptr);
    FUZZ_CHECK(at == der.get() + length);  // one certificate, nothing behind it
    FUZZ_CHECK(start == secondsOf(X509_get0_notBefore(cert.get())));
    FUZZ_CHECK(end == secondsOf(X509_get0_notAfter(cert.get())));
    return 0;
}
