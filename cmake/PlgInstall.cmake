# The SDK as cmake --install lays it out under a prefix P, and as the Debian
# package holds it under /usr:
#
#   P/include/plg/          plg.h, plg_canvas.h and the stand-ins' public headers
#   P/bin/                  plghost (PE: plghost.exe, gx.dll, classlib.dll)
#   P/lib/A/plg/            the stand-ins (ELF), DAZ_UVAZIVAD.plg and
#                           libplg_raster.a (plg::raster)
#   P/lib/A/cmake/plg/      the CMake package: plg::headers, plg::gx,
#                           plg::classlib, plg::plghost, plg_add_plugin
#   P/lib/A/pkgconfig/plg.pc  the same for pkg-config, with plg-raster.pc
#                           and plg-settings.pc
#   P/lib/plg/qemu/device-watch.so  the device watch, the qemu plug-in with
#                           which an ARM target's plghost validates (ELF builds)
#   P/share/plg/            a plug-in's export lists (version script, .def)
#   P/share/doc/plg-sdk/    the READMEs, every page and picture under docs/,
#                           the examples, copyright and changelog.gz
#   P/share/man/man1/       plghost(1) and plghost-COMMAND(1), from --help
#   P/share/bash-completion/completions/plghost
#
# A is the target's multiarch folder (x86_64-linux-gnu), where Debian's
# compilers, CMake and pkg-config (a cross one too) look for what is built
# for that target; lib alone where the toolchain names none (PE).
# Every path inside is relative to where the tree lies, so it can be moved.
#
# A build for another target (PLG_SDK_TARGET: win64, win32, armel) lays out
# the same tree, plg::raster and all, under P/lib/plg/targets/TARGET/ instead
# (with lib/ for lib/A/: only that target's toolchain files look there), for
# its own package plg-sdk-TARGET (docs/sdk-targets.md); it adds the toolchain
# files of that target under P/share/plg/toolchains/ (and for armel,
# bin/plg-toolchain), and its copyright and changelog.gz under
# P/share/doc/plg-sdk-TARGET/. Documentation, manual pages and completion are
# the build machine's package's alone.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(NOT CMAKE_CROSSCOMPILING)
    set(plg_sdk_target_default "")
elseif(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(plg_sdk_target_default win64)
elseif(WIN32)
    set(plg_sdk_target_default win32)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
    set(plg_sdk_target_default armel)
else()
    set(plg_sdk_target_default "")
endif()
set(PLG_SDK_TARGET "${plg_sdk_target_default}" CACHE STRING
    "The SDK target this build installs (empty: the build machine's own)")

if(PLG_SDK_TARGET)
    set(plg_target_root lib/plg/targets/${PLG_SDK_TARGET})
    set(plg_bin_dir ${plg_target_root}/bin)
    set(plg_archive_dir ${plg_target_root}/lib)
    set(plg_include_dir ${plg_target_root}/include/plg)
    set(plg_lib_dir ${plg_target_root}/lib/plg)
    set(plg_cmake_dir ${plg_target_root}/lib/cmake/plg)
    set(plg_pkgconfig_dir ${plg_target_root}/lib/pkgconfig)
    set(plg_data_dir ${plg_target_root}/share/plg)
else()
    if(CMAKE_LIBRARY_ARCHITECTURE AND NOT WIN32)
        set(plg_arch_lib_dir lib/${CMAKE_LIBRARY_ARCHITECTURE})
    else()
        set(plg_arch_lib_dir ${CMAKE_INSTALL_LIBDIR})
    endif()
    set(plg_bin_dir ${CMAKE_INSTALL_BINDIR})
    set(plg_archive_dir ${plg_arch_lib_dir})
    set(plg_include_dir ${CMAKE_INSTALL_INCLUDEDIR}/plg)
    set(plg_lib_dir ${plg_arch_lib_dir}/plg)
    set(plg_cmake_dir ${plg_arch_lib_dir}/cmake/plg)
    set(plg_pkgconfig_dir ${plg_arch_lib_dir}/pkgconfig)
    set(plg_data_dir ${CMAKE_INSTALL_DATADIR}/plg)
endif()
set(plg_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/plg-sdk)
# This build's Debian package, and its own documentation folder (what each
# package must hold of its own, a target's too, goes there).
if(PLG_SDK_TARGET)
    set(plg_package_name plg-sdk-${PLG_SDK_TARGET})
else()
    set(plg_package_name plg-sdk)
endif()
set(plg_package_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${plg_package_name})

# The build tree's binaries carry the paths of their sources in their debug
# information; the installed ones are stripped of it.
option(PLG_INSTALL_STRIP "Strip the installed programs and libraries" ON)
if(PLG_INSTALL_STRIP)
    install(CODE "set(CMAKE_INSTALL_DO_STRIP TRUE)")
endif()

# plghost finds the stand-ins it links (and the plug-in finds them too) in
# lib/A/plg (a target's tree: its lib/plg), relative to itself. On PE the
# loader looks beside the program.
file(RELATIVE_PATH plg_bin_to_lib /${plg_bin_dir} /${plg_lib_dir})
set_target_properties(plghost PROPERTIES INSTALL_RPATH "$ORIGIN/${plg_bin_to_lib}")
# plghost demo loads DAZ_UVAZIVAD.plg from there too when it is not beside it.
target_compile_definitions(plg_cli PRIVATE PLGHOST_INSTALLED_PLUGIN_DIR="${plg_bin_to_lib}")
# The device watch (a qemu plug-in, validator/CMakeLists.txt) is built for
# the build machine, so the build machine's package holds it, in
# lib/plg/qemu/ beside the target trees (whose packages are of architecture
# "all"); an ARM target's plghost finds it there, relative to itself. Not in
# lib/plg/ itself: a shared object there or in lib/ would have CPack call
# ldconfig from the package's scripts, which lintian refuses.
set(plg_watch_dir lib/plg/qemu)
if(PLG_SDK_TARGET AND NOT WIN32)
    file(RELATIVE_PATH plg_bin_to_watch /${plg_bin_dir} /${plg_watch_dir}/device-watch.so)
    target_compile_definitions(plg_validator PRIVATE PLGHOST_INSTALLED_WATCH="${plg_bin_to_watch}")
elseif(NOT PLG_SDK_TARGET AND PLG_DEVICE_WATCH)
    install(FILES ${PLG_DEVICE_WATCH} DESTINATION ${plg_watch_dir})
    if(PLG_INSTALL_STRIP AND CMAKE_STRIP)
        install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${plg_watch_dir}/device-watch.so\"
            COMMAND_ERROR_IS_FATAL ANY)")
    endif()
endif()
# plghost --help names the documentation beside it.
file(RELATIVE_PATH plg_bin_to_doc /${plg_bin_dir} /${plg_doc_dir})
target_compile_definitions(plg_cli PRIVATE PLGHOST_INSTALLED_DOC_DIR="${plg_bin_to_doc}")
set_target_properties(plg_interface PROPERTIES EXPORT_NAME headers)

# A DLL or a .plg is loaded, never run: on PE not executable, as lintian
# wants of a file that is neither ELF nor a script.
if(WIN32)
    set(plg_module_permissions PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
else()
    set(plg_module_permissions "")
endif()
install(TARGETS plghost EXPORT plg-targets RUNTIME DESTINATION ${plg_bin_dir})
install(TARGETS plg_interface gx classlib EXPORT plg-targets
        RUNTIME DESTINATION ${plg_bin_dir} ${plg_module_permissions}
        LIBRARY DESTINATION ${plg_lib_dir}
        ARCHIVE DESTINATION ${plg_archive_dir}
        INCLUDES DESTINATION ${plg_include_dir})
install(TARGETS daz_uvazivad LIBRARY DESTINATION ${plg_lib_dir} ${plg_module_permissions})
install(TARGETS plg_raster EXPORT plg-targets ARCHIVE DESTINATION ${plg_lib_dir}
        INCLUDES DESTINATION ${plg_include_dir})
# CMake strips programs and shared libraries only; the archive's debug
# information would carry the build's paths.
if(PLG_INSTALL_STRIP AND CMAKE_STRIP)
    install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" -g
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${plg_lib_dir}/$<TARGET_FILE_NAME:plg_raster>\"
        COMMAND_ERROR_IS_FATAL ANY)")
endif()
install(FILES ${PROJECT_SOURCE_DIR}/include/plg.h ${PROJECT_SOURCE_DIR}/include/plg_canvas.h
              ${PROJECT_SOURCE_DIR}/platform/include/gx.h
              ${PROJECT_SOURCE_DIR}/platform/include/classlib_app.h
              ${PROJECT_SOURCE_DIR}/platform/include/classlib_module.h
              ${PROJECT_SOURCE_DIR}/platform/include/platform_api.h
        DESTINATION ${plg_include_dir})

install(EXPORT plg-targets NAMESPACE plg:: DESTINATION ${plg_cmake_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/plg-config.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/plg-config.cmake INSTALL_DESTINATION ${plg_cmake_dir}
    PATH_VARS plg_include_dir)
# A build of another address width does not match (the version file checks
# the pointer size).
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/plg-config-version.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/plg-config.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/plg-config-version.cmake
              ${CMAKE_CURRENT_LIST_DIR}/PlgPlugin.cmake
        DESTINATION ${plg_cmake_dir})

# pkg-config finds every directory from where plg.pc lies.
file(RELATIVE_PATH plg_pc_to_prefix /${plg_pkgconfig_dir} /)
string(REGEX REPLACE "/$" "" plg_pc_to_prefix "${plg_pc_to_prefix}")
# What plg_add_plugin gives a plug-in, as compiler and linker flags: the
# export list (a version script on ELF, a module-definition file on PE) and
# PlgPlugin.cmake's link options. Hidden visibility is left out: the export
# list alone decides what leaves the module.
if(WIN32)
    set(plg_pc_plghost plghost.exe)
    set(plg_pc_cflags "")
    list(JOIN PLG_PLUGIN_PE_LINK_OPTIONS " " plg_pc_link)
    set(plg_pc_libs "-shared \${exports_def} ${plg_pc_link}")
    # The import library by its path: -static would pass over -lclasslib's.
    set(plg_pc_classlib "\${prefix}/${plg_archive_dir}/libclasslib.dll.a")
else()
    set(plg_pc_plghost plghost)
    set(plg_pc_cflags "-fPIC")
    string(REPLACE "LINKER:" "-Wl," plg_pc_link "${PLG_PLUGIN_ELF_LINK_OPTIONS}")
    list(JOIN plg_pc_link " " plg_pc_link)
    set(plg_pc_libs "-shared -Wl,--version-script=\${exports_map} ${plg_pc_link}")
    set(plg_pc_classlib "-L\${plglibdir} -lclasslib")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/plg.pc.in ${CMAKE_CURRENT_BINARY_DIR}/plg.pc @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/plg-raster.pc.in ${CMAKE_CURRENT_BINARY_DIR}/plg-raster.pc
               @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/plg-settings.pc.in ${CMAKE_CURRENT_BINARY_DIR}/plg-settings.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/plg.pc ${CMAKE_CURRENT_BINARY_DIR}/plg-raster.pc
              ${CMAKE_CURRENT_BINARY_DIR}/plg-settings.pc
        DESTINATION ${plg_pkgconfig_dir})

# For plug-ins built without CMake: the same export lists plg_add_plugin
# uses (the module's own name comes from the output file on PE).
plg_exports_map_text(plg_map_text)
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/plg-exports.map CONTENT "${plg_map_text}")
list(JOIN PLG_ENTRY_POINTS "\n    " plg_def_entries)
plg_entry_points_text(plg_def_what)
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/plg-exports.def
     CONTENT "; A plug-in's export directory: ${plg_def_what}.\nEXPORTS\n    ${plg_def_entries}\n")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/plg-exports.map ${CMAKE_CURRENT_BINARY_DIR}/plg-exports.def
        DESTINATION ${plg_data_dir})

# Every package holds its own copyright and changelog.gz. The documentation
# (the README with every page and picture it links to: all of docs/), the
# examples, the manual pages and the completion are the build machine's
# package's; a target's package holds the toolchain files that build for it.
include(${CMAKE_CURRENT_LIST_DIR}/PlgDebian.cmake)
plg_package_doc_files(PACKAGE ${plg_package_name} DESTINATION ${plg_package_doc_dir})
if(PLG_SDK_TARGET AND WIN32)
    plg_package_lintian_overrides(PACKAGE ${plg_package_name}
                                  TEMPLATE ${PROJECT_SOURCE_DIR}/cmake/debian/pe.lintian-overrides.in)
elseif(PLG_SDK_TARGET)
    plg_package_lintian_overrides(PACKAGE ${plg_package_name}
                                  TEMPLATE ${PROJECT_SOURCE_DIR}/cmake/debian/arm.lintian-overrides.in)
else()
    plg_package_lintian_overrides(PACKAGE ${plg_package_name}
                                  TEMPLATE ${PROJECT_SOURCE_DIR}/cmake/debian/plg-sdk.lintian-overrides.in)
endif()
# What the package's own files need built, under one name for every package.
add_custom_target(plg_package_files)
add_dependencies(plg_package_files ${plg_package_name}_changelog)
if(PLG_SDK_TARGET)
    include(${CMAKE_CURRENT_LIST_DIR}/PlgSdkTarget.cmake)
else()
    install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${plg_doc_dir})
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${plg_doc_dir}/docs)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${plg_doc_dir}/examples)
endif()
# Every ELF build makes the pages and the completion (an ARM one under its
# emulator, which tests that plghost's --help); the build machine's package
# installs them. Not the StrongARM preset: its emulated core cannot run the
# C library a plghost needs (armel's is ARMv5TE code).
if(NOT WIN32 AND NOT PLG_ARM_MARCH STREQUAL "armv4")
    include(${CMAKE_CURRENT_LIST_DIR}/PlgHelpFiles.cmake)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/PlgPackage.cmake)
