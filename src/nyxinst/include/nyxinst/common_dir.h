// The machine-wide common directory of the product family, named in the
// shared log.properties.
#pragma once

#include <optional>
#include <string>

namespace wex::nyxinst {

// The settings file and the directory used when it names none (below the system root).
std::string commonDirSettingsFile();
std::string defaultMorvelCommonDir();

// The trimmed value of the first morvel_common_dir line of a settings file,
// the default when it has none (or an empty one) or cannot be read; none
// when there is no such file.
std::optional<std::string> readMorvelCommonDir(const std::string& settingsFile);

// The morvel_common_dir value of the settings file; the default when it has
// none. A missing settings file is created with the default (mode 0664).
std::string getMorvelCommonDir();

}  // namespace wex::nyxinst
