// What the crash-write driver and its walks agree on: file names, the key
// database password and the configuration the store must accept.
#pragma once

#include <cstddef>

#include "conf_base_keys.h"

namespace crash {

inline constexpr char kConfFile[] = "wexagent.ini";
inline constexpr char kPropFile[] = "state.properties";
inline constexpr char kLumlogFile[] = "wexlog.properties";
inline constexpr char kKeyDbFile[] = "key.kdb";
inline constexpr char kStashFile[] = "key.sth";
inline constexpr char kCertFile[] = "added.der";
inline constexpr char kSourceDbFile[] = "source.kdb";
inline constexpr char kNyxIniFile[] = "nyx.ini";
inline constexpr char kNyxPropsFile[] = "Nyx.properties";
inline constexpr char kNyxIndexFile[] = "NYX_files";
inline constexpr char kNyxJournalFile[] = "journal";
inline constexpr char kDbPassword[] = "crash walk password";
// The key store's files, below the run directory as below a base data directory.
inline constexpr char kKeystoreDb[] = "keydb/key.kdb";
inline constexpr char kKeystoreBackup[] = "keydb/key.kdb.bck";
// The software scan's catalogue list, and a scan output staged for upload.
inline constexpr char kCatalogListFile[] = "catalog_files.txt";
inline constexpr char kScanOutputFile[] = "wex_hw_output.gz";
inline constexpr char kStagedFile[] = "wex_hw_1700000000-.gz";
// The staged copy's content: several copy pieces.
inline constexpr std::size_t kScanOutputSize = 20000;

// A configuration the store accepts; it has no userdata1, so that a change
// of that key appends a line.
using conf_fixture::kBaseKeys;

}  // namespace crash
