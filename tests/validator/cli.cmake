# plghost validate's command line: exit statuses, --list, --only and seeds.
#   PLGHOST, PLUGIN, WORK   the program, a plug-in that passes, a folder for files
#   EMULATOR                as in expect_verdict.cmake
#   TIMEOUT                 the time limit of each check run (empty: the default)
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/emulator.cmake)

function(expect_status status)
    execute_process(COMMAND ${emulator} ${PLGHOST} validate ${ARGN} RESULT_VARIABLE got OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT got EQUAL status)
        message(SEND_ERROR "validate ${ARGN}: exit status ${got}, expected ${status}\n${out}${err}")
    endif()
    set(out "${out}" PARENT_SCOPE)
    set(err "${err}" PARENT_SCOPE)
endfunction()
set(limit)
if(TIMEOUT)
    set(limit --timeout ${TIMEOUT})
endif()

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
expect_status(0 --seed 12345 --only random-sequences,exports ${limit} ${PLUGIN_ARG})
set(first "${out}")
if(NOT out MATCHES "\nPASS +exports +[^\n]+\nPASS +random-sequences +[^\n]+\\(seed 12345\\)\nSUCCESS\n$")
    message(SEND_ERROR "unexpected report:\n${out}")
endif()
expect_status(0 --seed 12345 --only random-sequences,exports ${limit} ${PLUGIN_ARG})
if(NOT out STREQUAL first)
    message(SEND_ERROR "the same seed gave another report:\n${first}\n---\n${out}")
endif()

# A JSON file that cannot be written is an error after the checks.
expect_status(1 --only exports --json ${WORK_ARG}/no-such-dir/report.json ${PLUGIN_ARG})

# A check that cannot be started stops the run at once with one line on
# stderr, exit status 1: an emulator that is not there, and for a build that
# runs under an emulator, none named (its children are programs for another
# processor). Wine runs the Windows build's children itself.
if(NOT drive_paths)
    # Under qemu-user the child of posix_spawn cannot tell the spawn that its
    # exec failed: it ends with exit status 127, which the line names then.
    set(values /nonexistent/emulator)
    set(patterns "(/nonexistent/emulator: No such file or directory|exit status 127 before it began)")
    if(emulator)
        list(APPEND values "")
        list(APPEND patterns "exit status 127 before it began \\(a program for another processor\\? PLG_EMULATOR must name")
    endif()
    set(saved "$ENV{PLG_EMULATOR}")
    foreach(value expected IN ZIP_LISTS values patterns)
        set(ENV{PLG_EMULATOR} "${value}")
        expect_status(1 --only exports ${PLUGIN_ARG})
        string(REGEX MATCHALL "[^\n]+" lines "${err}")
        list(LENGTH lines n)
        if(NOT n EQUAL 1 OR NOT err MATCHES "^plghost validate: cannot start the checks: [^\n]*${expected}"
           OR out MATCHES "(PASS|FAIL|CRASH|TIMEOUT) ")
            message(SEND_ERROR "PLG_EMULATOR=\"${value}\": expected one line matching ${expected}, got\n${out}${err}")
        endif()
    endforeach()
    set(ENV{PLG_EMULATOR} "${saved}")
endif()
