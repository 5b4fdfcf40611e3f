// Lookup of the machine-wide common directory in the shared log.properties.
#include "nyxinst/common_dir.h"

#include <stdio.h>
#include <sys/stat.h>

#include <cstdlib>

#include "nyxinst/file_ops.h"
#include "nyxinst/installer.h"
#include "nyxinst/replace_file.h"
#include "nyxinst/text_utils.h"
#include "wex/system_root.h"
#include "wex/unique_file.h"

namespace wex::nyxinst {

namespace {

constexpr char kCommonDirKey[] = "morvel_common_dir";

}  // namespace

std::string commonDirSettingsFile() {
    return wex::systemPath("/etc/hollix/morvel/common/cfg/log.properties");
}

std::string defaultMorvelCommonDir() { return wex::systemPath("/usr/hollix/morvel/common"); }

std::string getMorvelCommonDir() {
    const std::string settingsFile = commonDirSettingsFile();
    const wex::UniqueFile file(std::fopen(settingsFile.c_str(), "re"));
    if (file) {
        std::string found = defaultMorvelCommonDir();
        char* line = nullptr;
        std::size_t capacity = 0;
        for (ssize_t n; (n = ::getline(&line, &capacity, file.get())) >= 0;) {
            const std::string_view text(line, static_cast<std::size_t>(n));
            const auto equals = text.find('=');
            if (equals == std::string_view::npos || trimmed(text.substr(0, equals)) != kCommonDirKey)
                continue;
            // An empty value would put the shared directories at the file-system root.
            std::string value = trimmed(text.substr(equals + 1));
            if (!value.empty()) found = std::move(value);
            break;
        }
        std::free(line);
        return found;
    }
    // The directories stay whatever happens next: a journal of its own, never undone.
    Installer scratch(false);
    (void)createPath(scratch, settingsFile, 0775);
    const std::string value = defaultMorvelCommonDir();
    if (replaceFile(settingsFile, std::string(kCommonDirKey) + "=" + value + "\n", 0666) == FM_OK)
        (void)::chmod(settingsFile.c_str(), 0664);
    return value;
}

}  // namespace wex::nyxinst
