# Agent core parsers: the state cache files with their validation.
wex_fuzz_target(fuzz_agent_cache SOURCES fuzz_agent_cache.cpp LIBS wex::agent)
wex_fuzz_target(fuzz_cmds_cache SOURCES fuzz_cmds_cache.cpp LIBS wex::agent)
