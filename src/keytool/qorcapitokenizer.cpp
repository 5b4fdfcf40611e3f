// The key tool's command-line tokenizer.
#include "keytool/qorcapitokenizer.h"

#include "keytool/qorcapicmd_constants.h"
#include "keytool/qorcapicmdexception.h"
#include "keytool/qorcapicmdutilities.h"

namespace wex::keytool {

// Splits the command line into command, action and options, and records which options nobody has
// asked for. tokenize() runs once from the constructor; afterwards getParam() and isPresent()
// strike a key from the unused set, and nextArg() drains what is left, so it belongs after the
// command has run. Keys are stored in lower case and have to be asked for that way.
QorCapiTokenizer::QorCapiTokenizer(int count, const char* const* words) {
    tokenize(count, words);
}

void QorCapiTokenizer::tokenize(int count, const char* const* words) {
    if (count <= 1) QORCAPICMD_THROW(QORCAPICMD_TOKENIZING_FAILURE, QORCAPICMD_HELP, "");
    hasCmd_ = true;
    cmd_ = words[1];
    hasAction_ = count > 2;
    if (hasAction_) action_ = words[2];
    // Starts at the action, not after it, so that the action can have a value too, as in "-list
    // all". It is never counted as unused.
    for (int i = 2; i < count; ++i) {
        const char* word = words[i];
        if (word[0] != '-') QORCAPICMD_THROW(QORCAPICMD_TOKENIZING_FAILURE, 0, word);
        const QorString key(QorCapiCmdUtilities::strlower(word));
        const bool sensitive = QorCapiCmdUtilities::isSensitiveData(key.str());
        if (i > 2) unused_.insert(key);
        QorBuffer value;
        // Marked before it is stored, so that a repeated option's ignored
        // value is wiped too.
        value.setSensitiveData(sensitive);
        if (i + 1 < count && !isOptionTag(words[i + 1])) {
            value.assign(words[i + 1], std::char_traits<char>::length(words[i + 1]));
            ++i;
        } else if (sensitive && i + 1 < count &&
                   !QorCapiCmdUtilities::isOptionWord(words[i + 1])) {
            // A password that looks like an option became a key of its own.
            secretKeys_.insert(QorString(QorCapiCmdUtilities::strlower(words[i + 1])));
        }
        // emplace() keeps the first value when an option is repeated.
        options_.emplace(key, std::move(value));
    }
}

const char* QorCapiTokenizer::getParam(const char* key, const char* defaultValue) {
    unused_.erase(QorString(key));
    const auto it = options_.find(QorString(key));
    // An option given without a value counts as missing here; isPresent() tells the two apart.
    if (it == options_.end() || it->second.empty()) return defaultValue;
    return it->second.c_str();
}

bool QorCapiTokenizer::isPresent(const char* key) {
    unused_.erase(QorString(key));
    return options_.count(QorString(key)) != 0;
}

const char* QorCapiTokenizer::nextArg() {
    if (unused_.empty()) return nullptr;
    const QorString key = *unused_.begin();
    unused_.erase(unused_.begin());
    // Returns the key held in the options, because the local copy dies on return. This relies on
    // unused keys being stored there too.
    return options_.find(key)->first.c_str();
}

bool QorCapiTokenizer::isSecretKey(const char* key) const {
    return key != nullptr && secretKeys_.count(QorString(key)) != 0;
}

bool QorCapiTokenizer::isOptionTag(const char* word) {
    if (word == nullptr || word[0] != '-') return false;
    // A hyphen followed only by digits is a value: "-5" gives false, "-5d" true. A lone hyphen is
    // also a value.
    for (const char* p = word + 1; *p != '\0'; ++p)
        if (*p < '0' || *p > '9') return true;
    return false;
}

}  // namespace wex::keytool
