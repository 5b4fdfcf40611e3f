// The deployment's verifying key file (download.pub) over any bytes: PEM of
// either kind or Base64 DER. A file the loader refuses must leave no key
// behind (the crypto context cannot start); one it takes must either build
// a key or be refused when the context starts, never crash.
#include "fuzz_support.h"
#include "security/download_signature.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)wex::fuzz::writeScratch(kDownloadKeyFileName, data, size);
    const int loaded = loadDownloadPublicKey(wex::fuzz::scratchDir().c_str());
    FUZZ_CHECK(loaded == 0 || loaded == -1);
    const int started = initDovRSAContext(QORVEX_TOOLKIT_DIR, 0);
    if (loaded != 0) {
        FUZZ_CHECK(started == -1);
    }
    disposeDovRSAContext();
    (void)setSignaturePublicKey(nullptr);
    return 0;
}
