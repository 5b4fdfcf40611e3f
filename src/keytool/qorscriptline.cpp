// Splitting of script lines and the masking of their passwords.
#include "keytool/qorscriptline.h"

#include "keytool/qorcapicmd_constants.h"
#include "keytool/qorcapicmdutilities.h"
#include "keytool/qorcapitokenizer.h"

namespace wex::keytool {

// Cuts a script line into words at blanks, and rewrites a line so that its secrets do not show.
// split records each word's text without enclosing quotes, and its begin and end in the line with
// them; masked relies on these positions to replace a whole quoted value. On an unclosed quote or
// too many words the words found are still delivered, so masked works on refused lines too.
QorScriptLine::Status QorScriptLine::split(std::string_view line, std::vector<Word>& words) {
    words.clear();
    Status status = Status::Ok;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (i == line.size()) break;
        Word word{{}, i, i};
        while (i < line.size() && line[i] != ' ') ++i;
        std::string_view text = line.substr(word.begin, i - word.begin);
        // The first word (the object) is taken as written.
        if (!words.empty() && text.front() == '"') {
            if (text.size() >= 2 && text.back() == '"') {
                text = text.substr(1, text.size() - 2);
            } else {
                // Joined, blanks and all, up to the next double quote.
                const auto close = line.find('"', i);
                if (close == std::string_view::npos) {
                    status = Status::UnclosedQuote;
                    // The rest of the line becomes this word, so masking it reaches to the line's
                    // end.
                    word.text.assign(line.substr(word.begin + 1));
                    word.end = line.size();
                    words.push_back(std::move(word));
                    break;
                }
                // In x -pw "a b" y the scan stopped at the blank at 8 and the closing quote is at
                // 10: "a" and " b" are joined, and the word spans 6 up to 11.
                word.text.assign(text.substr(1));
                word.text.append(line.substr(i, close - i));
                i = close + 1;
                word.end = i;
                words.push_back(std::move(word));
                continue;
            }
        }
        word.text.assign(text);
        word.end = i;
        words.push_back(std::move(word));
    }
    if (status == Status::Ok && words.size() > kMaxWords) status = Status::TooManyWords;
    return status;
}

std::string QorScriptLine::masked(std::string_view line) {
    std::vector<Word> words;
    (void)split(line, words);
    std::string out;
    std::size_t copied = 0;
    // The last word has no value after it. Writing i + 1 also keeps an empty list from wrapping
    // below zero.
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (!QorCapiCmdUtilities::isSensitiveData(QorCapiCmdUtilities::strlower(words[i].text)))
            continue;
        const Word& value = words[i + 1];
        // A following option of the tool is an option, not the password.
        if (QorCapiTokenizer::isOptionTag(value.text.c_str()) &&
            QorCapiCmdUtilities::isOptionWord(value.text))
            continue;
        // Copies what lies between the previous masked value and this one unchanged, blanks
        // included.
        out.append(line.substr(copied, value.begin - copied));
        out += QORCAPICMD_MASKED_SECRET;
        copied = value.end;
        // Steps over the value, so that it is not taken for a tag itself.
        ++i;
    }
    out.append(line.substr(copied));
    return out;
}

}  // namespace wex::keytool
