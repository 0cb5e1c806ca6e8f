# 32-bit ARM Linux, armel (ARMv5TE, soft-float EABI, little-endian): Debian's
# cross compiler and run-time as scripts/arm-toolchain.sh unpacks them, the
# programs run under qemu-arm. The preset sets
#   PLG_ARM_MARCH   the instruction set (empty: the compiler's armv5te)
#   PLG_ARM_CPU     the core qemu emulates (arm926, pxa270, ...)
#   PLG_ARM_TUNE    the core the compiler schedules for (-mtune)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(PLG_ARM_TOOLCHAIN "${CMAKE_CURRENT_LIST_DIR}/../build/arm-toolchain" CACHE PATH
    "The folder scripts/arm-toolchain.sh fills")
get_filename_component(plg_arm "${PLG_ARM_TOOLCHAIN}" ABSOLUTE)
set(plg_arm_bin "${plg_arm}/cross/bin/arm-linux-gnueabi-")
set(PLG_ARM_SYSROOT "${plg_arm}/sysroot")
if(NOT EXISTS "${plg_arm_bin}g++")
    message(FATAL_ERROR "no ARM cross compiler in ${plg_arm}: run scripts/deps.sh arm")
endif()

set(CMAKE_C_COMPILER "${plg_arm_bin}gcc")
set(CMAKE_CXX_COMPILER "${plg_arm_bin}g++")
set(CMAKE_AR "${plg_arm_bin}gcc-ar" CACHE FILEPATH "")
set(CMAKE_RANLIB "${plg_arm_bin}gcc-ranlib" CACHE FILEPATH "")

set(PLG_ARM_MARCH "" CACHE STRING "-march for the ARM build (empty: armv5te)")
set(PLG_ARM_CPU "arm926" CACHE STRING "The core qemu-arm emulates for the tests")
set(PLG_ARM_TUNE "" CACHE STRING "-mtune for the ARM build: the core the code is scheduled for")
set(plg_arm_flags "")
if(PLG_ARM_MARCH)
    # ARM state throughout: the oldest cores' Thumb cannot interwork as freely.
    set(plg_arm_flags "-march=${PLG_ARM_MARCH} -marm")
endif()
if(PLG_ARM_TUNE)
    # Scheduling only (the same instructions are allowed): on the StrongARM a
    # loaded value used by the next instruction stalls it a cycle.
    string(APPEND plg_arm_flags " -mtune=${PLG_ARM_TUNE}")
endif()
set(CMAKE_C_FLAGS_INIT "${plg_arm_flags}")
set(CMAKE_CXX_FLAGS_INIT "${plg_arm_flags}")
# The compiler brings its own C and C++ libraries; GLib comes from the
# sysroot, where the linker also finds what GLib needs.
set(plg_arm_link "-Wl,-rpath-link,${PLG_ARM_SYSROOT}/usr/lib/arm-linux-gnueabi")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${plg_arm_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${plg_arm_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${plg_arm_link}")

set(CMAKE_FIND_ROOT_PATH "${PLG_ARM_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${PLG_ARM_SYSROOT}/usr/lib/arm-linux-gnueabi/pkgconfig:${PLG_ARM_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${PLG_ARM_SYSROOT}")

# The test programs run under qemu-arm on the core the preset names (its
# default, "any", is an ARMv7 with NEON and unaligned access, which the device
# has not), loading their libraries from the sysroot. The programs that start
# programs themselves get the same command in PLG_EMULATOR (tests/CMakeLists.txt).
find_program(PLG_QEMU_ARM qemu-arm REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${PLG_QEMU_ARM};-cpu;${PLG_ARM_CPU};-L;${PLG_ARM_SYSROOT}")
