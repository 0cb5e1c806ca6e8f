# Every check that plghost validate --list names has its section in
# docs/validate.md, which a failed check's line points at.
#   PLGHOST   the program
#   DOC       docs/validate.md
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${PLGHOST} validate --list OUTPUT_VARIABLE list RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "plghost validate --list: exit status ${status}")
endif()
file(READ ${DOC} doc)
string(REGEX MATCHALL "(^|\n)[a-z0-9-]+" names "${list}")
list(LENGTH names count)
if(count EQUAL 0)
    message(FATAL_ERROR "plghost validate --list names no check")
endif()
foreach(name IN LISTS names)
    string(STRIP "${name}" name)
    string(FIND "${doc}" "\n### `${name}`\n" at)
    if(at EQUAL -1)
        message(SEND_ERROR "${DOC} has no section \"### `${name}`\"")
    endif()
endforeach()
