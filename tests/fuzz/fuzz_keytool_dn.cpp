// Distinguished-name texts of -dn over any text: 0 with a record that has a
// common name and both lists, or 209 with none; nothing leaks either way.
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "fuzz_support.h"
#include "keytool/qorcmd.h"

namespace {

struct DnFree {
    void operator()(_qorkm_dnitem* d) const { QORKM_FreeDNItem(d); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = wex::fuzz::asText(data, size);
    // The unknown-key line goes to standard output: kept out of the log.
    std::ostringstream printed;
    std::streambuf* saved = std::cout.rdbuf(printed.rdbuf());
    wex::keytool::QorCmd cmd;
    _qorkm_dnitem* raw = nullptr;
    const int32_t code = cmd.getDnDetails(raw, text.c_str());
    std::cout.rdbuf(saved);
    const std::unique_ptr<_qorkm_dnitem, DnFree> dn(raw);
    FUZZ_CHECK(code == 0 || code == 209);
    FUZZ_CHECK((code == 0) == (raw != nullptr));
    if (code != 0) {
        FUZZ_CHECK(printed.str().empty() || printed.str().rfind("dn error on:", 0) == 0);
        return 0;
    }
    FUZZ_CHECK(printed.str().empty());
    FUZZ_CHECK(dn->commonName != nullptr && dn->orgUnit != nullptr &&
               dn->domainComponent != nullptr);
    // The common name came from the text, so it is no longer than it.
    FUZZ_CHECK(std::string(dn->commonName).size() < text.size());
    return 0;
}
