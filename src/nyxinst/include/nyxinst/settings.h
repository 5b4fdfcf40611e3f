// Process-wide settings of the installer: its command line sets them once,
// every flow reads them.
#pragma once

#include <sys/types.h>

#include <iosfwd>
#include <string>
#include <string_view>

namespace wex::nyxinst {

// Build date (yy/mm/dd), "nyx_" and the dotted version of what this installer installs.
inline constexpr char kVersionText[] = "14/06/22nyx_2.7.0.2042";

// Directory every package entry lies below; the command line appends the
// platform directory (`interp`) and '/'.
inline constexpr char kZrkBuildRoot[] = "nyximage/";

inline constexpr char kProviderStandard[] = "provider_standard";
inline constexpr char kProviderCache[] = "provider_cache";
inline constexpr char kProviderRemoteCache[] = "provider_remote_cache";

struct Settings {
    Settings();

    std::ostream* logstream;  // standard output unless -o names a file
    bool localInstall;        // a per-user installation: the default for a non-administrator
    std::string zrkPackage;
    std::string fileScannerMode = kProviderCache;
    bool skipExploiterRegistration = false;
    bool ignoreNonFatalErrors = false;
    bool ignoreUpdateErrors = false;
    mode_t globalFilesUmask = 0;
    // The tools run as root: their configuration is not anyone's to change,
    // and the shared directories are sticky so nobody replaces another's files.
    mode_t EtcDirMode = 0755;
    mode_t CacheDirRootMode = 01777;
    mode_t CommonLogDirMode = 01777;
    mode_t LogDirMode = 01777;
    mode_t MorvelCommonDirMode = 01777;
    bool applySingleUserMode = false;
    bool createSingleUserModeFile = false;

    // Prefix of every package entry; the command line completes it.
    std::string zrkFileRoot = kZrkBuildRoot;

    // Single-user permissions: mask 022 and the four per-installation modes 0755.
    void useSingleUserModes();
};

// The one instance of the run.
Settings& settings();

// One line on the log stream, ended by a line end.
void logLine(std::string_view text);

}  // namespace wex::nyxinst
