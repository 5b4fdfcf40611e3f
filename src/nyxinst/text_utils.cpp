// Small text helpers of the installer.
#include "nyxinst/text_utils.h"

#include <algorithm>

namespace wex::nyxinst {

// Trims and substitutes text for the line functions; results are new strings or changes in place,
// and replaceAll reports its count.
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(Blanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(Blanks);
    return std::string(text.substr(first, last - first + 1));
}

void trim(std::string& text) {
    text = trimmed(text);
}

void replace(std::string& text, char from, char to) {
    std::replace(text.begin(), text.end(), from, to);
}

void replaceChar(std::string& text, char from, char to) {
    replace(text, from, to);
}

int replaceAll(std::string& text, std::string_view token, std::string_view value) {
    // An empty token is found at every position, so the loop would never end.
    if (token.empty()) return 0;
    int count = 0;
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at)) {
        text.replace(at, token.size(), value);
        // Goes on after the inserted value, so a value containing the token is not replaced again:
        // "a" to "aa" turns "a" into "aa" once.
        at += value.size();
        ++count;
    }
    return count;
}

}  // namespace wex::nyxinst
