// The machine-wide common directory of the product family, named in the
// shared log.properties.
#pragma once

#include <string>

namespace wex::nyxinst {

// The settings file and the directory used when it names none (below the system root).
std::string commonDirSettingsFile();
std::string defaultMorvelCommonDir();

// The morvel_common_dir value of the settings file; the default when it has
// none. A missing settings file is created with the default (mode 0664).
std::string getMorvelCommonDir();

}  // namespace wex::nyxinst
