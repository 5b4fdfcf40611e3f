// A search-path variable (LD_LIBRARY_PATH, PATH) with a directory put in front.
#pragma once

#include <string>
#include <string_view>

namespace wex {

// dir, then the old value after a colon; dir alone when the old value is
// unset or empty, since an empty entry would search the current directory.
inline std::string prependedSearchPath(std::string_view dir, const char* old) {
    std::string value(dir);
    if (old != nullptr && *old != '\0') {
        value += ':';
        value += old;
    }
    return value;
}

}  // namespace wex
