# x86_64 Windows (PE32+), cross-compiled with Debian's mingw-w64.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(plg_triple x86_64-w64-mingw32)
# With wine32 installed, plain `wine` starts the 32-bit loader.
set(plg_wine /usr/lib/wine/wine64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
