# A target's own part of the SDK, for the package of that target (see
# PlgInstall.cmake): its toolchain files under share/plg/toolchains/, each
# naming the target and including the common part that lies in the target's
# tree; for the ARM targets also plg-toolchain, which fetches their compiler.
set(plg_toolchains_dir ${CMAKE_INSTALL_DATADIR}/plg/toolchains)
file(RELATIVE_PATH plg_toolchains_to_tree /${plg_toolchains_dir} /${plg_data_dir})
if(WIN32)
    set(plg_toolchain_common pe.cmake)
    if(PLG_SDK_TARGET STREQUAL "win64")
        set(plg_toolchain_targets "win64|set(plg_triple x86_64-w64-mingw32)\nset(plg_processor x86_64)\nset(plg_wine_names wine64)")
    else()
        # With wine32 installed, plain `wine` is the 32-bit loader.
        set(plg_toolchain_targets "win32|set(plg_triple i686-w64-mingw32)\nset(plg_processor i686)\nset(plg_wine_names wine)")
    endif()
else()
    set(plg_toolchain_common arm.cmake)
    # ARMv4 code in ARM state (the oldest cores' Thumb cannot interwork as
    # freely), scheduled for the StrongARM as the armv4 preset's is (the
    # same instructions, no load-use stalls in the loops), validated by this
    # same armel plghost. PlgSdkArmv4.cmake builds the tree's ARMv4 parts so.
    set(plg_armv4_target_flags -march=armv4 -marm -mtune=strongarm)
    list(JOIN plg_armv4_target_flags " " plg_armv4_words)
    set(plg_toolchain_targets "armel|set(plg_arm_flags \"\")" "armv4|set(plg_arm_flags \"${plg_armv4_words}\")")
    install(PROGRAMS ${CMAKE_CURRENT_LIST_DIR}/sdk-toolchains/plg-toolchain DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/arm-toolchain.sh DESTINATION ${CMAKE_INSTALL_DATADIR}/plg)
    # Its manual page, compressed as Debian's are.
    configure_file(${CMAKE_CURRENT_LIST_DIR}/sdk-toolchains/plg-toolchain.1
                   ${CMAKE_BINARY_DIR}/debian/plg-toolchain.1 COPYONLY)
    plg_gzip(TARGET plg_toolchain_man FILES ${CMAKE_BINARY_DIR}/debian/plg-toolchain.1)
    add_dependencies(plg_package_files plg_toolchain_man)
    install(FILES ${CMAKE_BINARY_DIR}/debian/plg-toolchain.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    if(NOT PLG_ARM_MARCH STREQUAL "armv4")
        include(${CMAKE_CURRENT_LIST_DIR}/PlgSdkArmv4.cmake)
    endif()
endif()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/sdk-toolchains/${plg_toolchain_common}
        DESTINATION ${plg_data_dir} RENAME toolchain.cmake)
if(WIN32)
    # Wine in the user's shared prefix for the target, which pe.cmake runs.
    install(PROGRAMS ${CMAKE_CURRENT_LIST_DIR}/sdk-toolchains/plg-wine.sh DESTINATION ${plg_data_dir})
endif()
foreach(entry IN LISTS plg_toolchain_targets)
    string(FIND "${entry}" "|" bar)
    string(SUBSTRING "${entry}" 0 ${bar} name)
    math(EXPR bar "${bar} + 1")
    string(SUBSTRING "${entry}" ${bar} -1 settings)
    set(text "# Plug-ins for ${name} with the plg SDK:\n")
    string(APPEND text "#   cmake -S . -B build-${name} -DCMAKE_TOOLCHAIN_FILE=THIS_FILE\n")
    string(APPEND text "set(plg_target ${name})\n${settings}\n")
    string(APPEND text "include(\"\${CMAKE_CURRENT_LIST_DIR}/${plg_toolchains_to_tree}/toolchain.cmake\")\n")
    file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/toolchains/${name}.cmake CONTENT "${text}" @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/toolchains/${name}.cmake DESTINATION ${plg_toolchains_dir})
endforeach()
