# ccache in front of the C and C++ compilers, where it is installed and no
# launcher was chosen otherwise (PLG_CCACHE=OFF leaves it out). Set so that
# another clone of the tree on the same machine hits the same entries: paths
# under the source root are taken as relative to it (base_dir, the build
# folders and build/arm-toolchain lie inside), the working folder is not
# hashed (hash_dir), and the cache stays ccache's own, outside the clone
# (~/.cache/ccache unless CCACHE_DIR says otherwise). The sloppiness lets
# the precompiled headers be cached: their users hash the header's
# contents, not its time stamp. Without ccache the compilers run as before.
find_program(PLG_CCACHE_PROGRAM ccache)
find_program(PLG_ENV_PROGRAM env)
set(plg_ccache_default OFF)
if(PLG_CCACHE_PROGRAM AND PLG_ENV_PROGRAM)
    set(plg_ccache_default ON)
endif()
option(PLG_CCACHE "Compile through ccache" ${plg_ccache_default})
if(PLG_CCACHE)
    if(NOT PLG_CCACHE_PROGRAM OR NOT PLG_ENV_PROGRAM)
        message(FATAL_ERROR "PLG_CCACHE is ON but no ccache (or env) was found")
    endif()
    set(plg_ccache_launcher ${PLG_ENV_PROGRAM} CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        ${PLG_CCACHE_PROGRAM})
    foreach(lang C CXX)
        if(NOT CMAKE_${lang}_COMPILER_LAUNCHER)
            set(CMAKE_${lang}_COMPILER_LAUNCHER ${plg_ccache_launcher})
        endif()
    endforeach()
    message(STATUS "Compiling through ${PLG_CCACHE_PROGRAM}")
endif()
