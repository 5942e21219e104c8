# Every header of the given folders compiled on its own, each in a
# translation unit of its own, so that none leans on what an includer
# happened to include first. Built with everything else on 32-bit builds,
# where the layout assertions are live.
function(teleslice_check_headers target)
    set(sources)
    foreach(folder IN LISTS ARGN)
        file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/${folder}/*.h)
        foreach(header IN LISTS headers)
            string(MAKE_C_IDENTIFIER ${header} name)
            set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}/${name}.cpp)
            file(CONFIGURE OUTPUT ${source} CONTENT "#include \"${header}\"\n" @ONLY)
            list(APPEND sources ${source})
        endforeach()
    endforeach()
    add_library(${target} OBJECT ${sources})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()
