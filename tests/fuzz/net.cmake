# Server communication parsers: protocol lines and fields, HTTP answers.
wex_fuzz_target(fuzz_scp_protocol SOURCES fuzz_scp_protocol.cpp LIBS wex::net)
wex_fuzz_target(fuzz_http_response SOURCES fuzz_http_response.cpp LIBS wex::net)
