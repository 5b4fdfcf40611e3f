# The management server of the local run and the end-to-end tests: its
# request-body reader and its command line.
wex_fuzz_target(fuzz_mgmt_request
  SOURCES fuzz_mgmt_request.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/mgmt_request.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/mgmt_command_line.cpp
  LIBS wex::base)
target_include_directories(fuzz_mgmt_request PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
