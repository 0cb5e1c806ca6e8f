# plghost's manual pages, plghost(1) and plghost-COMMAND(1), and its bash
# completion, made at build time by the plghost just built from the usage
# texts its --help prints (under the toolchain's emulator in a cross build),
# so that they cannot fall behind it:
#
#   build/help/man1/*.1, *.1.gz   installed as share/man/man1/*.1.gz
#   build/help/plghost            installed as share/bash-completion/completions/plghost
#
# The pages name the documentation's folder where the Debian package puts it.
set(plg_help_dir ${CMAKE_BINARY_DIR}/help)
set(plg_packaged_doc_dir /usr/${plg_doc_dir})
set(plg_help_script ${CMAKE_CURRENT_LIST_DIR}/plg_help_files.cmake)
# The command as one argument, its words separated by |.
set(plg_help_command ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:plghost>)
string(REPLACE ";" "|" plg_help_command "${plg_help_command}")
add_custom_command(OUTPUT ${plg_help_dir}/stamp
    COMMAND ${CMAKE_COMMAND} "-DPLGHOST=${plg_help_command}" -DOUT=${plg_help_dir}
            -DDOC_DIR=${plg_packaged_doc_dir} -DGZIP=${PLG_GZIP} -P ${plg_help_script}
    DEPENDS plghost ${plg_help_script}
    COMMENT "Making plghost's manual pages and completion from its --help"
    VERBATIM)
add_custom_target(plghost_help_files ALL DEPENDS ${plg_help_dir}/stamp)

if(NOT PLG_SDK_TARGET)
    install(DIRECTORY ${plg_help_dir}/man1 DESTINATION ${CMAKE_INSTALL_MANDIR}
            FILES_MATCHING PATTERN "*.1.gz")
    install(FILES ${plg_help_dir}/plghost DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endif()
