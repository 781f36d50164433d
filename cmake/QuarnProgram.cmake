include(GNUInstallDirs)

# Under QUARN_STATIC the programs are linked fully static and non-PIE (a sanitized build keeps
# the dynamic runtime the sanitizers need). Their objects, the support runtime's among them, are
# then compiled for a fixed address as well, rather than with the compiler's default -fPIE.
if(QUARN_STATIC AND NOT QUARN_SANITIZE)
    set(QUARN_NO_PIE ON)
else()
    set(QUARN_NO_PIE OFF)
endif()

# The programs and their tool-name links exactly as they are installed, staged in the build
# tree: bin/ under this directory is a working installation, and `cmake --install` copies it.
set(QUARN_STAGE_BINDIR ${CMAKE_BINARY_DIR}/stage/${CMAKE_INSTALL_BINDIR})

# quarn_add_program(NAME SOURCE LINKS link...)
#
# Builds one shim from its single source file on the support runtime, links it fully static
# and non-PIE when QUARN_STATIC is on, and installs it into <prefix>/bin together with
# relative symbolic links named like the tools it stands in for, so that <prefix>/bin placed
# first on PATH puts the shim in front of the real tools. The installed program is stripped
# (the note by which the Clang shim knows its own builds lies in a loaded segment and stays);
# the one in the build tree keeps its symbols. The links are installed as files of their own,
# so that they are listed in install_manifest.txt and an uninstall from it removes them.
function(quarn_add_program name source)
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "LINKS")
    add_executable(${name} ${source})
    target_link_libraries(${name} PRIVATE quarn_support)
    if(QUARN_NO_PIE)
        target_compile_options(${name} PRIVATE -fno-pie)
        target_link_options(${name} PRIVATE -static -no-pie)
    endif()
    set(staged ${QUARN_STAGE_BINDIR}/${name})
    if(CMAKE_STRIP)
        set(stage_program COMMAND ${CMAKE_STRIP} -o ${staged} $<TARGET_FILE:${name}>)
    else()
        set(stage_program COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${name}> ${staged})
    endif()
    set(stage_links)
    set(links)
    foreach(link IN LISTS arg_LINKS)
        list(APPEND stage_links
             COMMAND ${CMAKE_COMMAND} -E create_symlink ${name} ${QUARN_STAGE_BINDIR}/${link})
        list(APPEND links ${QUARN_STAGE_BINDIR}/${link})
        set_property(GLOBAL APPEND PROPERTY QUARN_PROGRAM_LINKS "${link}=${name}")
    endforeach()
    add_custom_command(TARGET ${name} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E make_directory ${QUARN_STAGE_BINDIR}
        ${stage_program}
        ${stage_links}
        BYPRODUCTS ${staged} ${links}
        VERBATIM)
    install(PROGRAMS ${staged} DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${links} DESTINATION ${CMAKE_INSTALL_BINDIR})
    set_property(GLOBAL APPEND PROPERTY QUARN_PROGRAMS ${name})
endfunction()
