# Building and checking plug-ins of the host interface of plg.h.
#
#   plg_add_plugin(NAME SOURCES src... [OUTPUT_NAME FILE] [DISPLAY_NAME "text"]
#                  [SANITIZE])
#       A module as a host loads it: NAME.plg (FILE.plg with OUTPUT_NAME),
#       exporting the six entry points and nothing else (hidden visibility
#       and a version script on ELF, a generated module-definition file on
#       PE), each of them defined (the link fails otherwise), every symbol
#       resolved at link time (-z defs), no text relocations (-z text), the
#       run-times linked in on PE. DISPLAY_NAME is handed to the sources as
#       the string PLG_DISPLAY_NAME, for plg_info.
#
#       SANITIZE builds it with the address, undefined-behaviour and
#       alignment sanitizers (a native Linux build with GCC); its validate test
#       preloads their run-times.
#
#   plg_add_validate_test(TARGET [STRICT] [SKIP pattern...] [SEED N])
#       A CTest test TARGET.validate that runs plghost validate on the built
#       plug-in, with its JSON report in TARGET-validate.json beside the
#       build files. STRICT makes warnings fail (--strict); each SKIP pattern
#       leaves matching checks out (--skip); SEED replays one randomised run.
#       For another target, an installed SDK's plghost of that target runs
#       under the toolchain's CMAKE_CROSSCOMPILING_EMULATOR.
#       With the armv4 toolchain file it fails what the StrongARM cannot
#       run (--device armv4).
#
# Both need the targets plg::headers and plg::plghost, which find_package(plg)
# provides (and the SDK's own build, with which its plug-in is made).
include_guard(GLOBAL)

# What a host resolves by name; nothing else leaves the module: the rows of
# PLG_ENTRY_POINTS(X) in plg.h (PLG_INTERFACE_HEADER, which find_package(plg)
# sets, as the SDK's own build does), the host's list too. A plug-in built
# here defines every one of them, those a later minor version added as well
# (a host does without those only in a plug-in built against an older one).
if(NOT PLG_INTERFACE_HEADER OR NOT EXISTS "${PLG_INTERFACE_HEADER}")
    message(FATAL_ERROR "PlgPlugin.cmake: PLG_INTERFACE_HEADER names no plg.h "
                        "('${PLG_INTERFACE_HEADER}'); find_package(plg) sets it")
endif()
# (Each row's line ends in a backslash, which a CMake list would take for an
# escape: the names are matched out of the lines' text.)
file(STRINGS "${PLG_INTERFACE_HEADER}" _plg_entry_rows REGEX "^ *X\\([a-z_]+, *[0-9]+\\)")
string(REGEX MATCHALL "X\\([a-z_]+," PLG_ENTRY_POINTS "${_plg_entry_rows}")
list(TRANSFORM PLG_ENTRY_POINTS REPLACE "^X\\(([a-z_]+),$" "plg_\\1")
if(NOT PLG_ENTRY_POINTS)
    message(FATAL_ERROR "PlgPlugin.cmake: no rows of PLG_ENTRY_POINTS(X) in ${PLG_INTERFACE_HEADER}")
endif()
unset(_plg_entry_rows)

# "the six entry points", as the export lists' comments count them.
function(plg_entry_points_text out_var)
    list(LENGTH PLG_ENTRY_POINTS count)
    set(words no one two three four five six seven eight nine ten eleven twelve)
    if(count LESS 13)
        list(GET words ${count} count)
    endif()
    set(${out_var} "the ${count} entry points" PARENT_SCOPE)
endfunction()

# The link options of every plug-in beyond its export list, on ELF and on PE
# (the pkg-config modules give the same).
set(PLG_PLUGIN_ELF_LINK_OPTIONS LINKER:--no-undefined-version LINKER:-z,defs LINKER:-z,text)
set(PLG_PLUGIN_PE_LINK_OPTIONS -static-libgcc -static-libstdc++ -static)

# The ELF version script, one text for every plug-in.
function(plg_exports_map_text out_var)
    plg_entry_points_text(entries)
    set(text "/* A plug-in's dynamic symbol table: ${entries} and nothing else. */\n{\n  global:\n")
    foreach(entry IN LISTS PLG_ENTRY_POINTS)
        string(APPEND text "    ${entry};\n")
    endforeach()
    string(APPEND text "  local:\n    *;\n};\n")
    set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# A call's stray or valueless keywords stop the configure with one line;
# a macro, so that it sees the caller's arg_ variables.
macro(_plg_refuse_bad_arguments call)
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "${call}: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
    endif()
    if(arg_KEYWORDS_MISSING_VALUES)
        message(FATAL_ERROR "${call}: no value for ${arg_KEYWORDS_MISSING_VALUES}")
    endif()
endmacro()

# SANITIZE: the address, undefined-behaviour and alignment sanitizers, for a
# native Linux build with GCC. A host that is not built with them
# (plghost, the SDK's) loads such a plug-in only with the sanitizers'
# run-times preloaded: the target's PLG_SANITIZE_PRELOAD, which
# plg_add_validate_test sets as LD_PRELOAD.
function(_plg_sanitize name)
    if(WIN32 OR CMAKE_CROSSCOMPILING OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
        message(FATAL_ERROR "plg_add_plugin(${name}): SANITIZE is for a native Linux build; "
                            "the sanitizers' run-times are not there for ${CMAKE_SYSTEM_NAME}")
    endif()
    set(flags -fsanitize=address,undefined,alignment -fno-sanitize-recover=all
              -fno-omit-frame-pointer)
    get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
    set(lang C)
    if("CXX" IN_LIST languages)
        set(lang CXX)
    endif()
    set(compiler ${CMAKE_${lang}_COMPILER})
    set(compiler_id ${CMAKE_${lang}_COMPILER_ID})
    # With the build's own flags: -m32 names another run-time.
    separate_arguments(build_flags UNIX_COMMAND "${CMAKE_${lang}_FLAGS}")
    # GCC's run-times, which a module links as shared libraries and a host
    # then preloads (Clang's would need -shared-libasan and others; untried).
    if(NOT compiler_id STREQUAL "GNU")
        message(FATAL_ERROR "plg_add_plugin(${name}): SANITIZE needs GCC; ${compiler} is ${compiler_id}")
    endif()
    set(runtimes libasan.so libubsan.so)
    set(link_flags ${flags})
    set(preload "")
    foreach(runtime IN LISTS runtimes)
        execute_process(COMMAND ${compiler} ${build_flags} -print-file-name=${runtime}
                        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
            message(FATAL_ERROR "plg_add_plugin(${name}): SANITIZE needs ${runtime}, which "
                                "${compiler} does not have")
        endif()
        list(APPEND preload ${path})
    endforeach()
    target_compile_options(${name} PRIVATE ${flags})
    target_link_options(${name} PRIVATE ${link_flags})
    set_target_properties(${name} PROPERTIES PLG_SANITIZE_PRELOAD "${preload}")
endfunction()

# A PE plug-in carries its own static C++ run-time, which a host loads and
# unloads with it: libstdc++'s pool for exceptions thrown when memory is out
# (some 70 KiB on the heap, made when the module starts) is never given
# back, so every load of a plug-in with C++ exceptions in it left that much
# behind. This source has the plug-in give it back when it is unloaded, if
# the run-time's pool is linked in at all (a weak reference: a C plug-in
# pulls nothing in). C or C++, as the project's languages allow.
function(_plg_pe_runtime_source dir out_var)
    get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
    set(source ${dir}/plg_pe_runtime.c)
    if(NOT "C" IN_LIST languages)
        set(source ${dir}/plg_pe_runtime.cpp)
    endif()
    file(CONFIGURE OUTPUT ${source} CONTENT [=[
/* Made by plg_add_plugin: the C++ run-time's emergency pool for exceptions
   given back when the plug-in is unloaded, where one is linked in. */
#define PLG_RUNTIME_TEXT(x) #x
#define PLG_RUNTIME_NAME(prefix) PLG_RUNTIME_TEXT(prefix) "_ZN9__gnu_cxx9__freeresEv"
#ifdef __cplusplus
extern "C" {
#endif
extern void plg_runtime_free(void) __asm__(PLG_RUNTIME_NAME(__USER_LABEL_PREFIX__))
    __attribute__((weak));
__attribute__((destructor)) static void plg_runtime_unloaded(void) {
    if (plg_runtime_free) plg_runtime_free();
}
#ifdef __cplusplus
}
#endif
]=])
    set(${out_var} ${source} PARENT_SCOPE)
endfunction()

function(plg_add_plugin name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "SANITIZE" "OUTPUT_NAME;DISPLAY_NAME" "SOURCES")
    _plg_refuse_bad_arguments("plg_add_plugin(${name})")
    if(NOT arg_SOURCES)
        message(FATAL_ERROR "plg_add_plugin(${name}): no SOURCES")
    endif()
    if(NOT TARGET plg::headers)
        message(FATAL_ERROR "plg_add_plugin(${name}): no target plg::headers; find_package(plg) first")
    endif()
    set(file_name ${name})
    if(arg_OUTPUT_NAME)
        set(file_name ${arg_OUTPUT_NAME})
    endif()

    add_library(${name} MODULE ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE plg::headers)
    # The target's instruction set, from the SDK's toolchain file for it.
    if(PLG_TARGET_FLAGS)
        target_compile_options(${name} PRIVATE ${PLG_TARGET_FLAGS})
        target_link_options(${name} PRIVATE ${PLG_TARGET_FLAGS})
    endif()
    # The StrongARM (the armv4 toolchain file): none of the toolchain's ARMv5TE
    # start files; the SDK's ARMv4 64-bit division and module handle instead;
    # no unwinding tables (their personality routine is ARMv5TE code too).
    if(PLG_DEVICE STREQUAL "armv4" AND TARGET plg::armv4_runtime)
        target_compile_options(${name} PRIVATE -fno-exceptions -fno-unwind-tables -fno-asynchronous-unwind-tables)
        target_link_options(${name} PRIVATE -nostartfiles)
        target_link_libraries(${name} PRIVATE plg::armv4_runtime)
    endif()
    # The stand-ins, where it links them, lie beside it in a build tree and
    # in an installed one.
    set_target_properties(${name} PROPERTIES
        OUTPUT_NAME ${file_name} PREFIX "" SUFFIX ".plg"
        C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
        POSITION_INDEPENDENT_CODE ON
        BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN")
    if(arg_SANITIZE)
        _plg_sanitize(${name})
    endif()
    if(DEFINED arg_DISPLAY_NAME)
        string(REPLACE "\\" "\\\\" quoted "${arg_DISPLAY_NAME}")
        string(REPLACE "\"" "\\\"" quoted "${quoted}")
        target_compile_definitions(${name} PRIVATE "PLG_DISPLAY_NAME=\"${quoted}\"")
    endif()

    set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}_exports)
    if(WIN32)
        # The export directory carries the file name and the plain names
        # (no leading underscore or @N forms on 32-bit x86).
        set(def "; ${file_name}.plg's export directory, made by plg_add_plugin.\n")
        string(APPEND def "LIBRARY \"${file_name}.plg\"\nEXPORTS\n")
        foreach(entry IN LISTS PLG_ENTRY_POINTS)
            string(APPEND def "    ${entry}\n")
        endforeach()
        file(CONFIGURE OUTPUT ${dir}/${file_name}.def CONTENT "${def}")
        # The linker refuses a name of the .def the sources do not define.
        target_sources(${name} PRIVATE ${dir}/${file_name}.def)
        _plg_pe_runtime_source(${dir} runtime_source)
        target_sources(${name} PRIVATE ${runtime_source})
        # The host loads the module alone: its C, C++ and thread run-times
        # are in it, not in DLLs (libgcc_s_*.dll, libstdc++-6.dll) that would
        # have to lie beside the host.
        target_link_options(${name} PRIVATE ${PLG_PLUGIN_PE_LINK_OPTIONS})
    else()
        plg_exports_map_text(map_text)
        file(CONFIGURE OUTPUT ${dir}/exports.map CONTENT "${map_text}")
        # The entry points must reach the version script; everything else
        # stays hidden.
        target_compile_definitions(${name} PRIVATE
            "PLG_EXPORT=__attribute__((visibility(\"default\")))")
        # An entry point the sources lack or misspell fails the link
        # (--no-undefined-version: each name of the script must be defined),
        # as does a symbol left unresolved (-z defs) or code that would need
        # patching where it is loaded (-z text).
        target_link_options(${name} PRIVATE ${PLG_PLUGIN_ELF_LINK_OPTIONS}
                            LINKER:--version-script=${dir}/exports.map LINKER:-soname,${file_name}.plg)
        set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${dir}/exports.map)
    endif()
endfunction()

function(plg_add_validate_test target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "STRICT" "SEED;TIMEOUT" "SKIP")
    _plg_refuse_bad_arguments("plg_add_validate_test(${target})")
    if(NOT TARGET ${target})
        message(FATAL_ERROR "plg_add_validate_test(${target}): no such target")
    endif()
    if(NOT TARGET plg::plghost)
        message(FATAL_ERROR "plg_add_validate_test(${target}): no target plg::plghost; find_package(plg) first")
    endif()
    # Each check's time limit. A pass is no matter of speed, and a build
    # machine running other tests beside this one (each stored setting is
    # flushed to disk) can make a check several times slower than alone.
    set(timeout 60)
    if(DEFINED arg_TIMEOUT)
        if(NOT arg_TIMEOUT MATCHES "^[1-9][0-9]*$")
            message(FATAL_ERROR "plg_add_validate_test(${target}): TIMEOUT takes a whole number of seconds")
        endif()
        set(timeout ${arg_TIMEOUT})
    endif()
    set(args validate --json ${CMAKE_CURRENT_BINARY_DIR}/${target}-validate.json --timeout ${timeout})
    if(arg_STRICT)
        list(APPEND args --strict)
    endif()
    foreach(pattern IN LISTS arg_SKIP)
        list(APPEND args --skip ${pattern})
    endforeach()
    if(DEFINED arg_SEED)
        if(NOT arg_SEED MATCHES "^[0-9]+$")
            message(FATAL_ERROR "plg_add_validate_test(${target}): SEED takes a non-negative integer")
        endif()
        list(APPEND args --seed ${arg_SEED})
    endif()
    if(PLG_DEVICE STREQUAL "armv4")
        list(APPEND args --device armv4)
    endif()
    # An installed SDK's plghost for another target runs under the emulator
    # the toolchain file names (CMake puts it before executables built here
    # only); the checks it starts are started through PLG_EMULATOR (Wine runs
    # a PE plghost's children itself).
    set(command plg::plghost)
    get_target_property(imported plg::plghost IMPORTED)
    if(imported AND CMAKE_CROSSCOMPILING_EMULATOR)
        set(command ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:plg::plghost>)
    endif()
    add_test(NAME ${target}.validate COMMAND ${command} ${args} $<TARGET_FILE:${target}>)
    if(CMAKE_CROSSCOMPILING_EMULATOR AND NOT WIN32)
        list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
        set_tests_properties(${target}.validate PROPERTIES ENVIRONMENT "PLG_EMULATOR=${emulator}")
    endif()
    # A plug-in built with SANITIZE runs with the sanitizers' run-times
    # preloaded into plghost and its checks' children; leaks are the cycles
    # check's to find, not the run-time's at plghost's own exit.
    get_target_property(preload ${target} PLG_SANITIZE_PRELOAD)
    if(preload)
        list(JOIN preload " " preload)
        set_tests_properties(${target}.validate PROPERTIES
                             ENVIRONMENT "LD_PRELOAD=${preload};ASAN_OPTIONS=detect_leaks=0")
    endif()
    # Every check runs in a child of its own under its own time limit; the
    # test's is past what all of them may take.
    math(EXPR test_limit "20 * ${timeout} + 60")
    set_tests_properties(${target}.validate PROPERTIES TIMEOUT ${test_limit})
endfunction()
