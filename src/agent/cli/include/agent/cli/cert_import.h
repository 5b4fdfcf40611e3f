// Import of a client certificate into the key store and reload of the
// communication settings (front end and certificate polling).
#pragma once

namespace wex::agent {

// Imports the personal certificate of the key database file: 0 imported,
// else the import's failure code (1, 2, 3, 4, 6, 7, 8, 9, 10, 12, -1).
int impCert(const char* file, const char* password);

// Reloads the configuration and the TLS environment: 0 done, else the
// reload's failure code (1, 5, 6, 21, -1).
int reloadConfiguration();

// -impcert file password: re-executes the program as -innerimpcert with the
// toolkit on its library path, the password on a pipe. Returns only on
// failure: 1 set-up failure; -1 the re-execution failed.
int importCertificate(char (*params)[512], int nparams);
// -innerimpcert file -: the import itself, the password read from the pipe
// the parent left on descriptor kPasswordFd (its standard input). 0 or a front-end result code.
int innerImportCertificate(char (*params)[512], int nparams);
// -sslreload in the daemon: 0, 1, 35 or 59.
int SSLReload(char (*params)[512], int nparams);

// The descriptor the re-executed import reads the password from: its
// standard input, never one the front end's files may hold.
inline constexpr int kPasswordFd = 0;

}  // namespace wex::agent
