# Sanitizer and fuzzing builds. Each uses a build directory of its own, since the flags
# reach every target (JUCE's module sources included), so that a fault inside JUCE on
# our behalf is caught as well:
#
#   -DQUORVANE_SANITIZE="address;undefined"   ASan + UBSan; every finding stops the run
#   -DQUORVANE_SANITIZE=thread                TSan
#   -DQUORVANE_FUZZ=ON                        libFuzzer targets (clang only); the shared
#                                             code gets coverage instrumentation, so the
#                                             ASan build can also serve the fuzzer
#
# scripts/sanitize and scripts/fuzz-state configure these for you.

set(QUORVANE_SANITIZE "" CACHE STRING "Sanitizers for every target, e.g. address;undefined or thread")
option(QUORVANE_FUZZ "Build the libFuzzer targets (needs clang)" OFF)

if(QUORVANE_SANITIZE)
    if("thread" IN_LIST QUORVANE_SANITIZE AND "address" IN_LIST QUORVANE_SANITIZE)
        message(FATAL_ERROR "QUORVANE_SANITIZE: thread and address cannot be combined; use two build directories")
    endif()

    list(JOIN QUORVANE_SANITIZE "," _quorvane_sanitizers)
    add_compile_options(-fsanitize=${_quorvane_sanitizers} -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=${_quorvane_sanitizers})

    # A report that does not stop the program is easy to miss in a passing test log.
    if("undefined" IN_LIST QUORVANE_SANITIZE)
        add_compile_options(-fno-sanitize-recover=all)
    endif()

    # JUCE links plug-in modules with --no-undefined, but an instrumented module takes
    # the sanitizer runtime from the program that loads it (an instrumented test or
    # host), so its runtime symbols stay undefined until then. The plug-in targets are
    # made further down the root list file, hence the deferred call.
    function(_quorvane_adjust_juce_targets)
        foreach(module Quorvane_VST3 Quorvane_LV2)
            if(TARGET ${module})
                get_target_property(options ${module} LINK_OPTIONS)
                list(REMOVE_ITEM options "-Wl,--no-undefined")
                set_target_properties(${module} PROPERTIES LINK_OPTIONS "${options}")
            endif()
        endforeach()

        # Two checks are switched off in one JUCE module each, for code that is JUCE's
        # own, well defined on every compiler we use, and reached through normal use:
        #  - juce_core: MemoryBlock's copy assignment calls memcpy (nullptr, nullptr, 0)
        #    when it copies an empty block (nonnull-attribute);
        #  - juce_audio_formats: the FLAC reader scales negative samples with a left
        #    shift (shift-base; defined since C++20, arithmetic on every compiler).
        if("undefined" IN_LIST QUORVANE_SANITIZE)
            set_source_files_properties("${JUCE_MODULES_DIR}/juce_core/juce_core.cpp"
                PROPERTIES COMPILE_OPTIONS -fno-sanitize=nonnull-attribute)
            set_source_files_properties("${JUCE_MODULES_DIR}/juce_audio_formats/juce_audio_formats.cpp"
                PROPERTIES COMPILE_OPTIONS -fno-sanitize=shift-base)
        endif()
    endfunction()

    cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _quorvane_adjust_juce_targets)

    # A Debug build prints the JUCE version at start-up, and the command-line tools
    # promise a silent stderr when nothing went wrong.
    add_compile_definitions($<$<CONFIG:Debug>:JUCE_DISABLE_JUCE_VERSION_PRINTING=1>)
endif()

# Instrumented binaries are several times larger than plain ones; GNU ld takes many
# minutes over each of them, lld seconds.
if(QUORVANE_SANITIZE OR QUORVANE_FUZZ)
    find_program(QUORVANE_LLD ld.lld)

    if(QUORVANE_LLD AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        add_link_options(-fuse-ld=lld)
    endif()
endif()

if(QUORVANE_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "QUORVANE_FUZZ needs clang (libFuzzer); configure with CXX=clang++")
    endif()

    # Coverage for everything the fuzzer reaches; only the fuzz executables link
    # libFuzzer itself (-fsanitize=fuzzer), so the tests keep their own main.
    add_compile_options(-fsanitize=fuzzer-no-link)

    # The fuzz targets link the plug-in's shared code by name; CMake resolves it once the
    # whole project has been read.
    add_subdirectory("${CMAKE_SOURCE_DIR}/fuzz" "${CMAKE_BINARY_DIR}/fuzz")
endif()
