# Installs the build into a scratch prefix and checks what a user puts first on PATH: every
# program in bin/, stripped, and every tool name as a relative symbolic link to its program;
# that the install manifest lists each of them, and that removing what it lists, as an
# uninstall from it does, leaves no file behind.
#   cmake -DBUILD_DIR=... -DPREFIX=... -DPROGRAMS=a;b -DLINKS=tool=prog;... -P install_layout.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
file(STRINGS "${BUILD_DIR}/install_manifest.txt" manifest)

# A file with a symbol table names its section ".symtab" in the section name table; strip
# removes both.
function(has_symbol_table file result)
    file(STRINGS "${file}" names REGEX "^\\.symtab$")
    if(names)
        set(${result} TRUE PARENT_SCOPE)
    else()
        set(${result} FALSE PARENT_SCOPE)
    endif()
endfunction()

foreach(program IN LISTS PROGRAMS)
    set(installed "${PREFIX}/bin/${program}")
    if(NOT EXISTS "${installed}" OR IS_SYMLINK "${installed}")
        message(FATAL_ERROR "bin/${program} is not installed as a file")
    endif()
    has_symbol_table("${installed}" symbols)
    if(symbols)
        message(FATAL_ERROR "bin/${program} is installed with its symbol table: not stripped")
    endif()
    if(NOT "${installed}" IN_LIST manifest)
        message(FATAL_ERROR "bin/${program} is missing from install_manifest.txt")
    endif()
endforeach()
foreach(pair IN LISTS LINKS)
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 link)
    list(GET pair 1 program)
    if(NOT IS_SYMLINK "${PREFIX}/bin/${link}")
        message(FATAL_ERROR "bin/${link} is not a symbolic link")
    endif()
    file(READ_SYMLINK "${PREFIX}/bin/${link}" target)
    if(NOT target STREQUAL program)
        message(FATAL_ERROR "bin/${link} points to '${target}', expected '${program}'")
    endif()
    if(NOT "${PREFIX}/bin/${link}" IN_LIST manifest)
        message(FATAL_ERROR "bin/${link} is missing from install_manifest.txt")
    endif()
endforeach()

# What `xargs rm < install_manifest.txt` does; a link is removed, not what it points to.
file(REMOVE ${manifest})
file(GLOB_RECURSE left LIST_DIRECTORIES false "${PREFIX}/*")
if(left)
    message(FATAL_ERROR "left behind by an uninstall from install_manifest.txt: ${left}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
