# One generated header carries the compile-time system root; nothing at run
# time (no environment variable) can redirect the fixed system paths.
configure_file(${CMAKE_CURRENT_LIST_DIR}/system_root.h.in
               ${CMAKE_BINARY_DIR}/generated/wex/system_root.h @ONLY)
add_library(wex_system_root INTERFACE)
add_library(wex::system_root ALIAS wex_system_root)
target_include_directories(wex_system_root INTERFACE ${CMAKE_BINARY_DIR}/generated)
