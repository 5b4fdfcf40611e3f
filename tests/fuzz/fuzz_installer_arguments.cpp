// The installer arguments line of a self-update answer split into words:
// every word non-empty and free of blanks, nothing else dropped or changed,
// and the words joined by one blank split back into themselves.
#include <string>
#include <vector>

#include "agent/commands/self_update.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = wex::fuzz::asText(data, size);
    const std::vector<std::string> words = wex::agent::installerArgumentWords(text);
    std::string kept;
    for (const char c : text)
        if (c != ' ' && c != '\t') kept += c;
    std::string joined;
    std::string concatenated;
    for (const std::string& word : words) {
        FUZZ_CHECK(!word.empty());
        FUZZ_CHECK(word.find_first_of(" \t") == std::string::npos);
        concatenated += word;
        if (!joined.empty()) joined += ' ';
        joined += word;
    }
    FUZZ_CHECK(concatenated == kept);
    FUZZ_CHECK(wex::agent::installerArgumentWords(joined) == words);
    return 0;
}
