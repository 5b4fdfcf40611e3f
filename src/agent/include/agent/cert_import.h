// Import of a client certificate into the key store and reload of the
// communication settings (front end and certificate polling).
#pragma once

namespace wex::agent {

// Imports the personal certificate of the key database file: 0 imported,
// else the import's failure code.
int impCert(const char* file, const char* password);

// Reloads the configuration and the TLS environment: 0 done, else the
// reload's failure code.
int reloadConfiguration();

}  // namespace wex::agent
