# Key-tool parsers: the command line with its tokenizer and factory, script
# lines, distinguished names, S/MIME bodies; the toolkit's RFC 2253 names and
# PKCS#10 requests. The toolkit libraries are found in the build.
foreach(_target fuzz_keytool_cmdline fuzz_keytool_script fuzz_keytool_dn fuzz_keytool_smime
    fuzz_keytool_rfc2253 fuzz_keytool_pkcs10)
  wex_fuzz_target(${_target} SOURCES ${_target}.cpp LIBS wex::keytool)
  set_target_properties(${_target} PROPERTIES BUILD_RPATH ${QORVEX_LIB_DIR})
endforeach()
# The entry flags a PKCS#11 token keeps in a data object.
wex_fuzz_target(fuzz_token_flags SOURCES fuzz_token_flags.cpp LIBS qorvex_kdb)
target_include_directories(fuzz_token_flags PRIVATE ${PROJECT_SOURCE_DIR}/platform/qorvex/km)
