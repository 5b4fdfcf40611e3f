// Lookup of the machine-wide common directory in the shared log.properties.
#include "nyxinst/common_dir.h"

#include <sys/stat.h>

#include <cerrno>

#include "line_reader.h"
#include "nyxinst/file_ops.h"
#include "nyxinst/installer.h"
#include "nyxinst/replace_file.h"
#include "nyxinst/text_utils.h"
#include "wex/system_root.h"

namespace wex::nyxinst {

namespace {

constexpr char kCommonDirKey[] = "morvel_common_dir";

}  // namespace

std::string commonDirSettingsFile() {
    return wex::systemPath("/etc/hollix/morvel/common/cfg/log.properties");
}

std::string defaultMorvelCommonDir() {
    return wex::systemPath("/usr/hollix/morvel/common");
}

std::optional<std::string> readMorvelCommonDir(const std::string& settingsFile) {
    std::string found = defaultMorvelCommonDir();
    const LineRead read = forEachLine(settingsFile, [&found](std::string_view text) {
        const auto equals = text.find('=');
        if (equals == std::string_view::npos || trimmed(text.substr(0, equals)) != kCommonDirKey)
            return true;
        // An empty value would put the shared directories at the file-system root.
        std::string value = trimmed(text.substr(equals + 1));
        if (!value.empty()) found = std::move(value);
        return false;
    });
    // Only a missing file is written anew: one that cannot be read stays as it is.
    if (read == LineRead::CannotOpen && errno == ENOENT) return std::nullopt;
    return found;
}

std::string getMorvelCommonDir() {
    const std::string settingsFile = commonDirSettingsFile();
    if (auto found = readMorvelCommonDir(settingsFile)) return *found;
    // The directories stay whatever happens next: a journal of its own, never undone.
    Installer scratch(false);
    (void)createPath(scratch, settingsFile, 0775);
    const std::string value = defaultMorvelCommonDir();
    if (replaceFile(settingsFile, std::string(kCommonDirKey) + "=" + value + "\n", 0666) == FM_OK)
        (void)::chmod(settingsFile.c_str(), 0664);
    return value;
}

}  // namespace wex::nyxinst
