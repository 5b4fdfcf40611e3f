# Agent core parsers: the state cache files with their validation.
wex_fuzz_target(fuzz_agent_cache SOURCES fuzz_agent_cache.cpp LIBS wex::agent)
wex_fuzz_target(fuzz_cmds_cache SOURCES fuzz_cmds_cache.cpp LIBS wex::agent)
# The command queue read back from cmds.properties and scheduled.
wex_fuzz_target(fuzz_cmds_queue SOURCES fuzz_cmds_queue.cpp LIBS wex::agent)
target_include_directories(fuzz_cmds_queue PRIVATE ${PROJECT_SOURCE_DIR}/src/agent/schedule)
# The local command channel's records and answers, and the launch pipe's
# records the launcher reads from the daemon.
wex_fuzz_target(fuzz_cli_record SOURCES fuzz_cli_record.cpp LIBS wex::agent wex::base)
wex_fuzz_target(fuzz_launch_pipe SOURCES fuzz_launch_pipe.cpp LIBS wex::agent wex::base)
# The scanner registry, and scanner output staged for upload with the
# hardware scan's change detection.
wex_fuzz_target(fuzz_nyx_registry SOURCES fuzz_nyx_registry.cpp LIBS wex::agent)
target_include_directories(fuzz_nyx_registry PRIVATE ${PROJECT_SOURCE_DIR}/src/agent/scan)
wex_fuzz_target(fuzz_scan_output SOURCES fuzz_scan_output.cpp LIBS wex::agent wex::security
  DEFINITIONS QORVEX_TOOLKIT_DIR="${QORVEX_TOOLKIT_DIR}")
target_include_directories(fuzz_scan_output PRIVATE ${PROJECT_SOURCE_DIR}/src/agent/scan)
add_dependencies(fuzz_scan_output qorvex_vyr)
# The installer arguments of a self-update answer, split into words.
wex_fuzz_target(fuzz_installer_arguments SOURCES fuzz_installer_arguments.cpp LIBS wex::agent)
# Parameter files of -read_parameters applied with a local directory.
wex_fuzz_target(fuzz_params SOURCES fuzz_params.cpp LIBS wex::agent)
target_include_directories(fuzz_params PRIVATE ${PROJECT_SOURCE_DIR}/src/agent/schedule)
# The agent's command line as the front end parses it.
wex_fuzz_target(fuzz_cli_args SOURCES fuzz_cli_args.cpp LIBS wex::agent)
