# Builds one target of a table of cases that build or fail (the link
# refusals; the headers a library keeps to itself) and checks the outcome:
#   cmake -DBUILD_DIR=dir -DTARGET=name -DMISSING=name|"" -P build_case.cmake
# MISSING empty: the build succeeds. Otherwise it fails, and the compiler's
# or linker's output names MISSING, the entry point or the header (not some
# unrelated error).
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${TARGET}
                OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE rc)
if(MISSING STREQUAL "")
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${TARGET} did not build:\n${output}")
    endif()
    return()
endif()
if(rc EQUAL 0)
    message(FATAL_ERROR "${TARGET} built, though it should fail over ${MISSING}")
endif()
if(NOT output MATCHES "${MISSING}")
    message(FATAL_ERROR "${TARGET} failed, but not over ${MISSING}:\n${output}")
endif()
