# Included by tests/validator/CMakeLists.txt. The device's faults, which only an ARM build under qemu-arm with the device
# watch shows (validator/qemu/): a misaligned store and float arithmetic in
# the paint (device_fault.c), and the cost check's figures for ours.
if(NOT CMAKE_SYSTEM_PROCESSOR STREQUAL "arm")
    return()
endif()
foreach(fault misaligned float)
    set(target device_fault_${fault})
    add_library(${target} MODULE device_faults/device_fault.c)
    string(TOUPPER ${fault} upper)
    target_compile_definitions(${target} PRIVATE FAULT_${upper})
    target_link_libraries(${target} PRIVATE plg_interface plg_warnings)
    target_compile_definitions(${target} PRIVATE
        "PLG_EXPORT=__attribute__((visibility(\"default\")))")
    set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".plg" BUILD_RPATH "$ORIGIN")
endforeach()
set(faults ${CMAKE_BINARY_DIR}/bin)
# Every check that paints sees the store; bounds paints first.
plg_validate_test(misaligned-store ${faults}/device_fault_misaligned.plg bounds bounds FAIL
                  TIMEOUT ${plg_check_limit}
                  REASON "^misaligned 32-bit store in plg_update_submenu\\+0x[0-9a-f]+ \\(at canvas byte 33\\)")
# The helpers are linked in (libgcc's), so no import names them: the symbol
# table and the calls from the plug-in's own code do.
plg_validate_test(float-in-paint ${faults}/device_fault_float.plg device device WARN
                  TIMEOUT ${plg_check_limit}
                  REASON "^floating point on a core without an FPU: helpers linked in: .*__aeabi_fmul \\(called by scale\\)")
plg_validate_test(float-in-paint-on-strongarm ${faults}/device_fault_float.plg device device FAIL
                  TIMEOUT ${plg_check_limit} DEVICE armv4
                  REASON "floating point on a core without an FPU: .*; helpers using what ARMv4 lacks: __[a-z0-9_]+ \\((bx|clz)")
# The device's cost for ours: the paint before and after the hit, in the model's cycles.
plg_validate_test(cost-of-daz-uvazivad $<TARGET_FILE:daz_uvazivad> cost cost PASS
                  TIMEOUT ${plg_check_limit}
                  REASON "^on the sa1110 model at 206 MHz: paint [0-9]+ instructions, [0-9.]+ K cycles warm \\([0-9.]+ K cold\\), 0\\.[0-9]+ ms; the hit at \\([0-9]+, [0-9]+\\) .*; most cycles of the slower paint: [a-z_]")
