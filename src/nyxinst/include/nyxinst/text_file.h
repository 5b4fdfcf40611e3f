// Text files as lists of lines: loaded, searched by key or token, rewritten,
// written back whole; and the properties an upgrade adds to Nyx.properties.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wex::nyxinst {

class Installer;

using TextLines = std::vector<std::string>;

// Empties lines and fills them with the file's lines, line ends removed;
// 0, or 1 when the file cannot be opened.
[[nodiscard]] int loadTextFile(TextLines& lines, const std::string& path);
// Replaces the file whole with every line and a line end; 0, 1 when it
// cannot be opened for writing, else the write status of the failure.
// With a journal its temporary file is journaled (see replaceFile).
[[nodiscard]] int saveTextFile(const TextLines& lines, const std::string& path,
                               Installer* journal = nullptr);
void dumpTextFile(const TextLines& lines);

// The position of the first "=".
std::optional<std::size_t> findKeyValSeparator(std::string_view line);
// The line's key: the trimmed text before the first "=", or the whole trimmed line.
std::string keyOf(std::string_view line);
// The index of the last line whose key equals key.
std::optional<std::size_t> findKeyInText(const TextLines& lines, std::string_view key);
// The trimmed value of the first line with a "=" whose key equals key; empty when none.
std::string getValueForKey(const TextLines& lines, std::string_view key);
// Rewrites every line with a "=" whose key equals key as key=value; the count.
int setValueForKey(TextLines& lines, std::string_view key, std::string_view value);
// Rewrites every line whose key contains text as key=value; the count.
int searchStringInKeyAndReplaceValue(TextLines& lines, std::string_view text,
                                     std::string_view value);
// Replaces every occurrence of token in every line by value; the count.
int searchAndReplaceString(TextLines& lines, std::string_view token, std::string_view value);

struct PropertyDefault {
    const char* key;
    const char* value;
};

// Properties an upgrade adds to an older Nyx.properties, keys as the scanners
// spell them; ended by a row of two null pointers.
inline constexpr std::array<PropertyDefault, 28> NyxPropertiesUpdate = {{
    {"vpdscanner.default_config_file", "config.xml"},
    {"hwscanner.config_file", "NyxHWConfig.xml"},
    {"xfsscanner.timeout", "180"},
    {"hwscanner.usb.preferwmi", "false"},
    {"hwscanner.hpux.full_node_npar", ""},
    {"hwscanner.node_active_cores", ""},
    {"fscanner.provider_remote_cache.home", "$(NYX_ConfigRootDirectory)$(FileSeparator)cache_data"},
    {"fscanner.provider_remote_cache.globalCache", "false"},
    {"swscanner.assume_remote_filesystems", ""},
    {"probeuse.cache_dir",
     "$(NYX_DestinationDir)$(FileSeparator)cache_data$(FileSeparator)probeuse"},
    {"probenet.cache_dir",
     "$(NYX_DestinationDir)$(FileSeparator)cache_data$(FileSeparator)probenet"},
    {"lsof.bin", ""},
    {"hwscanner.changepriority", "normal"},
    {"swscanner.changepriority", "normal"},
    {"fscanner.changepriority", "normal"},
    {"vpdscanner.changepriority", "normal"},
    {"probeuse.changepriority", "normal"},
    {"probenet.changepriority", "normal"},
    {"hwscanner.cputhreshold", "0:0:0:0"},
    {"swscanner.cputhreshold", "0:0:0:0"},
    {"fsscanner.cputhreshold", "0:0:0:0"},
    {"vpdscanner.cputhreshold", "0:0:0:0"},
    {"probeuse.cputhreshold", "0:0:0:0"},
    {"probenet.cputhreshold", "0:0:0:0"},
    {"fscanner.excludeDirs", "false"},
    {"swcanner.excludeDirs", ""},
    {"swscanner.firsttimeonly", "false"},
    {nullptr, nullptr},
}};
static_assert(NyxPropertiesUpdate.size() == 27 + 1);

}  // namespace wex::nyxinst
