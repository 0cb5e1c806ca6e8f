# A build for another processor against the build machine's own: for each
# case both plghosts start from the same settings file and canvas, and must
# give the same trace, exit status and stderr (each build's bin folder read as
# one, and the files it names as its own), the same canvas bytes and the same
# settings file bytes.
#   PLGHOST, BIN   this build's plghost and its bin folder (with the plug-in)
#   NATIVE_BIN     the bin folder of the build machine's build
#   WORK           a folder for the files
# The emulator's command comes from PLG_EMULATOR (tests/validator/emulator.cmake).
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../validator/emulator.cmake)

if(NOT EXISTS ${NATIVE_BIN}/plghost OR NOT EXISTS ${NATIVE_BIN}/DAZ_UVAZIVAD.plg)
    message(FATAL_ERROR "no plghost and DAZ_UVAZIVAD.plg in ${NATIVE_BIN}: build the default preset first")
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# Settings files the cases start from: none, one another program wrote
# (a comment, another group, a value the plug-in never writes), one it
# cannot parse as a number.
set(settings_none "")
set(settings_others "# written by hand\n[other]\nx=1\n\n[plugin_daz_uvazivad]\nenable=5\nlabel=kept\n")
set(settings_word "[plugin_daz_uvazivad]\nenable=yes\n")

# run(SIDE PROGRAM BIN CASE): one side's run of the case in the variables
# options, calls, settings, out; sets SIDE_status, SIDE_out, SIDE_err.
function(run side program bin case)
    set(ini ${WORK}/${case}-${side}.ini)
    if(NOT settings STREQUAL "none")
        file(WRITE ${ini} "${settings_${settings}}")
    endif()
    set(out_args)
    if(out)
        set(out_args --out ${WORK}/${case}-${side}${out})
    endif()
    if(calls STREQUAL "demo")
        set(command ${program} demo --out-dir ${WORK}/${case}-${side})
    else()
        set(command ${program} run --settings ${ini} ${options} ${out_args} ${bin}/DAZ_UVAZIVAD.plg ${calls})
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E env XDG_CONFIG_HOME=${WORK}/${case}-${side}-config ${command}
                    RESULT_VARIABLE status OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
    # The files each side names are its own.
    string(REPLACE "${bin}" "BIN" stderr "${stderr}")
    string(REPLACE "${WORK}/${case}-${side}" "OUT" stdout "${stdout}")
    string(REPLACE "${WORK}/${case}-${side}" "OUT" stderr "${stderr}")
    set(${side}_status "${status}" PARENT_SCOPE)
    set(${side}_out "${stdout}" PARENT_SCOPE)
    set(${side}_err "${stderr}" PARENT_SCOPE)
endfunction()

# Byte for byte, or both missing.
function(expect_same_file what a b)
    if(EXISTS ${a} AND EXISTS ${b})
        execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${a} ${b} RESULT_VARIABLE differ)
        if(differ)
            message(SEND_ERROR "${case_name}: ${what} differs: ${a} ${b}")
        endif()
    elseif(EXISTS ${a} OR EXISTS ${b})
        message(SEND_ERROR "${case_name}: ${what} only on one side: ${a} ${b}")
    endif()
endfunction()

set(number 0)
# same(NAME [SETTINGS none|others|word] [OPTIONS ...] [OUT .bmp|.png] CALLS ...),
# CALLS "demo" for plghost demo.
function(same name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "SETTINGS;OUT" "OPTIONS;CALLS")
    math(EXPR n "${number} + 1")
    set(number ${n} PARENT_SCOPE)
    set(case_name "${name}")
    set(case case${n})
    set(settings ${arg_SETTINGS})
    if(NOT settings)
        set(settings none)
    endif()
    set(options ${arg_OPTIONS})
    set(calls ${arg_CALLS})
    set(out ${arg_OUT})
    run(native ${NATIVE_BIN}/plghost ${NATIVE_BIN} ${case})
    set(program ${emulator} ${PLGHOST})
    run(emulated "${program}" ${BIN} ${case})
    if(NOT native_out STREQUAL emulated_out)
        message(SEND_ERROR "${name}: the traces differ\n--- native\n${native_out}--- emulated\n${emulated_out}")
    endif()
    if(NOT native_status STREQUAL emulated_status OR NOT native_err STREQUAL emulated_err)
        message(SEND_ERROR "${name}: native exit ${native_status} (${native_err}), emulated exit ${emulated_status} (${emulated_err})")
    endif()
    if(calls STREQUAL "demo")
        file(GLOB pictures RELATIVE ${WORK}/${case}-native ${WORK}/${case}-native/*)
        if(NOT pictures)
            message(SEND_ERROR "${name}: the native demo wrote no pictures")
        endif()
        foreach(p IN LISTS pictures)
            expect_same_file("demo picture ${p}" ${WORK}/${case}-native/${p} ${WORK}/${case}-emulated/${p})
        endforeach()
    elseif(out)
        if(NOT EXISTS ${WORK}/${case}-native${out} AND native_status EQUAL 0)
            message(SEND_ERROR "${name}: no canvas written")
        endif()
        expect_same_file("the canvas" ${WORK}/${case}-native${out} ${WORK}/${case}-emulated${out})
    endif()
    expect_same_file("the settings file" ${WORK}/${case}-native.ini ${WORK}/${case}-emulated.ini)
endfunction()

# Canvases from the native build: the switch on and painted, as BMP and PNG.
execute_process(COMMAND ${NATIVE_BIN}/plghost run --settings ${WORK}/canvas.ini --out ${WORK}/on.bmp
                        ${NATIVE_BIN}/DAZ_UVAZIVAD.plg init paint tap:200,100 paint
                RESULT_VARIABLE status OUTPUT_QUIET)
execute_process(COMMAND ${NATIVE_BIN}/plghost run --settings ${WORK}/canvas.ini --out ${WORK}/on.png
                        ${NATIVE_BIN}/DAZ_UVAZIVAD.plg init tap:200,100 paint tap:200,100 paint
                RESULT_VARIABLE status2 OUTPUT_QUIET)
if(NOT status EQUAL 0 OR NOT status2 EQUAL 0)
    message(FATAL_ERROR "the native plghost cannot write the canvases (exit ${status}, ${status2})")
endif()

# Taps over a grid around the button and its edges, painting after each row.
set(sweep init paint)
foreach(y RANGE 85 115 5)
    foreach(x RANGE 170 240 5)
        list(APPEND sweep tap:${x},${y})
    endforeach()
    list(APPEND sweep paint)
endforeach()

same("the typical tap" CALLS valid init info paint tap:200,100 destroy OUT .bmp)
same("switched off: the face greyed" CALLS init paint OUT .bmp)
same("switched on and off again, painted between" CALLS init paint tap:200,100 paint tap:200,100 paint OUT .png)
same("paint before init, taps on the hit rectangle's edges"
     CALLS paint tap:180,100 tap:230,100 tap:200,90 tap:200,110 tap:181,91 tap:229,109 paint init paint OUT .bmp)
same("a tap sweep over the button" CALLS ${sweep} OUT .bmp)
same("extreme tap coordinates" CALLS init tap:-2147483648,-2147483648 tap:2147483647,2147483647
     tap:-2147483648,100 tap:200,2147483647 paint OUT .bmp)
same("settings stored by another program" SETTINGS others CALLS valid init paint tap:200,100 paint OUT .bmp)
same("a setting that is no number" SETTINGS word CALLS valid init paint tap:200,100 OUT .png)
same("a BMP canvas in, painted on it" OPTIONS --canvas ${WORK}/on.bmp CALLS init paint tap:200,100 paint OUT .bmp)
same("a PNG canvas in, written as PNG" OPTIONS --canvas ${WORK}/on.png CALLS init tap:200,100 paint OUT .png)
same("canvas_bytes 0 draws nothing" OPTIONS --canvas-bytes 0 CALLS init paint tap:200,100 paint OUT .bmp)
same("a short canvas_bytes" OPTIONS --canvas-bytes 600000 CALLS init tap:200,100 paint OUT .bmp)
same("a refused attach" OPTIONS --fail-attach CALLS valid init OUT .bmp)
same("an unknown call" CALLS init wave OUT .bmp)
same("the demo" CALLS demo)
