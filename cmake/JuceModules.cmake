# Reads JUCE's own module targets, so that this project copies no list of module
# sources and no module macro by hand: they come from the JUCE that was found.

# The JUCE modules that `module` needs, itself included (JUCE's target names).
function(quorvane_juce_module_closure module out_var)
    set(closure)
    set(pending ${module})

    while(pending)
        list(POP_FRONT pending current)

        if(current IN_LIST closure)
            continue()
        endif()

        list(APPEND closure ${current})
        get_target_property(links ${current} INTERFACE_LINK_LIBRARIES)

        foreach(link IN LISTS links)
            string(REGEX REPLACE "^juce::" "" link "${link}")

            # Module targets carry their folder; JUCE's helper targets (headers, system
            # libraries) do not.
            if(TARGET ${link})
                get_target_property(module_path ${link} INTERFACE_JUCE_MODULE_PATH)

                if(module_path)
                    list(APPEND pending ${link})
                endif()
            endif()
        endforeach()
    endwhile()

    set(${out_var} ${closure} PARENT_SCOPE)
endfunction()

# Compiles into `target` the JUCE modules that MODULES need and BEYOND do not (those are
# compiled in another target it links), with each module's macros and system libraries.
# The macros are public, so that code that links `target` knows the modules are there.
function(quorvane_add_juce_modules target)
    cmake_parse_arguments(arg "" "" "MODULES;BEYOND" ${ARGN})

    set(wanted)
    foreach(module IN LISTS arg_MODULES)
        quorvane_juce_module_closure(${module} closure)
        list(APPEND wanted ${closure})
    endforeach()

    set(present)
    foreach(module IN LISTS arg_BEYOND)
        quorvane_juce_module_closure(${module} closure)
        list(APPEND present ${closure})
    endforeach()

    list(REMOVE_DUPLICATES wanted)

    foreach(module IN LISTS wanted)
        if(module IN_LIST present)
            continue()
        endif()

        get_target_property(sources ${module} INTERFACE_SOURCES)
        get_target_property(definitions ${module} INTERFACE_COMPILE_DEFINITIONS)
        get_target_property(links ${module} INTERFACE_LINK_LIBRARIES)

        target_sources(${target} PRIVATE ${sources})
        target_compile_definitions(${target} PUBLIC ${definitions})

        foreach(link IN LISTS links)
            string(REGEX REPLACE "^juce::" "" bare "${link}")

            if(NOT bare IN_LIST wanted AND NOT bare IN_LIST present)
                target_link_libraries(${target} PRIVATE ${link})
            endif()
        endforeach()
    endforeach()
endfunction()
