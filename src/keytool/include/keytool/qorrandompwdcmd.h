// -random -create: a random password.
#pragma once

#include <cstdint>

#include "keytool/qorcmd.h"

namespace wex::keytool {

class QorRandomPwdCmd : public QorCmd {
 public:
    // Longest plain password; a strong one is 14 to 125 characters.
    static constexpr uint32_t kMaxLength = 1024;
    static constexpr uint32_t kStrongMin = 14;
    static constexpr uint32_t kStrongMax = 125;
    // Random draws before a strong password is given up.
    static constexpr int kStrongAttempts = 1000;

    void execute(QorCapiTokenizer& tokenizer) override;
    // The leading decimal digits as a number, capped above any valid length
    // (no digits: 0).
    static uint32_t parseLength(const char* text);
};

}  // namespace wex::keytool
