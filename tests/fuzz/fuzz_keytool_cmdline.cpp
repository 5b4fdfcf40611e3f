// The key tool's command line over any words (the input split at zero
// bytes): the tokenizer and the factory either refuse it with their codes
// or give words, keys and a command that agree with the line.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "keytool/qorcapicmdexception.h"
#include "keytool/qorcapitokenizer.h"
#include "keytool/qorcmd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words = wex::fuzz::argumentWords("qor7capicmd", data, size);
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());

    wex::keytool::QorCapiTokenizer tokenizer;
    try {
        tokenizer.tokenize(static_cast<int>(argv.size()), argv.data());
    } catch (const wex::keytool::QORCAPICMDException& e) {
        FUZZ_CHECK(e.getError() == 201);
        return 0;
    }
    FUZZ_CHECK(words.size() >= 2 && std::strcmp(tokenizer.getCmd(), words[1].c_str()) == 0);
    FUZZ_CHECK((tokenizer.getAction() != nullptr) == (words.size() > 2));
    // Unread keys: lower case options, in strictly increasing byte order.
    std::string previous;
    while (const char* key = tokenizer.nextArg()) {
        FUZZ_CHECK(key[0] == '-');
        for (const char* p = key; *p != '\0'; ++p) FUZZ_CHECK(!(*p >= 'A' && *p <= 'Z'));
        FUZZ_CHECK(previous.empty() || previous < key);
        previous = key;
        FUZZ_CHECK(tokenizer.isPresent(key));
    }
    try {
        const auto command = wex::keytool::QorCmd::create(tokenizer.getCmd(), tokenizer.getAction());
        FUZZ_CHECK(command != nullptr);
    } catch (const wex::keytool::QORCAPICMDException& e) {
        const int code = e.getError();
        FUZZ_CHECK(code == 201 || code == 202 || code == 203 || code == 204 || code == 205 ||
                   code == 223 || code == 299 || code == QORKM_ERR_UNSUPPORTED_OPTION);
    }
    return 0;
}
