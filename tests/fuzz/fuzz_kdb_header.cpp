// Key-database files of either format version over any bytes: the header
// checks (magic, checksum, version, iteration bounds) and the password
// verifier in front of the seal.
// When the header's checksum matches, its iteration count is first brought
// down to at most 4999, so each run stays fast; the checksum is then made
// again so the fuzzer gets past it.
#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "qorvex/kdb.h"
#include "qorvex/qorvex.h"

namespace {

constexpr size_t kMagicSize = 8;
constexpr size_t kIterationsAt = kMagicSize + 4;
constexpr size_t kBeforeChecksum = kMagicSize + 2 + 2 + 4 + 16 + 12 + 32;
constexpr size_t kChecksumSize = 32;

bool sha256(const uint8_t* p, size_t n, uint8_t* out) {
    unsigned int length = 0;
    return EVP_Digest(p, n, out, &length, EVP_sha256(), nullptr) == 1 && length == kChecksumSize;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte: bit 0 makes the header's checksum match.
    const bool fixChecksum = (data[0] & 1) != 0;
    std::vector<uint8_t> file(data + 1, data + size);
    if (file.size() >= kBeforeChecksum + kChecksumSize) {
        std::array<uint8_t, kChecksumSize> checksum{};
        FUZZ_CHECK(sha256(file.data(), kBeforeChecksum, checksum.data()));
        const bool matches =
            std::memcmp(checksum.data(), file.data() + kBeforeChecksum, kChecksumSize) == 0;
        if (matches || fixChecksum) {
            uint32_t iterations = 0;
            for (size_t i = 0; i < 4; ++i) iterations = (iterations << 8) | file[kIterationsAt + i];
            if (iterations >= 5000) {
                iterations = 1000 + iterations % 4000;
                for (size_t i = 0; i < 4; ++i)
                    file[kIterationsAt + i] = static_cast<uint8_t>(iterations >> (24 - 8 * i));
            }
            FUZZ_CHECK(sha256(file.data(), kBeforeChecksum, file.data() + kBeforeChecksum));
        }
    }
    wex::fuzz::MemFile input(file.data(), file.size());
    qorvex::kdb::Database db;
    db.expiry = 0x5a5a;
    const int rc = qorvex::kdb::load(input.path(), "fuzz password", db);
    switch (rc) {
        case QORKM_OK:
            break;
        case QORKM_ERR_DATABASE_INVALID_FILE_TYPE:
        case QORKM_ERR_DATABASE_CORRUPTION:
        case QORKM_ERR_DATABASE_INVALID_VERSION:
        case QORKM_ERR_DATABASE_INVALID_PASSWORD:
            // A refused file hands out nothing of what it read.
            FUZZ_CHECK(db.expiry == 0x5a5a && db.entries.empty());
            break;
        default:
            FUZZ_CHECK(!"result outside the reader's codes");
    }
    return 0;
}
