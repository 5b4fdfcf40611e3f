// Fixed names of the package and of the installation directory.
#pragma once

namespace wex::nyxinst {

// This platform's directory inside the package (and below install/PARV_CLI).
inline constexpr char interp[] = "linux-x86_64";
inline constexpr char zrkBinDir[] = "bin";
inline constexpr char zrkPropertiesDir[] = "properties";
inline constexpr char zrkCfgDir[] = "config";
inline constexpr char zrkBinPluginsDir[] = "plugins";
inline constexpr char zrkBinCustomScannersDir[] = "customscanners";
inline constexpr char zrkCfgXssDir[] = "xss";
inline constexpr char auxDirInstall[] = "install";
inline constexpr char etcDir[] = "etc";
inline constexpr char binEtcDir[] = "bin/etc";
inline constexpr char binDir[] = "bin";
inline constexpr char UninstallFileName[] = ".uninst";
inline constexpr char nyxCommonDir[] = "NYX";
inline constexpr char logDir[] = "logs";
inline constexpr char cacheDir[] = "cache_data";
inline constexpr char nyxProps[] = "Nyx.properties";
inline constexpr char traceProps[] = "NyxTrace.properties";
inline constexpr char installProps[] = "nyx_install.properties";
// The scanner tools the installer runs, in <home>/bin.
inline constexpr char probecfgExe[] = "probecfg";
inline constexpr char probefsExe[] = "probefs";
// The installed-file index in the installation directory.
inline constexpr char NYX_FILE_INDEX[] = "NYX_files";

}  // namespace wex::nyxinst
