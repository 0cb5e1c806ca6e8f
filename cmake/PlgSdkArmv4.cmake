# The armel tree serves the armv4 toolchain file too, and an ARMv4 plug-in
# can take nothing of the ARMv5TE code in it or in the armel toolchain (their
# helpers and start files return with bx, which the StrongARM lacks). So the
# tree holds under lib/plg/armv4/ plg::raster built for ARMv4, and the
# run-time parts that the plug-in links in place of the toolchain's: the
# 64-bit division and the module handle (plg-config.cmake picks them).
set(plg_armv4_flags ${plg_armv4_target_flags} -fno-exceptions -fno-unwind-tables -fno-asynchronous-unwind-tables)
set(plg_armv4_dir ${plg_lib_dir}/armv4)

add_library(plg_raster_armv4 STATIC ${PROJECT_SOURCE_DIR}/raster/plg_canvas.cpp
            ${PROJECT_SOURCE_DIR}/raster/canvas.cpp ${PROJECT_SOURCE_DIR}/raster/runs.cpp
            ${PROJECT_SOURCE_DIR}/raster/runs_plain.cpp)
plg_room(plg_raster_armv4 raster)
target_link_libraries(plg_raster_armv4 PRIVATE plg_interface plg_warnings)
target_compile_features(plg_raster_armv4 PRIVATE cxx_std_20)
# As the raster library's plain loops are built (-O2, see raster/CMakeLists.txt).
target_compile_options(plg_raster_armv4 PRIVATE ${plg_armv4_flags} $<$<NOT:$<CONFIG:Debug>>:-O2>)

add_library(plg_armv4rt STATIC ${PROJECT_SOURCE_DIR}/platform/armv4rt/divmod64.cpp
            ${PROJECT_SOURCE_DIR}/platform/armv4rt/dso_handle.cpp)
target_include_directories(plg_armv4rt PRIVATE ${PROJECT_SOURCE_DIR}/platform/armv4rt)
target_link_libraries(plg_armv4rt PRIVATE plg_warnings)
target_compile_features(plg_armv4rt PRIVATE cxx_std_20)
target_compile_options(plg_armv4rt PRIVATE ${plg_armv4_flags})

set_target_properties(plg_raster_armv4 PROPERTIES OUTPUT_NAME plg_raster
                      ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/armv4)
set_target_properties(plg_armv4rt PROPERTIES ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/armv4)
# Whatever the tree's own -march, these are the same ARMv4 archives: a tree
# for another instruction set (armel-v4t) builds them only for its package
# (plg_package_files, which a package's build makes first).
if(PLG_ARM_MARCH)
    set_target_properties(plg_raster_armv4 plg_armv4rt PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
add_dependencies(plg_package_files plg_raster_armv4 plg_armv4rt)
install(TARGETS plg_raster_armv4 plg_armv4rt ARCHIVE DESTINATION ${plg_armv4_dir})
if(PLG_INSTALL_STRIP AND CMAKE_STRIP)
    foreach(archive plg_raster_armv4 plg_armv4rt)
        install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" -g
            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${plg_armv4_dir}/$<TARGET_FILE_NAME:${archive}>\"
            COMMAND_ERROR_IS_FATAL ANY)")
    endforeach()
endif()

# For builds without CMake, the same through pkg-config: plg.pc and
# plg-raster.pc for ARMv4 in lib/plg/armv4/pkgconfig, named before the armel
# ones (PKG_CONFIG_LIBDIR=TREE/lib/plg/armv4/pkgconfig:TREE/lib/pkgconfig):
# plg.pc adds the ARMv4 flags, no start files and the ARMv4 run-time parts,
# plg-raster.pc names the ARMv4 library; plg-settings.pc is armel's.
block()
    set(plg_armv4_pc_dir ${plg_armv4_dir}/pkgconfig)
    file(RELATIVE_PATH plg_pc_to_prefix /${plg_armv4_pc_dir} /)
    string(REGEX REPLACE "/$" "" plg_pc_to_prefix "${plg_pc_to_prefix}")
    list(JOIN plg_armv4_flags " " flags)
    string(APPEND plg_pc_cflags " ${flags}")
    string(APPEND plg_pc_libs " ${flags} -nostartfiles -L\${prefix}/${plg_armv4_dir} -lplg_armv4rt")
    set(plg_lib_dir ${plg_armv4_dir})
    foreach(pc plg plg-raster)
        configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${CMAKE_BINARY_DIR}/armv4-pkgconfig/${pc}.pc @ONLY)
        install(FILES ${CMAKE_BINARY_DIR}/armv4-pkgconfig/${pc}.pc DESTINATION ${plg_armv4_pc_dir})
    endforeach()
endblock()
