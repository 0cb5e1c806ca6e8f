# The SDK as a Debian package, plg-sdk_<version>_<arch>.deb (make package):
# what cmake --install lays out, under /usr, with the libraries it needs
# computed by dpkg-shlibdeps (from dpkg-dev).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME plg-sdk)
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
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The stand-ins that plghost and the plug-in link lie in the package itself,
# where dpkg-shlibdeps finds them through their $ORIGIN RPATHs.
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
