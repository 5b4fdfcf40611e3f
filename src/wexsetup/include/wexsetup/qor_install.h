// Installation of the security toolkit from its compressed package with the
// system's package tool.
#pragma once

namespace wex::setup {

enum QorInstallResult : int {
    QOR_INSTALL_FAILED = 0,
    QOR_INSTALLED = 1,
    QOR_PACKAGE_MISSING = 2,
};

// packageDir ends with "/" and holds packageName (a ".tar.Z" archive).
[[nodiscard]] int installQORVEX(const char* packageDir, const char* packageName);

}  // namespace wex::setup
