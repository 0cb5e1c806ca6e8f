# i686 Windows (PE32: 32-bit addresses, as on the device), cross-compiled with
# Debian's mingw-w64.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(plg_triple i686-w64-mingw32)
set(plg_wine /usr/bin/wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
