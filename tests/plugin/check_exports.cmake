# Reads the plug-in's dynamic symbol table and compares it with the entry
# points of plg.h's list. Run as:
#   cmake -DPLUGIN=path "-DENTRY_POINTS=name;..." -P check_exports.cmake
execute_process(COMMAND nm -D --defined-only --format=posix ${PLUGIN}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${PLUGIN}")
endif()
string(REGEX MATCHALL "(^|\n)[^ \n]+" names "${symbols}")
list(TRANSFORM names STRIP)
list(SORT names)
set(expected ${ENTRY_POINTS})
list(SORT expected)
if(NOT names STREQUAL expected)
    message(FATAL_ERROR "dynamic symbols: ${names}\nexpected: ${expected}")
endif()

execute_process(COMMAND objdump -p ${PLUGIN} OUTPUT_VARIABLE headers)
if(NOT headers MATCHES "SONAME +DAZ_UVAZIVAD\\.plg\n")
    message(FATAL_ERROR "SONAME is not DAZ_UVAZIVAD.plg")
endif()
