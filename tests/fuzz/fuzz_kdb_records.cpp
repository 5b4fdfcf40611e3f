// The key database's record area (the content behind the seal) over any
// bytes: a parse either fails whole or gives a database that encodes and
// parses back to itself.
#include <vector>

#include "fuzz_support.h"
#include "qorvex/kdb.h"
#include "qorvex/qorvex.h"

namespace {

using qorvex::kdb::Database;
using qorvex::kdb::Entry;

bool same(const Entry& a, const Entry& b) {
    return a.label == b.label && a.certificateDer == b.certificateDer &&
           a.privateKeyDer == b.privateKeyDer && a.requestDer == b.requestDer &&
           a.trusted == b.trusted && a.isDefault == b.isDefault;
}

bool same(const Database& a, const Database& b) {
    if (a.expiry != b.expiry || a.entries.size() != b.entries.size()) return false;
    for (size_t i = 0; i < a.entries.size(); ++i)
        if (!same(a.entries[i], b.entries[i])) return false;
    return true;
}

Database sentinel() {
    Database db;
    db.expiry = 0x5a5a;
    db.entries.emplace_back();
    db.entries.back().label = "sentinel";
    return db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Database db = sentinel();
    const int rc = qorvex::kdb::parseRecordAreaForTesting(data, size, db);
    FUZZ_CHECK(rc == QORKM_OK || rc == QORKM_ERR_DATABASE_CORRUPTION);
    if (rc != QORKM_OK) {
        // A failed parse hands out nothing of what it read.
        FUZZ_CHECK(same(db, sentinel()));
        return 0;
    }
    std::vector<uint8_t> encoded;
    FUZZ_CHECK(qorvex::kdb::encodeRecordAreaForTesting(db, encoded));
    FUZZ_CHECK(encoded.size() <= size + 6 + 8 + db.entries.size() * 40);
    Database again;
    FUZZ_CHECK(qorvex::kdb::parseRecordAreaForTesting(encoded.data(), encoded.size(), again) ==
               QORKM_OK);
    FUZZ_CHECK(same(db, again));
    return 0;
}
