// The scanner registry nyx.ini as any bytes: what the agent takes from it is
// a home without comment text or surrounding blanks and a version of at most
// 63 characters, and writing those back as a registry reads the same again.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "scan_util_internal.h"
#include "wex/unique_file.h"

namespace {

using wex::agent::detail::NyxRegistry;
using wex::agent::detail::parseNyxRegistry;

NyxRegistry parse(const uint8_t* data, size_t size) {
    wex::fuzz::MemFile file(data, size);
    const wex::UniqueFile in(std::fopen(file.path().c_str(), "r"));
    FUZZ_CHECK(in.valid());
    return parseNyxRegistry(in.get());
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

void checkText(const std::string& text) {
    FUZZ_CHECK(text.find('#') == std::string::npos);
    FUZZ_CHECK(text.find('\n') == std::string::npos);
    FUZZ_CHECK(text.find('\0') == std::string::npos);
    FUZZ_CHECK(text.size() <= 1023);
    if (!text.empty()) FUZZ_CHECK(!isBlank(text.front()) && !isBlank(text.back()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const NyxRegistry found = parse(data, size);
    FUZZ_CHECK(found.homeFound == !found.home.empty());
    FUZZ_CHECK(found.versionFound || found.version.empty());
    FUZZ_CHECK(found.version.size() <= 63);
    checkText(found.home);
    checkText(found.version);

    std::string again;
    if (found.homeFound) again += "NYX_HomeDirectory=" + found.home + "\n";
    if (found.versionFound) again += "NYX_Version=" + found.version + "\n";
    const NyxRegistry reread =
        parse(reinterpret_cast<const uint8_t*>(again.data()), again.size());
    FUZZ_CHECK(reread.homeFound == found.homeFound && reread.home == found.home);
    FUZZ_CHECK(reread.versionFound == found.versionFound && reread.version == found.version);
    return 0;
}
