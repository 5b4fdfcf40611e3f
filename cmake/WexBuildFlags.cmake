# Shared compile flags: every target links wex::build_flags.
add_library(wex_build_flags INTERFACE)
add_library(wex::build_flags ALIAS wex_build_flags)
target_compile_features(wex_build_flags INTERFACE cxx_std_20)
target_compile_options(wex_build_flags INTERFACE
  $<$<COMPILE_LANGUAGE:CXX,C>:-Wall -Wextra -Wshadow -Wformat=2>
  $<$<BOOL:${WEX_WERROR}>:-Werror>)

# At most one instrumented build per tree.
set(_wex_instrumented 0)
foreach(_opt WEX_SANITIZE WEX_TSAN WEX_FUZZ)
  if(${_opt})
    math(EXPR _wex_instrumented "${_wex_instrumented} + 1")
  endif()
endforeach()
if(_wex_instrumented GREATER 1)
  message(FATAL_ERROR "WEX_SANITIZE, WEX_TSAN and WEX_FUZZ each need a build tree of their own")
endif()

if(WEX_SANITIZE)
  set(_wex_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_compile_options(wex_build_flags INTERFACE ${_wex_san})
  target_link_options(wex_build_flags INTERFACE ${_wex_san})
endif()

if(WEX_TSAN)
  set(_wex_tsan -fsanitize=thread -fno-omit-frame-pointer)
  target_compile_options(wex_build_flags INTERFACE ${_wex_tsan})
  target_link_options(wex_build_flags INTERFACE ${_wex_tsan})
endif()

if(WEX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "WEX_FUZZ needs clang for libFuzzer: configure a fresh tree with "
                        "CC=clang-14 CXX=clang++-14 (scripts/fuzz-long does)")
  endif()
  # The libraries carry the coverage hooks; only the fuzz targets link the fuzzer's main.
  set(_wex_fuzz_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_compile_options(wex_build_flags INTERFACE -fsanitize=fuzzer-no-link ${_wex_fuzz_san})
  target_link_options(wex_build_flags INTERFACE ${_wex_fuzz_san})
endif()

# Records name source files relative to the tree, not the build machine's checkout.
target_compile_options(wex_build_flags INTERFACE
  -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
