# Common layer parsers.
wex_fuzz_target(fuzz_decode_agent_id SOURCES fuzz_decode_agent_id.cpp LIBS wex::common)
wex_fuzz_target(fuzz_conf_file SOURCES fuzz_conf_file.cpp LIBS wex::common)
wex_fuzz_target(fuzz_prop_file SOURCES fuzz_prop_file.cpp LIBS wex::common)
wex_fuzz_target(fuzz_install_helpers SOURCES fuzz_install_helpers.cpp LIBS wex::common)
if(NOT WEX_FUZZ)
  # It writes the shared log.properties below the build's system root, which
  # the common tests use too.
  set_tests_properties(fuzz_replay.fuzz_prop_file PROPERTIES RESOURCE_LOCK wex_system_root)
endif()
# The setup program's response file and older configuration files.
wex_fuzz_target(fuzz_setup_response SOURCES fuzz_setup_response.cpp LIBS wex::wexsetup)
wex_fuzz_target(fuzz_setup_old_conf SOURCES fuzz_setup_old_conf.cpp LIBS wex::wexsetup)
if(NOT WEX_FUZZ)
  # Both write the setup program's fixed files below the build's system root.
  set_tests_properties(fuzz_replay.fuzz_setup_response fuzz_replay.fuzz_setup_old_conf
                       PROPERTIES RESOURCE_LOCK wex_system_root)
endif()
