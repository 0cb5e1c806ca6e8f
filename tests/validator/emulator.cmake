# For the scripts that run plghost: the command that runs it (empty for a
# native one, Wine's for plghost.exe, PLG_EMULATOR's for a build for another
# processor) and the paths as it must be given them. Wine finds the file
# system's root at drive Z:.
string(REPLACE "|" ";" emulator "${EMULATOR}")
set(drive_paths FALSE)
if(emulator)
    set(drive_paths TRUE)
elseif(DEFINED ENV{PLG_EMULATOR})
    separate_arguments(emulator UNIX_COMMAND "$ENV{PLG_EMULATOR}")
endif()
function(plg_program_path var path)
    if(drive_paths)
        string(REPLACE "/" "\\" path "${path}")
        set(path "Z:${path}")
    endif()
    set(${var} "${path}" PARENT_SCOPE)
endfunction()
foreach(var PLUGIN JSON WORK BROKEN WARNS VALID_ZERO)
    if(DEFINED ${var})
        plg_program_path(${var}_ARG "${${var}}")
    endif()
endforeach()
