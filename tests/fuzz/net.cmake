# Server communication parsers: protocol lines and fields, HTTP answers.
wex_fuzz_target(fuzz_scp_protocol SOURCES fuzz_scp_protocol.cpp LIBS wex::net)
wex_fuzz_target(fuzz_http_response SOURCES fuzz_http_response.cpp LIBS wex::net)
# Service answers: the payload readers and the answer half of service execution.
wex_fuzz_target(fuzz_service_answers SOURCES fuzz_service_answers.cpp LIBS wex::net wex::agent)
target_include_directories(fuzz_service_answers PRIVATE ${PROJECT_SOURCE_DIR}/src/agent/services)
