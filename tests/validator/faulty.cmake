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
