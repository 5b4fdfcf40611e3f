// The self-update command's handling of the server's installer arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wex::agent {

// The words of the installer arguments line: split on blanks and tabs, each
// word kept as it stands (no quotes, escapes or other shell processing).
std::vector<std::string> installerArgumentWords(std::string_view text);

}  // namespace wex::agent
