# Common layer parsers.
wex_fuzz_target(fuzz_decode_agent_id SOURCES fuzz_decode_agent_id.cpp LIBS wex::common)
