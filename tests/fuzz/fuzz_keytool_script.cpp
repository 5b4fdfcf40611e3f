// Script lines over any text: the words stay inside the line in order, a
// line is refused only for its stated reasons, the masked copy hides every
// password value, and an accepted line tokenizes or fails with 201.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "keytool/qorcapicmdexception.h"
#include "keytool/qorcapicmdutilities.h"
#include "keytool/qorcapitokenizer.h"
#include "keytool/qorscriptline.h"

using wex::keytool::QorCapiCmdUtilities;
using wex::keytool::QorScriptLine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One line: the reader stops at a line feed.
    std::string line = wex::fuzz::asText(data, size);
    if (const auto lf = line.find('\n'); lf != std::string::npos) line.resize(lf);

    std::vector<QorScriptLine::Word> words;
    const QorScriptLine::Status status = QorScriptLine::split(line, words);
    size_t end = 0;
    for (const auto& w : words) {
        FUZZ_CHECK(w.begin >= end && w.begin < w.end && w.end <= line.size());
        FUZZ_CHECK(w.text.size() <= w.end - w.begin);
        FUZZ_CHECK(line[w.begin] != ' ');
        end = w.end;
    }
    FUZZ_CHECK((status == QorScriptLine::Status::TooManyWords) ==
               (words.size() > QorScriptLine::kMaxWords &&
                status != QorScriptLine::Status::UnclosedQuote));

    // The masked line, split again, shows no password.
    const std::string masked = QorScriptLine::masked(line);
    std::vector<QorScriptLine::Word> shown;
    (void)QorScriptLine::split(masked, shown);
    if (status == QorScriptLine::Status::Ok) {
        // Which words stand masked; a quoted value with text glued after its
        // closing quote merges with that text once masked, so such lines are
        // checked for the mask's place only up to it.
        std::vector<bool> hidden(words.size(), false);
        for (size_t i = 0; i + 1 < words.size(); ++i) {
            if (!QorCapiCmdUtilities::isSensitiveData(QorCapiCmdUtilities::strlower(words[i].text)))
                continue;
            const std::string& next = words[i + 1].text;
            if (wex::keytool::QorCapiTokenizer::isOptionTag(next.c_str()) &&
                QorCapiCmdUtilities::isOptionWord(next))
                continue;
            hidden[++i] = true;
        }
        for (size_t i = 0; i < words.size() && i < shown.size(); ++i) {
            FUZZ_CHECK(!hidden[i] || shown[i].text.rfind("********", 0) == 0);
            if (hidden[i] && words[i].end < line.size() && line[words[i].end] != ' ') break;
            if (!hidden[i]) FUZZ_CHECK(shown[i].text == words[i].text);
        }
    }
    if (status != QorScriptLine::Status::Ok || words.empty()) return 0;

    std::vector<const char*> argv{"qorcapicmd"};
    for (const auto& w : words) argv.push_back(w.text.c_str());
    try {
        wex::keytool::QorCapiTokenizer tokenizer(static_cast<int>(argv.size()), argv.data());
        FUZZ_CHECK(tokenizer.getCmd() != nullptr);
    } catch (const wex::keytool::QORCAPICMDException& e) {
        FUZZ_CHECK(e.getError() == 201);
    }
    return 0;
}
