// The entry flags a token keeps in a data object, over any bytes: read into
// entries, written again and read back, they give the same flags.
#include "fuzz_support.h"
#include "km_token_flags.h"

namespace {

qorvex::kdb::Database entries() {
    qorvex::kdb::Database db;
    for (const char* label : {"a", "b", "CN=c,O=d", ""}) {
        qorvex::kdb::Entry e;
        e.label = label;
        db.entries.push_back(e);
    }
    return db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qorvex::kdb::Database first = entries();
    qorvex::km::applyFlags(std::string(reinterpret_cast<const char*>(data), size), first);
    qorvex::kdb::Database second = entries();
    qorvex::km::applyFlags(qorvex::km::flagsText(first), second);
    for (size_t i = 0; i < first.entries.size(); ++i) {
        FUZZ_CHECK(first.entries[i].isDefault == second.entries[i].isDefault);
        FUZZ_CHECK(first.entries[i].trusted == second.entries[i].trusted);
    }
    return 0;
}
