# 32-bit ARM Linux plug-ins with the plg SDK: the armel cross compiler and
# sysroot that plg-toolchain unpacks into ${XDG_CACHE_HOME:-~/.cache}/plg,
# this target's stand-ins, and plg_add_validate_test running the armel
# plghost on them under qemu-arm on an ARM926 (an ARMv5 core, which runs
# ARMv4 code too). The target's toolchain file
# (share/plg/toolchains/TARGET.cmake) sets plg_target and plg_arm_flags first.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
get_filename_component(PLG_TARGET_ROOT "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)

if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(plg_cache "$ENV{XDG_CACHE_HOME}")
else()
    set(plg_cache "$ENV{HOME}/.cache")
endif()
set(PLG_ARM_TOOLCHAIN "${plg_cache}/plg/arm-toolchain" CACHE PATH
    "The folder plg-toolchain fills with the ARM cross compiler and sysroot")
set(plg_arm_bin "${PLG_ARM_TOOLCHAIN}/cross/bin/arm-linux-gnueabi-")
set(PLG_ARM_SYSROOT "${PLG_ARM_TOOLCHAIN}/sysroot")
if(NOT EXISTS "${plg_arm_bin}g++" OR NOT EXISTS "${PLG_ARM_SYSROOT}")
    # The line that says what to do, whole; then CMake's own stop.
    message(NOTICE "plg: no ARM cross compiler in ${PLG_ARM_TOOLCHAIN}: run plg-toolchain ${plg_target}")
    message(FATAL_ERROR "no ARM cross compiler for ${plg_target}")
endif()
set(CMAKE_C_COMPILER "${plg_arm_bin}gcc")
set(CMAKE_CXX_COMPILER "${plg_arm_bin}g++")
set(CMAKE_AR "${plg_arm_bin}gcc-ar" CACHE FILEPATH "")
set(CMAKE_RANLIB "${plg_arm_bin}gcc-ranlib" CACHE FILEPATH "")

set(CMAKE_C_FLAGS_INIT "${plg_arm_flags}")
set(CMAKE_CXX_FLAGS_INIT "${plg_arm_flags}")
# A CMAKE_C_FLAGS of the command line replaces the above: plg_add_plugin
# gives the instruction set to the plug-in again, so that nothing drops it.
separate_arguments(PLG_TARGET_FLAGS UNIX_COMMAND "${plg_arm_flags}")
# The StrongARM: plg_add_plugin links the tree's ARMv4 run-time in place of
# the toolchain's ARMv5TE start files, and plg_add_validate_test fails what
# that core cannot run (validate --device armv4).
if(plg_target STREQUAL "armv4")
    set(PLG_DEVICE armv4)
endif()
# The compiler brings its own C and C++ libraries; the linker finds what the
# stand-ins need in the sysroot.
set(plg_arm_link "-Wl,-rpath-link,${PLG_ARM_SYSROOT}/usr/lib/arm-linux-gnueabi")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${plg_arm_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${plg_arm_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${plg_arm_link}")

set(CMAKE_FIND_ROOT_PATH ${PLG_TARGET_ROOT} ${PLG_ARM_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# find_package(plg) finds this target's SDK, whatever else the prefix path
# names.
set(plg_DIR ${PLG_TARGET_ROOT}/lib/cmake/plg)

# The device's kind of core, not qemu's default (an ARMv7 with NEON and
# unaligned access), with the sysroot's loader and libraries.
find_program(PLG_QEMU_ARM qemu-arm)
if(NOT PLG_QEMU_ARM)
    message(NOTICE "plg: no qemu-arm to validate ${plg_target} plug-ins with: install Debian's qemu-user (apt-get install qemu-user)")
endif()
if(PLG_QEMU_ARM)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${PLG_QEMU_ARM} -cpu arm926 -L ${PLG_ARM_SYSROOT})
endif()
