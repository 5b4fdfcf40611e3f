# cmake -DPROGRAM=<file> -DNM=<nm> -DREFUSED=<regex> -P program_symbols.cmake:
# fails when the program defines a symbol whose demangled name matches,
# printing each as "refused symbol: <nm line>" (unwrapped, for the tests
# that look for them).
execute_process(COMMAND ${NM} -C --defined-only ${PROGRAM}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${PROGRAM}")
endif()
string(REGEX MATCHALL "[^\n]*(${REFUSED})[^\n]*" found "${symbols}")
if(found)
  foreach(line IN LISTS found)
    message(NOTICE "refused symbol: ${line}")
  endforeach()
  message(FATAL_ERROR "${PROGRAM} holds code it must not link")
endif()
