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
