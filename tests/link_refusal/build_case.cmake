# Builds one plug-in target of the link-refusal table and checks the outcome:
#   cmake -DBUILD_DIR=dir -DTARGET=name -DMISSING=entry|"" -P build_case.cmake
# MISSING empty: the build succeeds. Otherwise it fails, and the linker's
# output names the entry point (not some unrelated error).
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${TARGET}
                OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE rc)
if(MISSING STREQUAL "")
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "the complete plug-in ${TARGET} did not build:\n${output}")
    endif()
    return()
endif()
if(rc EQUAL 0)
    message(FATAL_ERROR "${TARGET}, without ${MISSING}, built")
endif()
if(NOT output MATCHES "${MISSING}")
    message(FATAL_ERROR "${TARGET} failed, but not over ${MISSING}:\n${output}")
endif()
