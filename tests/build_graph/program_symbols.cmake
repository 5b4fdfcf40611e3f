# cmake -DPROGRAM=<file> -DNM=<nm> -DREFUSED=<regex> -P program_symbols.cmake:
# fails when the program defines a symbol whose demangled name matches.
execute_process(COMMAND ${NM} -C --defined-only ${PROGRAM}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${PROGRAM}")
endif()
string(REGEX MATCHALL "[^\n]*(${REFUSED})[^\n]*" found "${symbols}")
if(found)
  list(JOIN found "\n" shown)
  message(FATAL_ERROR "${PROGRAM} holds code it must not link:\n${shown}")
endif()
