# Logging library parsers: printf formats of the engine and of message
# binding, the properties reader (into the log manager and into a property
# list), and the two tokenizers.
wex_fuzz_target(fuzz_lum_printf SOURCES fuzz_lum_printf.cpp LIBS wex::lumlog)
wex_fuzz_target(fuzz_lum_aprintf SOURCES fuzz_lum_aprintf.cpp LIBS wex::lumlog)
wex_fuzz_target(fuzz_lum_readprops SOURCES fuzz_lum_readprops.cpp LIBS wex::lumlog)
wex_fuzz_target(fuzz_lum_strtok SOURCES fuzz_lum_strtok.cpp LIBS wex::lumlog)
