# plghost validate's command line: exit statuses, --list, --only, --skip,
# seeds, --strict, --quiet, --in-process and several plug-ins in one run.
#   PLGHOST, PLUGIN, WORK   the program, a plug-in that passes, a folder for files
#   BROKEN, WARNS           a plug-in without plg_submenu_up, one exporting an
#                           extra symbol
#   TMPDIR_REMOVED          one that replaces $TMPDIR by a file (POSIX; else empty)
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

# Bad command lines, validate's and info's, are in the table of every
# command's (tests/cli/plghost_test.cpp, EveryBadCommandLineOfEveryCommand).

# --list names every check, one a line with what it checks; --only and
# --skip narrow it by the same patterns, whatever the checks are.
function(listed_names var)
    # A description's semicolons are no list's.
    string(REPLACE ";" "," text "${out}")
    string(REGEX MATCHALL "[^\n]+" lines "${text}")
    set(names "")
    foreach(line IN LISTS lines)
        if(NOT line MATCHES "^([a-z][a-z0-9-]*)  +[^ ]")
            message(SEND_ERROR "validate ${ARGN}: not a check's name and what it checks: \"${line}\"")
        endif()
        list(APPEND names "${CMAKE_MATCH_1}")
    endforeach()
    set(${var} "${names}" PARENT_SCOPE)
endfunction()
expect_status(0 --list)
listed_names(checks --list)
set(unique ${checks})
list(REMOVE_DUPLICATES unique)
list(LENGTH checks total)
list(LENGTH unique distinct)
if(total LESS 2 OR NOT distinct EQUAL total)
    message(SEND_ERROR "--list names ${total} checks, ${distinct} of them distinct:\n${out}")
endif()
# The patterns' own checks, in the order of the list; the names this file
# runs are among them.
set(picked "")
set(kept "")
foreach(name IN LISTS checks)
    if(name MATCHES "^random.*$" OR name MATCHES "^tim.ng$")
        list(APPEND picked ${name})
    else()
        list(APPEND kept ${name})
    endif()
endforeach()
foreach(name exports symbols results random-sequences)
    if(NOT name IN_LIST checks)
        message(SEND_ERROR "--list does not name ${name}:\n${out}")
    endif()
endforeach()
expect_status(0 --list --only "random*,tim?ng")
listed_names(only --list --only "random*,tim?ng")
if(NOT only STREQUAL picked)
    message(SEND_ERROR "--only \"random*,tim?ng\" lists \"${only}\", expected \"${picked}\"")
endif()
expect_status(0 --list --skip "random*" --skip "tim?ng")
listed_names(rest --list --skip "random*" --skip "tim?ng")
if(NOT rest STREQUAL kept)
    message(SEND_ERROR "--skip \"random*\" --skip \"tim?ng\" lists \"${rest}\", expected \"${kept}\"")
endif()

# One line a check and the last line; a randomised check gives its seed, and
# the same seed gives the same report (with a limit that a loaded machine
# keeps to).
expect_status(0 --seed 12345 --only random-sequences,exports ${limit} ${PLUGIN_ARG})
set(first "${out}")
if(NOT out MATCHES "\nPASS +exports +[^\n]+\nPASS +random-sequences +[^\n]+\\(seed 12345\\)\nSUCCESS\n$")
    message(SEND_ERROR "unexpected report:\n${out}")
endif()
expect_status(0 --seed 12345 --only random-sequences,exports ${limit} ${PLUGIN_ARG})
if(NOT out STREQUAL first)
    message(SEND_ERROR "the same seed gave another report:\n${first}\n---\n${out}")
endif()

# A JSON file that cannot be written is an error of the tool after the
# checks, 2 as for a bad command line (1 is for a failed check).
expect_status(2 --only exports --json ${WORK_ARG}/no-such-dir/report.json ${PLUGIN_ARG})

# --strict: a WARN fails. --quiet: only what did not pass, and the summary.
expect_status(0 --only symbols ${WARNS_ARG})
if(NOT out MATCHES "\nWARN +symbols ")
    message(SEND_ERROR "no WARN for an extra export:\n${out}")
endif()
expect_status(1 --strict --only symbols ${WARNS_ARG})
if(NOT out MATCHES "\nWARN +symbols [^\n]+\nFAILURE: 1 of 1 checks\n$")
    message(SEND_ERROR "--strict does not fail on a WARN:\n${out}")
endif()
expect_status(0 --quiet --only exports,symbols,results ${PLUGIN_ARG})
if(NOT out MATCHES "^plghost validate [^\n]+\nSUCCESS\n$")
    message(SEND_ERROR "--quiet printed what passed:\n${out}")
endif()
# A WARN passes, but --quiet still shows it.
expect_status(0 --quiet --only exports,symbols,results ${WARNS_ARG})
if(NOT out MATCHES "^plghost validate [^\n]+\nWARN +symbols [^\n]+\nSUCCESS\n$")
    message(SEND_ERROR "--quiet left out a WARN:\n${out}")
endif()

# Several plug-ins: one block each, and exit status 1 when any failed.
expect_status(1 --quiet --only exports ${PLUGIN_ARG} ${BROKEN_ARG} ${PLUGIN_ARG})
string(REGEX MATCHALL "plghost validate [^\n]+" headers "${out}")
list(LENGTH headers n)
if(NOT n EQUAL 3 OR NOT out MATCHES "\nFAIL +exports +missing entry point: plg_submenu_up \\(see docs/validate.md#exports\\)\nFAILURE: 1 of 1 checks\n"
   OR NOT out MATCHES "\nFAILURE: 1 of 3 plug-ins\n$")
    message(SEND_ERROR "three plug-ins, one broken:\n${out}")
endif()

# In the validator's own process: the same verdicts, one check after the other.
expect_status(0 --in-process --seed 5 --only exports,results,random-sequences ${PLUGIN_ARG})
if(NOT out MATCHES "in-process\nPASS +exports [^\n]+\nPASS +results [^\n]+\nPASS +random-sequences [^\n]+\\(seed 5\\)\nSUCCESS\n$")
    message(SEND_ERROR "--in-process:\n${out}")
endif()
expect_status(1 --in-process --only exports ${BROKEN_ARG})
# There the checks share the process, and with it what a plug-in did to it:
# once the plug-in of one check has made the temporary folder unusable, the
# next check's harness says whose doing that is, and the run goes on.
if(TMPDIR_REMOVED)
    set(tmp ${WORK}/in-process-tmp)
    file(REMOVE_RECURSE ${tmp})
    file(MAKE_DIRECTORY ${tmp})
    execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${tmp} ${emulator} ${PLGHOST} validate
                            --in-process --only results,taps ${TMPDIR_REMOVED}
                    RESULT_VARIABLE got OUTPUT_VARIABLE out ERROR_VARIABLE err)
    file(REMOVE_RECURSE ${tmp})
    if(NOT got EQUAL 1 OR NOT out MATCHES "\nFAIL +taps +the plug-in made the temporary folder unusable: ")
        message(SEND_ERROR "--in-process after a plug-in replaced TMPDIR: exit status ${got}\n${out}${err}")
    endif()
endif()

# plghost info on a plg_valid of another value than the interface's: loads,
# and says what the host application does with it.
execute_process(COMMAND ${emulator} ${PLGHOST} info ${VALID_ZERO_ARG} RESULT_VARIABLE got
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT got EQUAL 0 OR NOT out MATCHES "\nplg_valid +0  WARN: plg_valid returns 3 \\(PLG_VALID_YES\\); a host unloads")
    message(SEND_ERROR "info on a plg_valid of 0: exit status ${got}\n${out}${err}")
endif()
execute_process(COMMAND ${emulator} ${PLGHOST} info ${PLUGIN_ARG} OUTPUT_VARIABLE out)
if(out MATCHES "WARN")
    message(SEND_ERROR "info warns on a plug-in that keeps the rules:\n${out}")
endif()

# A check that cannot be started stops the run at once with one line on
# stderr, exit status 1: for a build that runs under an emulator, an emulator
# that is not there, or none named (its children are programs for another
# processor). A native build reads no PLG_EMULATOR: a stray one is named in
# one line and the checks run as ever. Wine runs the Windows build's children
# itself.
if(NOT drive_paths)
    set(saved "$ENV{PLG_EMULATOR}")
    if(emulator)
        # Under qemu-user the child of posix_spawn cannot tell the spawn that
        # its exec failed: it ends with exit status 127, which the line names then.
        foreach(value expected IN ZIP_LISTS "/nonexistent/emulator;" "(/nonexistent/emulator: No such file or directory|exit status 127 before it began);exit status 127 before it began \\(a program for another processor\\? PLG_EMULATOR must name")
            set(ENV{PLG_EMULATOR} "${value}")
            expect_status(1 --only exports ${PLUGIN_ARG})
            string(REGEX MATCHALL "[^\n]+" lines "${err}")
            list(LENGTH lines n)
            if(NOT n EQUAL 1 OR NOT err MATCHES "^plghost validate: cannot start the checks: [^\n]*${expected}"
               OR out MATCHES "(PASS|FAIL|CRASH|TIMEOUT) ")
                message(SEND_ERROR "PLG_EMULATOR=\"${value}\": expected one line matching ${expected}, got\n${out}${err}")
            endif()
        endforeach()
    else()
        set(ENV{PLG_EMULATOR} "/nonexistent/emulator -L /nowhere")
        expect_status(0 --only exports,symbols ${PLUGIN_ARG})
        if(NOT err STREQUAL "plghost validate: PLG_EMULATOR (/nonexistent/emulator -L /nowhere) ignored: this plghost runs its checks natively\n"
           OR NOT out MATCHES "PASS     exports" OR out MATCHES "CRASH")
            message(SEND_ERROR "a stray PLG_EMULATOR: expected one line and the checks run, got\n${out}${err}")
        endif()
    endif()
    set(ENV{PLG_EMULATOR} "${saved}")
endif()
