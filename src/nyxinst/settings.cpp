// Process-wide settings and the log stream of the installer.
#include "nyxinst/settings.h"

#include <unistd.h>

#include <iostream>

namespace wex::nyxinst {

// Keeps one settings object for the process, built on the first call of settings(), with a local
// installation assumed for non-root users; logLine flushes each line so that output appears at
// once.
Settings::Settings() : logstream(&std::cout), localInstall(::getuid() != 0) {}

void Settings::useSingleUserModes() {
    globalFilesUmask = 022;
    EtcDirMode = 0755;
    CacheDirRootMode = 0755;
    CommonLogDirMode = 0755;
    LogDirMode = 0755;
}

Settings& settings() {
    static Settings instance;
    return instance;
}

void logLine(std::string_view text) {
    std::ostream& out = *settings().logstream;
    out << text << '\n';
    out.flush();
}

}  // namespace wex::nyxinst
