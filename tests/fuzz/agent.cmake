# Agent core parsers: the state cache files with their validation.
wex_fuzz_target(fuzz_agent_cache SOURCES fuzz_agent_cache.cpp LIBS wex::agent)
wex_fuzz_target(fuzz_cmds_cache SOURCES fuzz_cmds_cache.cpp LIBS wex::agent)
# The command queue read back from cmds.properties and scheduled.
wex_fuzz_target(fuzz_cmds_queue SOURCES fuzz_cmds_queue.cpp LIBS wex::agent)
target_include_directories(fuzz_cmds_queue PRIVATE ${PROJECT_SOURCE_DIR}/src/agent)
# The local command channel's records and answers, and the launch pipe's
# records the launcher reads from the daemon.
wex_fuzz_target(fuzz_cli_record SOURCES fuzz_cli_record.cpp LIBS wex::agent wex::base)
wex_fuzz_target(fuzz_launch_pipe SOURCES fuzz_launch_pipe.cpp LIBS wex::agent wex::base)
