# The layers of the host, lowest first: helpers and OS (base), settings and app (app), server,
# services. Each layer's library sees the include tree of its own folders and, through what it
# links, the trees of the layers below it; nothing more. Includes are written from src/
# ("_core/server/http/HHttpApp.h").

# taviro_layer_tree(TARGET LAYER FOLDER...): a tree in the build folder holding only FOLDERs
# (written from src/) as symbolic links, the PUBLIC include folder of TARGET. A header of a higher
# layer is not in it, so its include does not compile. A FOLDER that does not exist yet is linked
# all the same and found once it does.
function(taviro_layer_tree target layer)
    set(root ${CMAKE_BINARY_DIR}/layers/${layer})
    file(REMOVE_RECURSE ${root})
    foreach(folder ${ARGN})
        cmake_path(GET folder PARENT_PATH parent)
        file(MAKE_DIRECTORY ${root}/${parent})
        file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
    endforeach()
    target_include_directories(${target} PUBLIC ${root})
endfunction()
