# taviro_embedded_module(NAME OBJECTS FOLDER SYMBOL INTO LIBRARY...): a module of the object
# library OBJECTS linked with LIBRARYs, written to FOLDER and embedded into the target INTO between
# the symbols SYMBOL and SYMBOL`End`, which the program finds to load it at run time, on demand.
function(taviro_embedded_module name objects folder symbol into)
    add_library(${name} MODULE $<TARGET_OBJECTS:${objects}>)
    target_link_libraries(${name} PRIVATE ${ARGN})
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${folder})
    if(CMAKE_BUILD_TYPE STREQUAL "Release")
        target_link_options(${name} PRIVATE -s)
    endif()
    set(file ${folder}/${name}.S)
    file(WRITE ${file}
         "    .section .rodata\n"
         "    .global ${symbol}\n"
         "    .global ${symbol}End\n"
         "    .balign 64\n"
         "${symbol}:\n"
         "    .incbin \"${folder}/lib${name}.so\"\n"
         "${symbol}End:\n"
         "    .section .note.GNU-stack,\"\",@progbits\n")
    target_sources(${into} PRIVATE ${file})
    set_source_files_properties(${file} TARGET_DIRECTORY ${into}
                                PROPERTIES OBJECT_DEPENDS ${folder}/lib${name}.so)
    add_dependencies(${into} ${name})
endfunction()
