// Line operations on the tool set's property files and scripts.
#include "nyxinst/text_file.h"

#include <iostream>

#include "line_reader.h"
#include "nyxinst/file_ops.h"
#include "nyxinst/replace_file.h"
#include "nyxinst/text_utils.h"

namespace wex::nyxinst {

namespace {

// Holds a property file or script as a vector of lines: loadTextFile fills it, the search and
// replace functions change it in memory, and saveTextFile writes it back as a whole. Keys are
// compared without surrounding blanks, and a line rewritten under a new value loses them, " key =
// old" becoming "key=new".
std::string rewritten(std::string_view line, std::string_view value) {
    std::string out = keyOf(line);
    out += '=';
    out += value;
    return out;
}

}  // namespace

int loadTextFile(TextLines& lines, const std::string& path) {
    lines.clear();
    const LineRead read = forEachLine(path, [&lines](std::string_view text) {
        lines.emplace_back(text);
        return true;
    });
    // Half a file must never be saved back as the whole.
    if (read == LineRead::Done) return 0;
    lines.clear();
    return 1;
}

// Each line gets a line end, the last one too. The mode 0666 matters only when replaceFile does
// not find a regular file whose mode it can keep.
int saveTextFile(const TextLines& lines, const std::string& path, Installer* journal) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    const int status = replaceFile(path, text, 0666, journal);
    return status == FM_CANNOT_OPEN_WRITE ? 1 : status;
}

void dumpTextFile(const TextLines& lines) {
    for (const std::string& line : lines) std::cout << line << '\n';
}

std::optional<std::size_t> findKeyValSeparator(std::string_view line) {
    // The first "=" separates, so "a=b=c" has the key "a" and the value "b=c".
    const auto at = line.find('=');
    if (at == std::string_view::npos) return std::nullopt;
    return at;
}

std::string keyOf(std::string_view line) {
    // Without a separator the whole trimmed line is the key, which lets findKeyInText match a bare
    // word.
    return trimmed(line.substr(0, findKeyValSeparator(line).value_or(line.size())));
}

// With duplicate keys the last one wins here, while getValueForKey returns the first.
std::optional<std::size_t> findKeyInText(const TextLines& lines, std::string_view key) {
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (keyOf(lines[i]) == key) found = i;
    return found;
}

std::string getValueForKey(const TextLines& lines, std::string_view key) {
    for (const std::string& line : lines) {
        const auto at = findKeyValSeparator(line);
        if (at && keyOf(line) == key) return trimmed(std::string_view(line).substr(*at + 1));
    }
    return {};
}

int setValueForKey(TextLines& lines, std::string_view key, std::string_view value) {
    int count = 0;
    for (std::string& line : lines) {
        // Unlike findKeyInText, a line without "=" is left alone; each duplicate is changed and
        // counted.
        if (findKeyValSeparator(line) && keyOf(line) == key) {
            line = rewritten(line, value);
            ++count;
        }
    }
    return count;
}

int searchStringInKeyAndReplaceValue(TextLines& lines, std::string_view text,
                                     std::string_view value) {
    int count = 0;
    for (std::string& line : lines) {
        // The text may stand anywhere in the key, so ".level" also matches "a.level.b".
        if (keyOf(line).find(text) != std::string::npos) {
            line = rewritten(line, value);
            ++count;
        }
    }
    return count;
}

int searchAndReplaceString(TextLines& lines, std::string_view token, std::string_view value) {
    int count = 0;
    for (std::string& line : lines) count += replaceAll(line, token, value);
    return count;
}

}  // namespace wex::nyxinst
