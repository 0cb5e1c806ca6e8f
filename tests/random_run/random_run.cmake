# plghost run --random on this build against the golden trace, which every
# build of the same behaviour (native, 32-bit, ARM under qemu, PE under Wine)
# must print byte for byte:
#   PLGHOST, PLUGIN   this build's plghost and DAZ_UVAZIVAD.plg
#   GOLDEN            the expected trace of --random COUNT --seed SEED
#   WORK              a folder for what this build printed
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../validator/emulator.cmake)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
# The default settings hold the switch on: a run of its own store never sees
# them.
file(WRITE ${WORK}/config/plghost/settings.ini "[plugin_daz_uvazivad]\nenable=1\n")

function(random_run var seed)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env XDG_CONFIG_HOME=${WORK}/config
                            ${emulator} ${PLGHOST} run --random ${COUNT} --seed ${seed} ${PLUGIN_ARG}
                    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "plghost run --random ${COUNT} --seed ${seed}: exit ${status}\n${err}")
    endif()
    set(${var} "${out}" PARENT_SCOPE)
endfunction()

# A PE build's own store is a registry key, HKCU\Software\plghost-plghost-random-...,
# of the run's alone: none is left after it, in either of plghost.exe's two
# processes.
function(random_keys var)
    set(keys "")
    if(drive_paths)
        execute_process(COMMAND ${emulator} reg query "HKCU\\Software" OUTPUT_VARIABLE listing
                        ERROR_QUIET)
        string(REGEX MATCHALL "plghost-plghost-random-[^\r\n]*" keys "${listing}")
    endif()
    set(${var} "${keys}" PARENT_SCOPE)
endfunction()
random_keys(keys_before)

random_run(first ${SEED})
random_run(second ${SEED})
file(WRITE ${WORK}/seed-${SEED}.trace "${first}")
if(NOT first STREQUAL second)
    file(WRITE ${WORK}/seed-${SEED}-again.trace "${second}")
    message(SEND_ERROR "two runs of seed ${SEED} differ: ${WORK}/seed-${SEED}.trace and -again.trace")
endif()
file(READ ${GOLDEN} golden)
if(NOT first STREQUAL golden)
    message(SEND_ERROR "the trace of seed ${SEED} is not the golden one: diff ${GOLDEN} ${WORK}/seed-${SEED}.trace")
endif()
# The seed is used: the next one takes another path.
math(EXPR other "${SEED} + 1")
random_run(next ${other})
if(next STREQUAL first)
    message(SEND_ERROR "seeds ${SEED} and ${other} give the same trace")
endif()
random_keys(keys_after)
if(keys_before)
    list(REMOVE_ITEM keys_after ${keys_before})
endif()
if(keys_after)
    message(SEND_ERROR "the runs left their stores in the registry: ${keys_after}")
endif()
