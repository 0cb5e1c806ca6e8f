# The SDK as cmake --install lays it out under a prefix P, and as the Debian
# package holds it under /usr:
#
#   P/include/plg/          plg.h, plg_canvas.h and the stand-ins' public headers
#   P/bin/                  plghost (PE: plghost.exe, gx.dll, classlib.dll)
#   P/lib/A/plg/            the stand-ins (ELF), DAZ_UVAZIVAD.plg and
#                           libplg_raster.a (plg::raster)
#   P/lib/A/cmake/plg/      the CMake package: plg::headers, plg::gx,
#                           plg::classlib, plg::plghost, plg_add_plugin
#   P/lib/A/pkgconfig/plg.pc  the same for pkg-config, and plg-raster.pc
#   P/share/plg/            the version script of a plug-in's exports
#   P/share/doc/plg-sdk/    the READMEs, every page and picture under docs/,
#                           the examples, copyright and changelog.gz
#   P/share/man/man1/       plghost(1) and plghost-COMMAND(1), from --help
#   P/share/bash-completion/completions/plghost, P/share/zsh/vendor-completions/_plghost
#
# A is the target's multiarch folder (x86_64-linux-gnu), where Debian's
# compilers, CMake and pkg-config (a cross one too) look for what is built
# for that target; lib alone where the toolchain names none (PE).
# Every path inside is relative to where the tree lies, so it can be moved.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(plg_include_dir ${CMAKE_INSTALL_INCLUDEDIR}/plg)
if(CMAKE_LIBRARY_ARCHITECTURE AND NOT WIN32)
    set(plg_arch_lib_dir lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
    set(plg_arch_lib_dir ${CMAKE_INSTALL_LIBDIR})
endif()
set(plg_lib_dir ${plg_arch_lib_dir}/plg)
set(plg_cmake_dir ${plg_arch_lib_dir}/cmake/plg)
set(plg_pkgconfig_dir ${plg_arch_lib_dir}/pkgconfig)
set(plg_data_dir ${CMAKE_INSTALL_DATADIR}/plg)
set(plg_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/plg-sdk)

# The build tree's binaries carry the paths of their sources in their debug
# information; the installed ones are stripped of it.
option(PLG_INSTALL_STRIP "Strip the installed programs and libraries" ON)
if(PLG_INSTALL_STRIP)
    install(CODE "set(CMAKE_INSTALL_DO_STRIP TRUE)")
endif()

# plghost finds the stand-ins it links (and the plug-in finds them too) in
# lib/A/plg, relative to itself. On PE the loader looks beside the program.
file(RELATIVE_PATH plg_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${plg_lib_dir})
set_target_properties(plghost PROPERTIES INSTALL_RPATH "$ORIGIN/${plg_bin_to_lib}")
# plghost demo loads DAZ_UVAZIVAD.plg from there too when it is not beside it.
target_compile_definitions(plghost PRIVATE PLGHOST_INSTALLED_PLUGIN_DIR="${plg_bin_to_lib}")
# plghost --help names the documentation beside it.
file(RELATIVE_PATH plg_bin_to_doc /${CMAKE_INSTALL_BINDIR} /${plg_doc_dir})
target_compile_definitions(plghost PRIVATE PLGHOST_INSTALLED_DOC_DIR="${plg_bin_to_doc}")
set_target_properties(plg_interface PROPERTIES EXPORT_NAME headers)

install(TARGETS plg_interface gx classlib plghost EXPORT plg-targets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${plg_lib_dir}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${plg_include_dir})
install(TARGETS daz_uvazivad LIBRARY DESTINATION ${plg_lib_dir})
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
    ${CMAKE_CURRENT_BINARY_DIR}/plg-config.cmake INSTALL_DESTINATION ${plg_cmake_dir})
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
configure_file(${CMAKE_CURRENT_LIST_DIR}/plg.pc.in ${CMAKE_CURRENT_BINARY_DIR}/plg.pc @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/plg-raster.pc.in ${CMAKE_CURRENT_BINARY_DIR}/plg-raster.pc
               @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/plg.pc ${CMAKE_CURRENT_BINARY_DIR}/plg-raster.pc
        DESTINATION ${plg_pkgconfig_dir})

# For plug-ins built without CMake: the same version script plg_add_plugin uses.
plg_exports_map_text(plg_map_text)
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/plg-exports.map CONTENT "${plg_map_text}")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/plg-exports.map DESTINATION ${plg_data_dir})

# The README with every page and picture it links to: all of docs/.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${plg_doc_dir})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${plg_doc_dir}/docs)
include(${CMAKE_CURRENT_LIST_DIR}/PlgDebian.cmake)
plg_package_doc_files(PACKAGE plg-sdk DESTINATION ${plg_doc_dir})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${plg_doc_dir}/examples)

if(NOT WIN32)
    include(${CMAKE_CURRENT_LIST_DIR}/PlgHelpFiles.cmake)
    include(${CMAKE_CURRENT_LIST_DIR}/PlgPackage.cmake)
endif()
