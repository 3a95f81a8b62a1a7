# Fails when the program carries a symbol that matches FORBIDDEN, or lacks the one that REQUIRED
# names (so that a stripped program, with no symbols to look at, never passes).
# cmake -DNM=nm -DPROGRAM=path -DREQUIRED=name -DFORBIDDEN=regex -P linked_symbols.cmake
execute_process(COMMAND "${NM}" -C "${PROGRAM}" OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${PROGRAM}")
endif()
if(NOT symbols MATCHES "${REQUIRED}")
  message(FATAL_ERROR "${PROGRAM} has no symbol ${REQUIRED}: no symbols to check")
endif()
string(REGEX MATCHALL "[^\n]*(${FORBIDDEN})[^\n]*" found "${symbols}")
if(found)
  list(JOIN found "\n" lines)
  message(FATAL_ERROR "${PROGRAM} carries what it does not use:\n${lines}")
endif()
