# Run by PlgHelpFiles.cmake at build time:
#   cmake -DPLGHOST=cmd -DOUT=dir -DDOC_DIR=dir -DGZIP=gzip -P plg_help_files.cmake
# PLGHOST is the command that runs plghost, its words separated by |.
string(REPLACE "|" ";" plghost "${PLGHOST}")

function(plghost_output var)
    execute_process(COMMAND ${plghost} ${ARGN} OUTPUT_VARIABLE out RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "plghost ${ARGN} failed (${status})")
    endif()
    set(${var} "${out}" PARENT_SCOPE)
endfunction()

# Only what this script made before is removed.
file(REMOVE_RECURSE ${OUT}/man1)
file(REMOVE ${OUT}/plghost ${OUT}/stamp)
file(MAKE_DIRECTORY ${OUT}/man1)

plghost_output(names --help-man)
string(REGEX REPLACE "\n$" "" names "${names}")
string(REPLACE "\n" ";" names "${names}")
foreach(name IN LISTS names)
    plghost_output(page --help-man ${name} ${DOC_DIR})
    file(WRITE ${OUT}/man1/${name}.1 "${page}")
    execute_process(COMMAND ${GZIP} -9nkf ${OUT}/man1/${name}.1 RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "gzip of ${name}.1 failed")
    endif()
endforeach()

plghost_output(completion --help-completion bash)
file(WRITE ${OUT}/plghost "${completion}")
file(WRITE ${OUT}/stamp "")
