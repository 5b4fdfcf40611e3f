// Text and property files: loading, the key and token operations, a save and
// load round trip, and the common_trace_path lookup of the same file.
#include <cctype>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "nyxinst/common_dir.h"
#include "nyxinst/scanner_control.h"
#include "nyxinst/text_file.h"

namespace {

using namespace wex::nyxinst;

}  // namespace

// Loads the input as lines, then runs the key and replace operations on copies of them, so each
// starts from what was loaded. The two directory lookups at the end read the input file itself,
// not the lines.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const wex::fuzz::MemFile input(data, size);
    TextLines lines;
    FUZZ_CHECK(loadTextFile(lines, input.path()) == 0);
    for (const std::string& line : lines) FUZZ_CHECK(line.find('\n') == std::string::npos);

    // Saved and loaded again: the same lines.
    const std::string path = wex::fuzz::scratchDir() + "/text.properties";
    FUZZ_CHECK(saveTextFile(lines, path) == 0);
    TextLines back;
    FUZZ_CHECK(loadTextFile(back, path) == 0);
    FUZZ_CHECK(back == lines);

    if (!lines.empty()) {
        const std::string key = keyOf(lines.front());
        const auto found = findKeyInText(lines, key);
        // The index found need not be 0; it only has to point at a line with the same key.
        FUZZ_CHECK(found.has_value() && keyOf(lines[*found]) == key);
        const bool hasValue = findKeyValSeparator(lines.front()).has_value();
        TextLines changed = lines;
        const int set = setValueForKey(changed, key, "v");
        // The first line has this key, so if it has a separator at least one value must be set.
        // Without one, 0 is accepted.
        FUZZ_CHECK(set >= (hasValue ? 1 : 0));
        if (set > 0 && !key.empty() && key.find('=') == std::string::npos)
            FUZZ_CHECK(getValueForKey(changed, key) == "v");
        TextLines replaced = lines;
        const int count = searchAndReplaceString(replaced, "$(NYX_DestinationDir)", "/opt/n");
        // The second pass must find nothing: "/opt/n" starts with a slash, which the token lacks,
        // so a replacement cannot form a new token with the text around it.
        FUZZ_CHECK(count >= 0 &&
                   searchAndReplaceString(replaced, "$(NYX_DestinationDir)", "x") == 0);
        FUZZ_CHECK(searchStringInKeyAndReplaceValue(replaced, "trace", "/t") >= 0);
    }

    const std::string trace = readCommonTracePath(input.path());
    // The empty test guards back(), and the cast keeps a negative char out of isspace, where it
    // would be undefined.
    FUZZ_CHECK(trace.empty() || !std::isspace(static_cast<unsigned char>(trace.back())));
    const auto common = readMorvelCommonDir(input.path());
    // Unlike the trace path, this result may not be empty, whatever the input holds.
    FUZZ_CHECK(common.has_value() && !common->empty());
    return 0;
}
