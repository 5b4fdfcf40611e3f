// Versions of the scanner tool set and build dates.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wex::nyxinst {

struct NyxVersion {
    std::int32_t major = 0;
    std::int32_t minor = 0;
    std::int32_t release = 0;
    std::int32_t build = 0;
    std::int32_t fifth = 0;

    // The first non-zero difference of the fields in order (this minus
    // other); negative means older.
    int compare(const NyxVersion& other) const;
    bool operator==(const NyxVersion&) const = default;
};

// One to five decimal numbers separated by '.', blanks around allowed; fields
// not given stay 0. 0, or -1 for no text or a text that does not match (also
// more than five numbers, or one above the 32-bit range); out only on success.
[[nodiscard]] int parseVersionString(const char* text, NyxVersion* out);
// major.minor.release.build, then .fifth when it is 1 or more.
std::string getVersionString(const NyxVersion& version);
// A build date yy/mm/dd as the number yymmdd; 0 for anything else.
int convertBuildDate(std::string_view text);

}  // namespace wex::nyxinst
