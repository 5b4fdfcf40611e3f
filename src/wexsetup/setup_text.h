// Bounded texts of the setup program: fixed buffers filled whole or not at all.
#pragma once

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

namespace wex::setup {

// Joins the pieces into buffer when they fit (size - 1 characters at most);
// false, with buffer emptied, when they do not: a path is never cut.
inline bool joinInto(char* buffer, std::size_t size,
                     std::initializer_list<std::string_view> pieces) {
    std::size_t n = 0;
    for (std::string_view p : pieces) n += p.size();
    if (size == 0) return false;
    if (n >= size) {
        buffer[0] = '\0';
        return false;
    }
    char* out = buffer;
    for (std::string_view p : pieces) {
        if (p.empty()) continue;  // an empty view may have no data at all
        std::memcpy(out, p.data(), p.size());
        out += p.size();
    }
    *out = '\0';
    return true;
}
template <std::size_t N>
bool joinInto(char (&buffer)[N], std::initializer_list<std::string_view> pieces) {
    return joinInto(buffer, N, pieces);
}

// "/" when text does not end with one (an empty text gives "/").
inline std::string_view slashIfMissing(std::string_view text) {
    return !text.empty() && text.back() == '/' ? std::string_view() : std::string_view("/");
}

}  // namespace wex::setup
