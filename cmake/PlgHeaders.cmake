# Which headers a library shows. No library puts the repository root on an
# include path: each has a folder of its own in the build tree, made at
# configure time, that holds a link to each of its public headers under its
# folder's name (build/P/headers/plg_host/host/session.h), and its users see
# that alone. A folder's own sources, and its tests, see all of the folder
# (build/P/headers/room/host/host, a link to host/), so includes stay
# folder-qualified everywhere and another folder's private header is not
# found at all.
set(plg_headers_dir ${PROJECT_BINARY_DIR}/headers)
file(REMOVE_RECURSE ${plg_headers_dir})

# plg_headers(TARGET [PUBLIC header...]): TARGET, a library of the folder
# being read, shows the PUBLIC headers (paths in that folder) to what links
# it, and sees its whole folder itself.
function(plg_headers target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PUBLIC")
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(REGEX REPLACE "/.*" "" room ${folder})
    plg_room(${target} ${room})
    if(NOT arg_PUBLIC)
        return()
    endif()
    set(stage ${plg_headers_dir}/${target})
    foreach(header IN LISTS arg_PUBLIC)
        if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${header})
            message(FATAL_ERROR "${target}: no public header ${folder}/${header}")
        endif()
        get_filename_component(dir ${stage}/${folder}/${header} DIRECTORY)
        file(MAKE_DIRECTORY ${dir})
        file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${stage}/${folder}/${header}
             SYMBOLIC COPY_ON_ERROR)
    endforeach()
    target_include_directories(${target} INTERFACE $<BUILD_INTERFACE:${stage}>)
endfunction()

# plg_room(TARGET FOLDER): TARGET sees every header of the top-level FOLDER,
# as its own sources do: for the folder's libraries and its tests.
function(plg_room target folder)
    set(room ${plg_headers_dir}/room/${folder})
    if(NOT EXISTS ${room}/${folder})
        file(MAKE_DIRECTORY ${room})
        file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${room}/${folder} SYMBOLIC)
    endif()
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
        target_include_directories(${target} PRIVATE $<BUILD_INTERFACE:${room}>)
    endif()
endfunction()
