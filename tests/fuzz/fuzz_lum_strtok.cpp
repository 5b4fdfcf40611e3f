// The logging library's two tokenizers over any text and delimiter set: the
// token iterator that splits lists of names (LumStrTok) and the quote-aware
// one of the file-copy handler (CxStringTok), each against a plain split.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "lumlog/cx_text.h"
#include "lumlog/lum_properties.h"
#include "lumlog/zel.h"

namespace {

struct TextFree {
    void operator()(char* text) const { ZelMemoryFree(text); }
};
using Text = std::unique_ptr<char, TextFree>;

bool isDelimiter(const std::string& delimiters, char c) {
    return c != '\0' && delimiters.find(c) != std::string::npos;
}

// Runs of non-delimiters; every byte alone when there are no delimiters.
std::vector<std::string> plainSplit(const std::string& text, const std::string* delimiters) {
    std::vector<std::string> tokens;
    if (delimiters == nullptr || delimiters->empty()) {
        for (char c : text) tokens.emplace_back(1, c);
        return tokens;
    }
    std::string current;
    for (char c : text) {
        if (isDelimiter(*delimiters, c)) {
            if (!current.empty()) tokens.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) tokens.push_back(current);
    return tokens;
}

// Quote mode: a double quote opens or closes a part in which delimiters are
// ordinary bytes; the quotes themselves are left out of the tokens.
std::vector<std::string> quotedSplit(const std::string& text, const std::string& delimiters) {
    std::vector<std::string> tokens;
    std::string current;
    bool inToken = false;
    bool quoted = false;
    for (char c : text) {
        if (!quoted && isDelimiter(delimiters, c)) {
            if (inToken) tokens.push_back(current);
            current.clear();
            inToken = false;
            continue;
        }
        inToken = true;
        if (c == '"') {
            quoted = !quoted;
        } else {
            current += c;
        }
    }
    if (inToken) tokens.push_back(current);
    return tokens;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // First byte: bit 0 quote mode, bit 1 no delimiter set; then the
    // delimiters up to the first 0 byte, then the text.
    const bool quotes = (data[0] & 1) != 0;
    const bool noDelimiters = (data[0] & 2) != 0;
    const std::string rest = wex::fuzz::asText(data + 1, size - 1);
    const std::size_t zero = rest.find('\0');
    const std::string delimiters = rest.substr(0, zero);
    std::string text = zero == std::string::npos ? std::string() : rest.substr(zero + 1);
    text = text.substr(0, text.find('\0'));

    const std::string* set = noDelimiters ? nullptr : &delimiters;
    std::vector<std::string> got;
    LumStrTokIter it = LumStrTokIterator(text.c_str(), set != nullptr ? set->c_str() : nullptr);
    for (std::size_t steps = 0; LumStrTokIterHasNext(it) != 0; ++steps) {
        FUZZ_CHECK(steps <= text.size());
        const Text token(LumStrTokIterGet(it));
        FUZZ_CHECK(token != nullptr);
        got.emplace_back(token.get());
        it = LumStrTokIterNext(it);
    }
    FUZZ_CHECK(LumStrTokIterGet(it) == nullptr);
    FUZZ_CHECK(got == plainSplit(text, set));

    got.clear();
    CxStringTok tok = CxStringTokIterator(text.c_str(), set != nullptr ? set->c_str() : nullptr,
                                          quotes ? CX_STRING_TOK_QUOTES : 0);
    for (std::size_t steps = 0; CxStringTokIterHasNext(tok) != 0; ++steps) {
        FUZZ_CHECK(steps <= text.size());
        FUZZ_CHECK(tok.start >= 0 && tok.start < tok.end && tok.end <= tok.length);
        const Text token(CxStringTokIterGet(tok));
        FUZZ_CHECK(token != nullptr);
        got.emplace_back(token.get());
        tok = CxStringTokIterNext(tok);
    }
    FUZZ_CHECK(tok.start == CX_STRING_TOK_END && tok.end == CX_STRING_TOK_END);
    FUZZ_CHECK(CxStringTokIterGet(tok) == nullptr);
    // Without delimiters the quote-aware walk takes the whole text as one token.
    std::vector<std::string> expected;
    if (set == nullptr || set->empty()) {
        if (!text.empty()) expected = quotes ? quotedSplit(text, "") : std::vector<std::string>{text};
    } else {
        expected = quotes ? quotedSplit(text, *set) : plainSplit(text, set);
    }
    FUZZ_CHECK(got == expected);
    return 0;
}
