# {fmt} for the teletext library and the tool. Debian's library is built for
# the machine's own 64-bit ABI; a 32-bit build compiles {fmt} from its
# headers instead (its header-only mode), so the m32 build needs no
# foreign-architecture packages.
if(TARGET fmt::fmt)
    return()
endif()
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    find_path(TELESLICE_FMT_INCLUDE_DIR fmt/format.h REQUIRED)
    add_library(teleslice_fmt_header_only INTERFACE)
    target_include_directories(teleslice_fmt_header_only SYSTEM INTERFACE ${TELESLICE_FMT_INCLUDE_DIR})
    target_compile_definitions(teleslice_fmt_header_only INTERFACE FMT_HEADER_ONLY=1)
    add_library(fmt::fmt ALIAS teleslice_fmt_header_only)
else()
    find_package(fmt REQUIRED)
endif()
