// Message identifiers: recognising the YMS shapes at the start of a text and
// matching identifiers against '*' patterns.
#include <cstring>
#include <string_view>

#include "lumlog/lum_filter.h"

namespace {

// One accepted identifier layout: the number of leading letters and of digits after them, with the
// code and name reported for it.
struct Shape {
    int letters;
    int digits;
    int code;
    const char* name;
};

// Each pair of letter and digit counts occurs once, so the order of the entries does not affect
// the result.
constexpr Shape kShapes[] = {
    {3, 3, 331, "Hollix3.3.1"}, {3, 4, 341, "Hollix3.4.1"}, {3, 5, 351, "Hollix3.5.1"},
    {3, 6, 361, "Hollix3.6.1"}, {4, 3, 431, "Hollix4.3.1"}, {4, 4, 441, "Hollix4.4.1"},
    {4, 5, 451, "Hollix4.5.1"}, {5, 2, 521, "Hollix5.2.1"}, {5, 3, 531, "Hollix5.3.1"},
    {5, 4, 541, "Hollix5.4.1"}, {6, 3, 631, "Hollix6.3.1"},
};

bool isLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isSeverity(char c) {
    return c == 'I' || c == 'W' || c == 'E';
}

}  // namespace

// Reads letters, digits and one severity letter from the start of the text. "ABC1234I text" gives
// 3 letters and 4 digits, hence code 341 and length 8. Any failure returns the zeroed `info`. What
// follows the severity letter is not checked.
CxYMSIDInfo CxParseYMSID(const char* text) {
    CxYMSIDInfo info{};
    if (text == nullptr) return info;
    // Only the first positions can hold an identifier; beyond the text nothing matches.
    char window[CX_YMSID_MAX_LENGTH + 1] = {};
    const std::size_t available = strnlen(text, CX_YMSID_MAX_LENGTH);
    std::memcpy(window, text, available);

    for (int i = 0; i < 3; ++i) {
        if (!isLetter(window[i])) return info;
    }
    // Six stands when positions 3 to 5 are all letters, as the loop then ends without a break.
    int letters = 6;
    for (int i = 3; i <= 5; ++i) {
        if (!isLetter(window[i])) {
            letters = i;
            break;
        }
    }
    int digits = 0;
    while (letters + digits < CX_YMSID_MAX_LENGTH && isDigit(window[letters + digits])) ++digits;
    const int severityAt = letters + digits;
    // The severity must follow the digits directly and is upper case only, though the leading
    // letters may be of either case.
    if (severityAt >= CX_YMSID_MAX_LENGTH || !isSeverity(window[severityAt])) return info;
    for (const Shape& shape : kShapes) {
        if (shape.letters == letters && shape.digits == digits) {
            info.formatName = shape.name;
            info.formatCode = shape.code;
            info.length = severityAt + 1;
            std::memcpy(info.id, window, static_cast<std::size_t>(info.length));
            info.id[info.length] = '\0';
            return info;
        }
    }
    return info;
}

// Without a '*' the pattern must equal the id. Otherwise the pieces between stars are matched from
// left to right, and `position` marks the end of the text already used. Pieces may not overlap:
// "AB*BC" rejects "ABC", since 2 used characters plus 2 more exceed its 3.
int LumPatternMatch(const char* pattern, const char* id) {
    if (pattern == nullptr || id == nullptr) return 0;
    const std::string_view pat(pattern);
    const std::string_view text(id);
    if (pat.find('*') == std::string_view::npos) return pat == text ? 1 : 0;

    const bool anchoredStart = pat.front() != '*';
    const bool anchoredEnd = pat.back() != '*';
    std::size_t position = 0;
    std::size_t cursor = 0;
    bool first = true;
    while (cursor < pat.size()) {
        const std::size_t star = pat.find('*', cursor);
        const std::size_t end = star == std::string_view::npos ? pat.size() : star;
        const std::string_view piece = pat.substr(cursor, end - cursor);
        cursor = end == pat.size() ? end : end + 1;
        // Leading or doubled stars give empty pieces, which match anything.
        if (piece.empty()) {
            first = false;
            continue;
        }
        const bool last = pat.find_first_not_of('*', cursor) == std::string_view::npos;
        if (first && anchoredStart) {
            // A text shorter than the piece yields a shorter substring and simply fails to match.
            if (text.substr(0, piece.size()) != piece) return 0;
            position = piece.size();
        } else if (last && anchoredEnd) {
            // The closing piece must sit at the very end: taking its first
            // occurrence would make "*I" miss an id such as "ABCIX01I".
            if (text.size() < position + piece.size()) return 0;
            if (text.substr(text.size() - piece.size()) != piece) return 0;
            position = text.size();
        } else {
            // Taking the leftmost occurrence leaves the most text for later pieces, so no
            // backtracking is needed.
            const std::size_t found = text.find(piece, position);
            if (found == std::string_view::npos) return 0;
            position = found + piece.size();
        }
        first = false;
    }
    return 1;
}
