// Small text helpers of the installer.
#pragma once

#include <string>
#include <string_view>

namespace wex::nyxinst {

// The characters trim() removes.
inline constexpr std::string_view Blanks = " \t\n\r";

// Removes Blanks at both ends, in place.
void trim(std::string& text);
// The text without Blanks at both ends.
std::string trimmed(std::string_view text);

// Replaces every occurrence of one character by another.
void replace(std::string& text, char from, char to);
void replaceChar(std::string& text, char from, char to);

// Replaces every occurrence of token by value, searching on after each
// inserted value (a value holding its token is not expanded again); the count.
int replaceAll(std::string& text, std::string_view token, std::string_view value);

}  // namespace wex::nyxinst
