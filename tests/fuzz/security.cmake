# Security parsers: download signatures, Base64, stash files, key databases, cert.arm.
find_package(OpenSSL 3 REQUIRED)
wex_fuzz_target(fuzz_signature SOURCES fuzz_signature.cpp LIBS wex::security OpenSSL::Crypto
  DEFINITIONS QORVEX_TOOLKIT_DIR="${QORVEX_TOOLKIT_DIR}")
wex_fuzz_target(fuzz_base64 SOURCES fuzz_base64.cpp LIBS wex::security
  DEFINITIONS QORVEX_TOOLKIT_DIR="${QORVEX_TOOLKIT_DIR}")
add_dependencies(fuzz_signature qorvex_vyr)
add_dependencies(fuzz_base64 qorvex_vyr)
wex_fuzz_target(fuzz_stash_file SOURCES fuzz_stash_file.cpp LIBS wex::security qorvex_kdb)
wex_fuzz_target(fuzz_kdb_header SOURCES fuzz_kdb_header.cpp LIBS qorvex_kdb OpenSSL::Crypto)
wex_fuzz_target(fuzz_kdb_records SOURCES fuzz_kdb_records.cpp LIBS qorvex_kdb)
# cert.arm as the key store takes it in: decoded and read by the toolkit.
wex_fuzz_target(fuzz_cert_arm SOURCES fuzz_cert_arm.cpp LIBS wex::security OpenSSL::Crypto
  DEFINITIONS QORVEX_TOOLKIT_DIR="${QORVEX_TOOLKIT_DIR}")
add_dependencies(fuzz_cert_arm qorvex_ssl qorvex_km qorvex_kjni)
# The deployment's download.pub as the daemon start reads it.
wex_fuzz_target(fuzz_download_key SOURCES fuzz_download_key.cpp LIBS wex::security
  DEFINITIONS QORVEX_TOOLKIT_DIR="${QORVEX_TOOLKIT_DIR}")
add_dependencies(fuzz_download_key qorvex_vyr)
