# Shared part of the mingw-w64 toolchains. The including file sets plg_triple
# (the target triple) and plg_wine (the Wine loader for that address width).
#
# The posix thread flavour of Debian's mingw-w64 g++: GCC 12's win32 flavour
# has no std::mutex or std::thread, which the stand-ins use. Its threads come
# from winpthread, linked statically below like the C and C++ runtimes.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${plg_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${plg_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${plg_triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${plg_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program and DLL carries its own C, C++ and thread runtimes, so that it
# needs no DLL but the system's and the stand-ins'.
set(plg_static_runtime "-static-libgcc -static-libstdc++ -static")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${plg_static_runtime}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${plg_static_runtime}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${plg_static_runtime}")

# Tests run the programs under Wine: a prefix of the build directory's own,
# so that two build directories never share one Wine server by accident,
# unless WINEPREFIX or PLG_WINEPREFIX names one (make windows-test shares
# build/wine between the two widths, made once); quiet, without the .NET and
# HTML engines, and without a display.
if(DEFINED ENV{WINEPREFIX} AND NOT "$ENV{WINEPREFIX}" STREQUAL "")
    set(plg_wineprefix "$ENV{WINEPREFIX}")
else()
    set(plg_wineprefix "${CMAKE_BINARY_DIR}/wine")
endif()
set(PLG_WINEPREFIX "${plg_wineprefix}" CACHE PATH "Wine prefix for the tests")

# Wine runs without address-space randomization (setarch -R; the programs
# Wine starts inherit it): with it, about one start of the 64-bit loader in a
# thousand fails, its heap over the page Wine maps at 0x7ffe0000
# (docs/windows.md, "Running it under Wine").
find_program(PLG_SETARCH setarch)
set(PLG_WINE_ENV
    env -u DISPLAY -u WAYLAND_DISPLAY WINEPREFIX=${PLG_WINEPREFIX} WINEDEBUG=-all
    "WINEDLLOVERRIDES=mscoree,mshtml=")
if(PLG_SETARCH)
    list(APPEND PLG_WINE_ENV ${PLG_SETARCH} -R)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${PLG_WINE_ENV} ${plg_wine})
