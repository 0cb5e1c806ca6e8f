# The PE parts of DAZ_UVAZIVAD.plg, included by plugin/CMakeLists.txt on
# Windows: the version record with the icon. The export directory comes from
# plg_add_plugin, the DLL entry point is plugin/loader_pe.cpp.
enable_language(RC)

target_sources(daz_uvazivad PRIVATE ${CMAKE_CURRENT_LIST_DIR}/version.rc)

# windres finds the icon beside the script; a new icon rebuilds the resources.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/version.rc PROPERTIES
    OBJECT_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/daz_uvazivad.ico)
target_include_directories(daz_uvazivad PRIVATE $<$<COMPILE_LANGUAGE:RC>:${CMAKE_CURRENT_LIST_DIR}>)
