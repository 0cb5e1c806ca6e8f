# The plug-ins of faulty_plugin.c, whose faults show only on some hosts or to
# a tool that looks for them, each with the verdict it deserves where it
# shows. Included by CMakeLists.txt, whose plg_validate_test it uses.

# plg_faulty_plugin(NAME DEFINE [LIBS...]): bin/faulty_NAME.plg.
function(plg_faulty_plugin name define)
    set(target faulty_${name})
    add_library(${target} MODULE faulty_plugin.c)
    target_link_libraries(${target} PRIVATE plg_interface plg_warnings ${ARGN})
    target_compile_definitions(${target} PRIVATE ${define})
    set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".plg" BUILD_RPATH "$ORIGIN")
    if(WIN32)
        target_compile_definitions(${target} PRIVATE "PLG_EXPORT=__declspec(dllexport)")
    else()
        target_compile_definitions(${target} PRIVATE
            "PLG_EXPORT=__attribute__((visibility(\"default\")))")
    endif()
endfunction()

# The record's address kept in 32 bits: on a 64-bit host the record lies
# above 4 GiB, and the message says what the fault was; a 32-bit host runs
# it as the author meant.
plg_faulty_plugin(int_pointer FAULTY_INT_POINTER)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    plg_validate_test(int-pointer ${CMAKE_BINARY_DIR}/bin/faulty_int_pointer.plg bounds bounds CRASH
                      TIMEOUT ${plg_check_limit}
                      REASON "in plg_update_submenu .*: the context record lies above 4 GiB: a pointer kept in 32 bits faults \\(at 0x00000000[0-9a-f]+, the address 0x0000[0-9a-f]+ cut to 32 bits\\)$")
else()
    plg_validate_test(int-pointer ${CMAKE_BINARY_DIR}/bin/faulty_int_pointer.plg bounds bounds PASS
                      TIMEOUT ${plg_check_limit})
endif()

# What a host application does not expect while it loads a plug-in or calls
# it: output (it has no console), and the settings or the game input used
# before any call. WARN, saying what was seen: name | definition | libraries
# | what the message says.
set(faulty_load_cases
    "prints-at-load|FAULTY_PRINTS_AT_LOAD||the plug-in printed 'plug-in loaded' on standard output while loading"
    "prints-in-paint|FAULTY_PRINTS_IN_PAINT||the plug-in printed 'painting' on standard error in plg_update_submenu"
    "reads-at-load|FAULTY_READS_AT_LOAD|classlib|the plug-in read the setting faulty/taps while loading, before plg_valid"
    "input-at-load|FAULTY_INPUT_AT_LOAD|gx|the plug-in opened the game input while loading")
foreach(case IN LISTS faulty_load_cases)
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 name)
    list(GET fields 1 define)
    list(GET fields 2 libs)
    list(GET fields 3 says)
    string(REPLACE "-" "_" target_name ${name})
    plg_faulty_plugin(${target_name} ${define} ${libs})
    plg_validate_test(${name} ${CMAKE_BINARY_DIR}/bin/faulty_${target_name}.plg load-time load-time
                      WARN TIMEOUT ${plg_check_limit} SAYS "${says}")
endforeach()

plg_faulty_plugin(uninitialised FAULTY_UNINITIALISED)
# Bytes of the heap nobody wrote, painted: validate --memcheck names the
# function that painted them (as the debug information names it, or the
# symbol table where the tests' own code has less of it), with its file and
# line; a correct plug-in
# passes the same checks under it. Native builds without a sanitizer alone
# (valgrind runs neither a sanitizer's run-time nor another processor's
# code), where valgrind is installed.
find_program(PLG_VALGRIND valgrind)
# (valgrind 3.19 cannot read the debug information of a plghost built with
# Clang 14, and gives up.)
if(PLG_VALGRIND AND NOT PLG_SANITIZE AND NOT CMAKE_CROSSCOMPILING AND CMAKE_SIZEOF_VOID_P EQUAL 8
   AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(memcheck_cases
        "memcheck-uninitialised|faulty_uninitialised|FAIL|^memcheck: the canvas holds uninitialised bytes after a paint. uninitialised value was created by a heap allocation in plg_update_submenu \\(faulty_plugin.c:[0-9]+\\)"
        "memcheck-leak|validate_leak|FAIL|^memcheck: 1,048,576 bytes in 1 blocks are definitely lost, allocated in (\\(anonymous namespace\\)::)?attach(\\(\\))? \\(test_plugin.cpp:[0-9]+\\)$"
        "memcheck-correct|validate_ok|PASS|")
    foreach(case IN LISTS memcheck_cases)
        string(REPLACE "|" ";" fields "${case}")
        list(GET fields 0 name)
        list(GET fields 1 plugin)
        list(GET fields 2 expect)
        list(GET fields 3 reason)
        add_test(NAME validate.${name}
                 COMMAND ${CMAKE_COMMAND} -DPLGHOST=$<TARGET_FILE:plghost>
                         -DPLUGIN=${CMAKE_BINARY_DIR}/bin/${plugin}.plg -DJSON=${work}/${name}.json
                         -DONLY=results -DCHECK=results -DEXPECT=${expect} -DEXTRA=--memcheck
                         -DTIMEOUT=${plg_pass_limit} "-DREASON=${reason}"
                         -P ${CMAKE_CURRENT_SOURCE_DIR}/expect_verdict.cmake)
        set_tests_properties(validate.${name} PROPERTIES TIMEOUT ${plg_long_test_limit}
                             ENVIRONMENT "${plg_test_environment}")
    endforeach()
endif()
# Without valgrind, one line and exit status 2.
if(NOT WIN32 AND NOT CMAKE_CROSSCOMPILING)
    add_test(NAME validate.memcheck-missing
             COMMAND ${CMAKE_COMMAND} -E env PATH=${work}/no-such-folder
                     $<TARGET_FILE:plghost> validate --memcheck $<TARGET_FILE:plain_plugin>)
    set_tests_properties(validate.memcheck-missing PROPERTIES
        PASS_REGULAR_EXPRESSION "^plghost validate: --memcheck needs valgrind, which is not on PATH \\(Debian's package valgrind\\)\n$")
endif()

# plg_add_plugin's SANITIZE: a correct plug-in built so passes its validate
# test (the run-times preloaded into plghost), and the sanitizers' finding
# names what a faulty one did. The native build without sanitizers of its
# own alone (the asan preset's plghost carries them already).
if(NOT PLG_SANITIZE AND NOT CMAKE_CROSSCOMPILING AND NOT WIN32 AND CMAKE_C_COMPILER_ID STREQUAL "GNU")
    plg_add_plugin(faulty_sanitized SOURCES faulty_plugin.c SANITIZE)
    plg_add_validate_test(faulty_sanitized TIMEOUT ${plg_pass_limit})
    set(sanitized_cases
        "sanitized-misaligned|FAULTY_MISALIGNED|^SIGABRT in plg_update_submenu .*store to misaligned address"
        "sanitized-overrun|FAULTY_HEAP_OVERRUN|^SIGABRT in plg_update_submenu .*store to address 0x[0-9a-f]+ with insufficient space for an object")
    foreach(case IN LISTS sanitized_cases)
        string(REPLACE "|" ";" fields "${case}")
        list(GET fields 0 name)
        list(GET fields 1 define)
        list(GET fields 2 reason)
        string(REPLACE "-" "_" target faulty_${name})
        plg_add_plugin(${target} SOURCES faulty_plugin.c SANITIZE)
        target_compile_definitions(${target} PRIVATE ${define})
        get_target_property(preload ${target} PLG_SANITIZE_PRELOAD)
        list(JOIN preload " " preload)
        add_test(NAME validate.${name}
                 COMMAND ${CMAKE_COMMAND} -DPLGHOST=$<TARGET_FILE:plghost> -DPLUGIN=$<TARGET_FILE:${target}>
                         -DJSON=${work}/${name}.json -DONLY=bounds -DCHECK=bounds -DEXPECT=CRASH
                         -DTIMEOUT=${plg_check_limit} "-DREASON=${reason}"
                         -P ${CMAKE_CURRENT_SOURCE_DIR}/expect_verdict.cmake)
        set_tests_properties(validate.${name} PROPERTIES TIMEOUT ${plg_test_limit}
            ENVIRONMENT "${plg_test_environment};LD_PRELOAD=${preload};ASAN_OPTIONS=detect_leaks=0")
    endforeach()
endif()

# Entry points declared __stdcall without plg.h: on 32-bit Windows they pop
# their arguments, which the host (calling __cdecl) measures around each
# call. The name each exports is the plain one, as an author's .def file
# would give it; elsewhere __stdcall means nothing and the plug-in is right.
plg_faulty_plugin(stdcall FAULTY_STDCALL)
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_link_options(faulty_stdcall PRIVATE LINKER:--kill-at)
    plg_validate_test(stdcall ${CMAKE_BINARY_DIR}/bin/faulty_stdcall.plg results results FAIL
                      TIMEOUT ${plg_check_limit}
                      REASON "^plg_init is __stdcall \\(it pops 4 bytes\\). plg_submenu_up is __stdcall \\(it pops 8 bytes\\). the host calls __cdecl$")
else()
    plg_validate_test(stdcall ${CMAKE_BINARY_DIR}/bin/faulty_stdcall.plg results results PASS
                      TIMEOUT ${plg_check_limit})
endif()

# A C++ plug-in that throws and catches inside itself, built as an author's
# is (plg_add_plugin: on PE its run-times linked in): correct, on every
# target, cycles included.
# On 32-bit Windows the thread library of MinGW's C++ run-time, linked in
# statically, keeps some 500 bytes a load whatever the plug-in does: cycles
# warns there, saying it is a load's fixed cost.
set(catches_warn ${slow_ok})
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    list(APPEND catches_warn cycles)
endif()
plg_add_plugin(catches_inside SOURCES catches_inside.cpp)
plg_validate_test(catches-inside $<TARGET_FILE:catches_inside> "" "*" PASS ALLOW_WARN ${catches_warn}
                  SKIP registration persistence ${not_arm} TIMEOUT ${plg_pass_limit})
