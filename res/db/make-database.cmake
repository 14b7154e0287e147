# Makes the deployed device database from its schema, only when the file is absent: an existing
# database holds the site's devices and is never overwritten.
if(EXISTS "${DATABASE}")
    return()
endif()
set(partial "${DATABASE}.partial")
file(REMOVE "${partial}")
execute_process(COMMAND "${SQLITE3}" "${partial}" INPUT_FILE "${SCHEMA}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    file(REMOVE "${partial}")
    message(FATAL_ERROR "Cannot make ${DATABASE} from ${SCHEMA}")
endif()
file(RENAME "${partial}" "${DATABASE}")
