# cmake -DOBJDUMP=... -DFILES=a;b;... -P check_armv4_code.cmake
# Fails, naming each one, if the ARM code of FILES (objects, archives,
# programs or shared objects) holds an instruction that ARMv4 lacks: bx, blx,
# clz, ldrd, strd, pld, the DSP multiplies and saturating arithmetic (ARMv5TE),
# the exclusives (ARMv6), or any Thumb code. Data in code sections (literal
# pools) is told apart by objdump's mapping symbols.
if(NOT OBJDUMP OR NOT FILES)
    message(FATAL_ERROR "usage: cmake -DOBJDUMP=... -DFILES=... -P check_armv4_code.cmake")
endif()
set(forbidden "bx|blx|clz|ldrd|strd|pld|smul[bt][bt]|smulw[bt]|smla[bt][bt]|smlaw[bt]|smlal[bt][bt]|qadd|qsub|qdadd|qdsub|ldrex[bhd]?|strex[bhd]?|clrex")
set(found "")
foreach(file IN LISTS FILES)
    execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${file}
                    OUTPUT_VARIABLE listing ERROR_VARIABLE err RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${OBJDUMP} ${file}: ${err}")
    endif()
    string(REPLACE ";" "," listing "${listing}")
    string(REGEX REPLACE "\r?\n" ";" lines "${listing}")
    set(where "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^[0-9a-f]+ <(.*)>:$")
            set(where "${CMAKE_MATCH_1}")
        elseif(line MATCHES "^ +[0-9a-f]+:\t([a-z0-9.]+)")
            set(mnemonic "${CMAKE_MATCH_1}")
            # The condition code, if any, follows the base mnemonic.
            string(REGEX REPLACE "(eq|ne|cs|cc|hs|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al)$" "" base "${mnemonic}")
            if(mnemonic MATCHES "^(${forbidden})$" OR base MATCHES "^(${forbidden})$")
                list(APPEND found "${file}: ${where}: ${line}")
            endif()
        endif()
    endforeach()
    # Thumb code shows as $t mapping symbols in the symbol table.
    execute_process(COMMAND ${OBJDUMP} -t ${file} OUTPUT_VARIABLE symbols)
    if(symbols MATCHES "[ \t]\\$t(\\.[0-9]+)?\n")
        list(APPEND found "${file}: Thumb code")
    endif()
endforeach()
if(found)
    list(LENGTH found n)
    list(JOIN found "\n  " text)
    message(FATAL_ERROR "${n} instructions that ARMv4 lacks:\n  ${text}")
endif()
message(STATUS "no instruction that ARMv4 lacks in: ${FILES}")
