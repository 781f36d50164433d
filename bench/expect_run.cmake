# Runs a program and passes when it exits with status 0 and its standard output matches a
# regular expression; shows what it printed either way.
#   cmake -DPROGRAM=program "-DARGS=a;b" -DEXPECT=regex -P expect_run.cmake
execute_process(COMMAND "${PROGRAM}" ${ARGS}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT status STREQUAL "0")
    message(FATAL_ERROR "${PROGRAM} ended with status '${status}', expected 0")
endif()
if(NOT out MATCHES "${EXPECT}")
    message(FATAL_ERROR "the output of ${PROGRAM} does not match '${EXPECT}'")
endif()
