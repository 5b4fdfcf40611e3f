# Scanner tool-set installer parsers: the package archive, the registry,
# text and property files, the installed-file index, the journal and the command line.
wex_fuzz_target(fuzz_nyx_zip SOURCES fuzz_nyx_zip.cpp LIBS wex::nyxinst)
wex_fuzz_target(fuzz_nyx_ini SOURCES fuzz_nyx_ini.cpp LIBS wex::nyxinst)
wex_fuzz_target(fuzz_nyx_text SOURCES fuzz_nyx_text.cpp LIBS wex::nyxinst)
wex_fuzz_target(fuzz_nyx_index SOURCES fuzz_nyx_index.cpp LIBS wex::nyxinst)
wex_fuzz_target(fuzz_nyx_journal SOURCES fuzz_nyx_journal.cpp LIBS wex::nyxinst)
wex_fuzz_target(fuzz_nyx_cmdline SOURCES fuzz_nyx_cmdline.cpp LIBS wex::nyxinst)
