// The deployment's verifying key file (download.pub) over any bytes: PEM of
// either kind or Base64 DER. A file the loader refuses must leave no key
// behind (the crypto context cannot start); one it takes must either build
// a key or be refused when the context starts, never crash.
#include <dirent.h>
#include <dlfcn.h>

#include <string>

#include "fuzz_support.h"
#include "security/download_signature.h"

namespace {

// The context loads and unloads the toolkit for every input; the fuzzer's
// coverage counters of an unloaded library would be gone under it, so each
// toolkit library stays mapped for the whole run.
void keepToolkitMapped() {
    static const bool kept = [] {
        const std::string dir = std::string(QORVEX_TOOLKIT_DIR) + "/lib";
        if (DIR* d = ::opendir(dir.c_str())) {
            while (const dirent* e = ::readdir(d)) {
                const std::string name = e->d_name;
                if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0)
                    (void)::dlopen((dir + '/' + name).c_str(), RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
            }
            ::closedir(d);
        }
        return true;
    }();
    (void)kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    keepToolkitMapped();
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
