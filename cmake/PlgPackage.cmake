# The SDK as Debian packages (make package): plg-sdk_<version>_<arch>.deb from
# the build machine's own build, what cmake --install lays out under /usr,
# with the libraries it needs computed by dpkg-shlibdeps (from dpkg-dev); and
# from each target's build plg-sdk-<target>_<version>_all.deb, that target's
# tree (lib/plg/targets/<target>) and toolchain files. A target's package is
# of architecture "all", as Debian's own cross libraries are: what it holds
# runs under an emulator, not on the build machine; it needs plg-sdk, whose
# plghost and headers the toolchain files share, and recommends the compiler
# and the emulator it is built and validated with.
# The Maintainer (PLG_PACKAGE_MAINTAINER) is PlgDebian.cmake's, which signs
# the changelogs too.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${plg_package_name})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "plg SDK")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "SDK for sub-menu plug-ins (.plg) of a handheld host application")
set(CPACK_PACKAGE_DESCRIPTION
    "The host interface header plg.h, desktop stand-ins of the platform's\n\
game-input and class libraries, plghost (a reference host that runs,\n\
demonstrates and validates any plug-in of the interface; with manual pages\n\
and bash completion), a CMake package\n\
and a pkg-config file with helpers to build and validate a plug-in, two\n\
example plug-ins, and the DAZ_UVAZIVAD.plg plug-in itself.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PLG_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
if(PLG_SDK_TARGET)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE all)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "plg-sdk (= ${PROJECT_VERSION})")
    if(WIN32)
        set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "mingw-w64, wine")
        set(plg_package_target "Windows (${PLG_SDK_TARGET}, PE)")
    else()
        set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qemu-user")
        set(plg_package_target "32-bit ARM Linux (armel and armv4)")
    endif()
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "plg SDK for ${plg_package_target} plug-ins")
    set(CPACK_PACKAGE_DESCRIPTION
        "Built for ${plg_package_target}:\n\
the platform stand-ins (with import libraries on PE), plghost, plg::raster,\n\
the CMake and pkg-config packages of the plg SDK, and the CMake toolchain\n\
files that build a plug-in for that target and validate it under the\n\
emulator.")
else()
    # The stand-ins that plghost and the plug-in link lie in the package
    # itself, where dpkg-shlibdeps finds them through their $ORIGIN RPATHs.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # plghost view loads SDL2 when it opens its window, which dpkg-shlibdeps
    # cannot see.
    if(PLG_VIEW)
        set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsdl2-2.0-0")
    endif()
    set(CPACK_DEBIAN_PACKAGE_SUGGESTS "plg-sdk-win64, plg-sdk-win32, plg-sdk-armel")
endif()
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
