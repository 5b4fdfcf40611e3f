# Shared compile flags: every target links wex::build_flags.
add_library(wex_build_flags INTERFACE)
add_library(wex::build_flags ALIAS wex_build_flags)
target_compile_features(wex_build_flags INTERFACE cxx_std_20)
target_compile_options(wex_build_flags INTERFACE
  $<$<COMPILE_LANGUAGE:CXX,C>:-Wall -Wextra -Wshadow -Wformat=2>
  $<$<BOOL:${WEX_WERROR}>:-Werror>)

if(WEX_SANITIZE)
  set(_wex_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_compile_options(wex_build_flags INTERFACE ${_wex_san})
  target_link_options(wex_build_flags INTERFACE ${_wex_san})
endif()
