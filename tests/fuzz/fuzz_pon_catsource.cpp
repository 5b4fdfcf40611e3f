// Message source through the catalogue compiler's parser and layout, then
// the image through pon_catopen: a refused source names its line, and every
// message of an accepted one reads back as it was compiled.
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "catc_compiler.h"
#include "fuzz_support.h"
#include "pon/catalog.h"
#include "pon/handle.h"
#include "pon_fuzz_conversions.h"

namespace {

constexpr char kDefault[] = "default text";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)wex::fuzz::pon::builtinHandles();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(wex::fuzz::asText(data, size));
    pon::catc::Catalogue cat;
    std::string error;
    if (!pon::catc::compileSource(in, "src", cat, error)) {
        FUZZ_CHECK(error.rfind("src:", 0) == 0 && error.size() > 4);
        return 0;
    }
    FUZZ_CHECK(error.empty());
    std::vector<char> image;
    if (!pon::catc::layoutCatalogue(cat, image, error)) {
        FUZZ_CHECK(cat.empty() && error == "no sets to write");
        return 0;
    }
    for (const auto& [set, messages] : cat) {
        FUZZ_CHECK(set > 0);
        for (const auto& [id, text] : messages) {
            FUZZ_CHECK(id > 0);
            FUZZ_CHECK(text.find('\0') == std::string::npos);  // a text cannot hold a NUL
        }
    }

    const wex::fuzz::MemFile file(reinterpret_cast<const uint8_t*>(image.data()), image.size());
    pon_catd opened = pon_catopen(file.path().c_str(), 0, "C");
    FUZZ_CHECK(opened != nullptr);
    for (const auto& [set, messages] : cat) {
        for (const auto& [id, text] : messages) {
            const char* got = pon_catgets(opened, set, id, kDefault, wex::fuzz::pon::builtinHandles().utf8);
            FUZZ_CHECK(got != kDefault && text == got);
        }
        const int past = messages.empty() ? 1 : messages.rbegin()->first;
        if (past < 0x7FFFFFFF)
            FUZZ_CHECK(pon_catgets(opened, set, past + 1, kDefault, wex::fuzz::pon::builtinHandles().utf8) == kDefault);
    }
    FUZZ_CHECK(pon_catclose_fully(opened) == 0);
    return 0;
}
