# Compiles one locale source for the tests: cmake -DSOURCE=... -DOUTPUT=... -P make_locale.cmake
# localedef reports warnings (categories POSIX lacks) with a non-zero status,
# so the locale is judged by what it wrote.
file(REMOVE_RECURSE ${OUTPUT})
execute_process(COMMAND localedef -i ${SOURCE} -f ANSI_X3.4-1968 ${OUTPUT}
                OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT EXISTS ${OUTPUT}/LC_NUMERIC)
  message(FATAL_ERROR "localedef did not make ${OUTPUT} from ${SOURCE}:\n${out}")
endif()
