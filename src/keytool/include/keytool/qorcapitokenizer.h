// The key tool's command line: object word, action word and options, each
// option a lower-cased key with an optional value.
#pragma once

#include <map>
#include <set>
#include <string>

#include "qorvex/qorvex.h"

namespace wex::keytool {

class QorCapiTokenizer {
 public:
    QorCapiTokenizer() = default;
    QorCapiTokenizer(int count, const char* const* words);
    QorCapiTokenizer(const QorCapiTokenizer&) = delete;
    QorCapiTokenizer& operator=(const QorCapiTokenizer&) = delete;

    // Throws 201 on a malformed command line.
    void tokenize(int count, const char* const* words);
    const char* getCmd() const { return hasCmd_ ? cmd_.c_str() : nullptr; }
    const char* getAction() const { return hasAction_ ? action_.c_str() : nullptr; }
    // The value when present and not empty, else the default; the key counts
    // as read.
    const char* getParam(const char* key, const char* defaultValue);
    bool isPresent(const char* key);
    // The smallest key not read yet (taken out of the unread ones), or null.
    const char* nextArg();
    // A key that stood where a password was expected (-pw -Secret1): shown
    // masked.
    bool isSecretKey(const char* key) const;

    // True when the word is an option, not a value: a "-" followed by at
    // least one character that is not a decimal digit.
    static bool isOptionTag(const char* word);

 private:
    bool hasCmd_ = false;
    bool hasAction_ = false;
    std::string cmd_;
    std::string action_;
    std::map<QorString, QorBuffer> options_;
    std::set<QorString> unused_;
    std::set<QorString> secretKeys_;
};

}  // namespace wex::keytool
