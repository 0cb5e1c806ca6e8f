# What Debian expects in every binary package's documentation folder, for
# each package the build makes:
#
#   plg_package_doc_files(PACKAGE name DESTINATION dir)
#
# installs into dir the machine-readable copyright of the source tree
# (cmake/debian/copyright, which every package shares) and changelog.gz,
# made at build time from cmake/debian/changelog.in with the package's name
# and the version of plg.h. plg_gzip(TARGET t FILES f...) compresses files
# as Debian's packages hold them (gzip -9n: best compression, no name or
# time stamp, so that the same input gives the same bytes).
include_guard(GLOBAL)

find_program(PLG_GZIP gzip REQUIRED)

set(PLG_PACKAGE_MAINTAINER "plg SDK maintainers <plg-sdk@example.invalid>"
    CACHE STRING "The Debian packages' Maintainer field and changelog signature")

# plg_gzip(TARGET target FILES file...): target, built by default, makes
# file.gz beside each file.
function(plg_gzip)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET" "FILES")
    if(arg_UNPARSED_ARGUMENTS OR NOT arg_TARGET OR NOT arg_FILES)
        message(FATAL_ERROR "plg_gzip(TARGET target FILES file...)")
    endif()
    set(outputs "")
    foreach(file IN LISTS arg_FILES)
        add_custom_command(OUTPUT ${file}.gz
                           COMMAND ${PLG_GZIP} -9nkf ${file}
                           DEPENDS ${file} VERBATIM)
        list(APPEND outputs ${file}.gz)
    endforeach()
    add_custom_target(${arg_TARGET} ALL DEPENDS ${outputs})
endfunction()

function(plg_package_doc_files)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "PACKAGE;DESTINATION" "")
    if(arg_UNPARSED_ARGUMENTS OR NOT arg_PACKAGE OR NOT arg_DESTINATION)
        message(FATAL_ERROR "plg_package_doc_files(PACKAGE name DESTINATION dir)")
    endif()
    set(dir ${CMAKE_BINARY_DIR}/debian/${arg_PACKAGE})
    set(plg_changelog_package ${arg_PACKAGE})
    configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${dir}/changelog @ONLY)
    plg_gzip(TARGET ${arg_PACKAGE}_changelog FILES ${dir}/changelog)
    install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${dir}/changelog.gz
            DESTINATION ${arg_DESTINATION})
endfunction()

# plg_package_lintian_overrides(PACKAGE name TEMPLATE file): the tags of
# lintian that do not apply to that package, from file (@plg_package@ and
# @plg_target@ filled in), where lintian reads them:
# share/lintian/overrides/name. Each override says why above it.
function(plg_package_lintian_overrides)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "PACKAGE;TEMPLATE" "")
    if(arg_UNPARSED_ARGUMENTS OR NOT arg_PACKAGE OR NOT arg_TEMPLATE)
        message(FATAL_ERROR "plg_package_lintian_overrides(PACKAGE name TEMPLATE file)")
    endif()
    set(plg_package ${arg_PACKAGE})
    set(plg_target ${PLG_SDK_TARGET})
    set(out ${CMAKE_BINARY_DIR}/debian/${arg_PACKAGE}/lintian-overrides)
    configure_file(${arg_TEMPLATE} ${out} @ONLY)
    install(FILES ${out} DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${arg_PACKAGE})
endfunction()
