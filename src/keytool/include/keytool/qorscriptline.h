// One line of a command script split into words: blanks separate them, a
// double-quoted value keeps its blanks. Also the line as it may be shown,
// with every password masked.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace wex::keytool {

class QorScriptLine {
 public:
    // Longest line and most words of one line (slot 0 holds the program name).
    static constexpr std::size_t kMaxLine = 511;
    static constexpr std::size_t kMaxWords = 31;

    enum class Status { Ok, TooManyWords, UnclosedQuote };

    struct Word {
        std::string text;   // what the command sees
        std::size_t begin;  // the word as written: [begin, end) of the line
        std::size_t end;
    };

    // Every word of the line, also when the status is not Ok (an unclosed
    // quote makes the rest of the line one word).
    static Status split(std::string_view line, std::vector<Word>& words);
    // The line with the value after each password option shown as
    // "********" (keys in any case; a quoted value whole; a word after the
    // option that looks like an option but is none of the tool's).
    static std::string masked(std::string_view line);
};

}  // namespace wex::keytool
