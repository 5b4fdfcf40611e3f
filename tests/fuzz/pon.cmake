# Text services parsers: code-set tables, conversions, printf formats,
# catalogues and their source, locale names.
wex_fuzz_target(fuzz_pon_table SOURCES fuzz_pon_table.cpp LIBS wex::pon)
wex_fuzz_target(fuzz_pon_convert SOURCES fuzz_pon_convert.cpp LIBS wex::pon
  DEFINITIONS PON_FUZZ_CODESET_DIR="${CMAKE_BINARY_DIR}/generic/codeset")
add_dependencies(fuzz_pon_convert codeset_tables)
wex_fuzz_target(fuzz_pon_printf SOURCES fuzz_pon_printf.cpp LIBS wex::pon)
wex_fuzz_target(fuzz_pon_catalog SOURCES fuzz_pon_catalog.cpp LIBS wex::pon)
wex_fuzz_target(fuzz_pon_catsource SOURCES fuzz_pon_catsource.cpp LIBS wex::pon_catc)
wex_fuzz_target(fuzz_pon_locale SOURCES fuzz_pon_locale.cpp LIBS wex::pon)
