// Reading a text file line by line, of any length.
#pragma once

#include <stdio.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "wex/unique_file.h"

namespace wex::nyxinst {

enum class LineRead { Done, CannotOpen, Failed };

// Calls onLine with each line of the file, its line end removed, until it
// returns false or the file ends.
template <typename F>
LineRead forEachLine(const std::string& path, F&& onLine) {
    const wex::UniqueFile file(std::fopen(path.c_str(), "re"));
    if (!file) return LineRead::CannotOpen;
    char* line = nullptr;
    std::size_t capacity = 0;
    bool more = true;
    for (ssize_t n; more && (n = ::getline(&line, &capacity, file.get())) >= 0;) {
        std::string_view text(line, static_cast<std::size_t>(n));
        if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
        more = onLine(text);
    }
    std::free(line);
    return more && std::ferror(file.get()) != 0 ? LineRead::Failed : LineRead::Done;
}

}  // namespace wex::nyxinst
