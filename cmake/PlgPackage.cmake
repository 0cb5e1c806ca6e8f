# The SDK as a Debian package, plg-sdk_<version>_<arch>.deb (make package):
# what cmake --install lays out, under /usr, with the libraries it needs
# computed by dpkg-shlibdeps (from dpkg-dev).
set(PLG_PACKAGE_MAINTAINER "plg SDK maintainers <plg-sdk@example.invalid>"
    CACHE STRING "The Debian package's Maintainer field")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME plg-sdk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "plg SDK")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "SDK for sub-menu plug-ins (.plg) of a handheld host application")
set(CPACK_PACKAGE_DESCRIPTION
    "The host interface header plg.h, desktop stand-ins of the platform's game-input and class\n\
libraries, plghost (a reference host that runs, demonstrates and validates any plug-in of the\n\
interface), a CMake package and a pkg-config file with helpers to build and validate a\n\
plug-in, two example plug-ins, and the DAZ_UVAZIVAD.plg plug-in itself.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PLG_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The stand-ins plghost and the plug-in link are in the package itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
