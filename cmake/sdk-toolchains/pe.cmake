# Windows (PE) plug-ins with the plg SDK: Debian's mingw-w64 compiles and
# links them against this target's stand-ins, and plg_add_validate_test runs
# this target's plghost.exe on them under Wine, in the user's Wine prefix for
# the target. The target's toolchain file (share/plg/toolchains/TARGET.cmake)
# sets plg_target, plg_triple, plg_processor and plg_wine_names first.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${plg_processor})
get_filename_component(PLG_TARGET_ROOT "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)

# The posix thread flavour where there is one (it has std::thread and
# std::mutex), the plain driver otherwise.
find_program(PLG_${plg_target}_CC NAMES ${plg_triple}-gcc-posix ${plg_triple}-gcc)
find_program(PLG_${plg_target}_CXX NAMES ${plg_triple}-g++-posix ${plg_triple}-g++)
if(NOT PLG_${plg_target}_CC OR NOT PLG_${plg_target}_CXX)
    # The line that says what to do, whole; then CMake's own stop.
    message(NOTICE "plg: no ${plg_triple}-gcc and -g++ for ${plg_target}: install Debian's mingw-w64 (apt-get install mingw-w64)")
    message(FATAL_ERROR "no mingw-w64 compiler for ${plg_target}")
endif()
set(CMAKE_C_COMPILER ${PLG_${plg_target}_CC})
set(CMAKE_CXX_COMPILER ${PLG_${plg_target}_CXX})
set(CMAKE_RC_COMPILER ${plg_triple}-windres)

set(CMAKE_FIND_ROOT_PATH ${PLG_TARGET_ROOT} /usr/${plg_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# find_package(plg) finds this target's SDK, whatever else the prefix path
# names.
set(plg_DIR ${PLG_TARGET_ROOT}/lib/cmake/plg)

# A host loads the plug-in alone: the C, C++ and thread run-times go into
# every module and program, not into DLLs that would have to lie beside it.
set(plg_static_runtime "-static-libgcc -static-libstdc++ -static")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${plg_static_runtime}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${plg_static_runtime}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${plg_static_runtime}")

# Wine for this address width, through plg-wine.sh (beside this file), in one
# prefix per user and target under ${XDG_CACHE_HOME:-~/.cache}/plg/, which the
# first test of any build tree makes (some seconds, under a lock) and every
# later one reuses; each check's processes stay apart as they are (plghost's
# own job objects), only the prefix's files and server are shared.
find_program(PLG_WINE_${plg_target} NAMES ${plg_wine_names} PATHS /usr/lib/wine)
if(NOT PLG_WINE_${plg_target})
    message(NOTICE "plg: no Wine to validate ${plg_target} plug-ins with: install Debian's wine (apt-get install wine)")
endif()
if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(plg_cache "$ENV{XDG_CACHE_HOME}")
else()
    set(plg_cache "$ENV{HOME}/.cache")
endif()
set(PLG_WINEPREFIX "${plg_cache}/plg/wine-${plg_target}" CACHE PATH "The Wine prefix of the validate tests")
if(PLG_WINE_${plg_target})
    set(CMAKE_CROSSCOMPILING_EMULATOR sh ${CMAKE_CURRENT_LIST_DIR}/plg-wine.sh ${PLG_WINEPREFIX}
        ${PLG_WINE_${plg_target}})
endif()
