# quarn_add_program(NAME SOURCE LINKS link...)
#
# Builds one shim from its single source file on the support runtime, links it fully static
# and non-PIE when QUARN_STATIC is on, and installs it into <prefix>/bin together with
# relative symbolic links named like the tools it stands in for, so that <prefix>/bin placed
# first on PATH puts the shim in front of the real tools.
function(quarn_add_program name source)
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "LINKS")
    add_executable(${name} ${source})
    target_link_libraries(${name} PRIVATE quarn_support)
    if(QUARN_STATIC AND NOT QUARN_SANITIZE)
        target_link_options(${name} PRIVATE -static -no-pie)
    endif()
    install(TARGETS ${name} RUNTIME DESTINATION bin)
    set_property(GLOBAL APPEND PROPERTY QUARN_PROGRAMS ${name})
    foreach(link IN LISTS arg_LINKS)
        set_property(GLOBAL APPEND PROPERTY QUARN_PROGRAM_LINKS "${link}=${name}")
        install(CODE "
            set(dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
            file(REMOVE \"\${dir}/${link}\")
            file(CREATE_LINK \"${name}\" \"\${dir}/${link}\" SYMBOLIC)
            message(STATUS \"Installing link: \${dir}/${link} -> ${name}\")")
    endforeach()
endfunction()
