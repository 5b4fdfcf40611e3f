// Static helpers of the key tool: sensitive option words, files, error
// texts, password entry and the masking of passwords in what is printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qorvex/qorvex.h"

namespace wex::keytool {

class QorCapiCmdUtilities {
 public:
    // "-pw", "-new_pw", "-target_pw", "-secondarydbpw" (lower case).
    static bool isSensitiveData(std::string_view word);
    // Any of the tool's option words, compared ignoring case.
    static bool isOptionWord(std::string_view word);
    // The whole file; one that cannot be opened throws 211.
    static QorBuffer readBinaryFile(const std::string& path);
    static int64_t getfilesize(int fd);
    static std::string strlower(std::string_view text);
    static std::string getErrorMsg(int32_t code);
    // The password typed after the prompt, into a sensitive buffer.
    static void promptForPassword(const char* prompt, QorBuffer& out);
    // The tool's temporary directory, with its closing slash.
    static std::string gettmpdir();
    static std::string getErrorString(int32_t code);
    // Overwrites memory so that the compiler cannot drop it.
    static void wipe(void* data, std::size_t size);
};

}  // namespace wex::keytool
