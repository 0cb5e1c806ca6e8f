# For the scripts that run plghost: the command that runs it (empty for a
# native one, Wine's for plghost.exe) and the paths as it must be given them.
# Wine finds the file system's root at drive Z:.
string(REPLACE "|" ";" emulator "${EMULATOR}")
function(plg_program_path var path)
    if(emulator)
        string(REPLACE "/" "\\" path "${path}")
        set(path "Z:${path}")
    endif()
    set(${var} "${path}" PARENT_SCOPE)
endfunction()
foreach(var PLUGIN JSON WORK BROKEN WARNS)
    if(DEFINED ${var})
        plg_program_path(${var}_ARG "${${var}}")
    endif()
endforeach()
