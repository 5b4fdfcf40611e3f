# Common layer parsers.
wex_fuzz_target(fuzz_decode_agent_id SOURCES fuzz_decode_agent_id.cpp LIBS wex::common)
wex_fuzz_target(fuzz_conf_file SOURCES fuzz_conf_file.cpp LIBS wex::common)
# It writes the shared log.properties below the build's system root, which
# the common tests use too.
wex_fuzz_target(fuzz_prop_file SOURCES fuzz_prop_file.cpp LIBS wex::common SYSTEM_ROOT)
wex_fuzz_target(fuzz_install_helpers SOURCES fuzz_install_helpers.cpp LIBS wex::common)
# The setup program's response file and older configuration files; both
# write the setup program's fixed files below the build's system root.
wex_fuzz_target(fuzz_setup_response SOURCES fuzz_setup_response.cpp LIBS wex::wexsetup SYSTEM_ROOT)
wex_fuzz_target(fuzz_setup_old_conf SOURCES fuzz_setup_old_conf.cpp LIBS wex::wexsetup SYSTEM_ROOT)
