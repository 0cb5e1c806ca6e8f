# plghost validate's command line: exit statuses, --list, --only and seeds.
#   PLGHOST, PLUGIN, WORK   the program, a plug-in that passes, a folder for files
#   EMULATOR                as in expect_verdict.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/emulator.cmake)

function(expect_status status)
    execute_process(COMMAND ${emulator} ${PLGHOST} validate ${ARGN} RESULT_VARIABLE got OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT got EQUAL status)
        message(SEND_ERROR "validate ${ARGN}: exit status ${got}, expected ${status}\n${out}${err}")
    endif()
    set(out "${out}" PARENT_SCOPE)
endfunction()

# Bad command lines.
expect_status(2)
expect_status(2 --bogus ${PLUGIN_ARG})
expect_status(2 --seed)
expect_status(2 --seed -3 ${PLUGIN_ARG})
expect_status(2 --seed x ${PLUGIN_ARG})
expect_status(2 --timeout 0 ${PLUGIN_ARG})
expect_status(2 --only no-such-check ${PLUGIN_ARG})
expect_status(2 ${PLUGIN_ARG} ${PLUGIN_ARG})
expect_status(2 ${WORK_ARG}/no-such.plg)

# --list names every check, one a line, and --only narrows it.
expect_status(0 --list)
foreach(name exports symbols registration results call-order context-fields bounds determinism
             taps persistence hostile-stores cycles random-sequences timing)
    if(NOT out MATCHES "(^|\n)${name} ")
        message(SEND_ERROR "--list does not name ${name}:\n${out}")
    endif()
endforeach()
expect_status(0 --list --only "random*,tim?ng")
string(REGEX MATCHALL "[^\n]+" lines "${out}")
list(LENGTH lines n)
if(NOT n EQUAL 2)
    message(SEND_ERROR "--only \"random*,tim?ng\" lists ${n} checks:\n${out}")
endif()

# One line a check and the last line; a randomised check gives its seed, and
# the same seed gives the same report.
expect_status(0 --seed 12345 --only random-sequences,exports ${PLUGIN_ARG})
set(first "${out}")
if(NOT out MATCHES "\nPASS +exports +[^\n]+\nPASS +random-sequences +[^\n]+\\(seed 12345\\)\nSUCCESS\n$")
    message(SEND_ERROR "unexpected report:\n${out}")
endif()
expect_status(0 --seed 12345 --only random-sequences,exports ${PLUGIN_ARG})
if(NOT out STREQUAL first)
    message(SEND_ERROR "the same seed gave another report:\n${first}\n---\n${out}")
endif()

# A JSON file that cannot be written is an error after the checks.
expect_status(1 --only exports --json ${WORK_ARG}/no-such-dir/report.json ${PLUGIN_ARG})
