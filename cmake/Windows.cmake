# The Windows x86-64 build, cross-compiled with mingw-w64 (cmake/toolchains/mingw-w64.cmake,
# scripts/build-windows). Included twice from the top-level CMakeLists.txt: once before
# the options (what the Windows build leaves out), once after the plug-in target exists
# (the image libraries and settings its shared code needs there).

if(NOT QUORVANE_WINDOWS_PLUGIN_DEFINED)
    # The tools, the Linux test suite and the benchmarks run on the build machine; the
    # Windows build has its own tests, run under Wine (tests/windows).
    set(QUORVANE_BUILD_TESTS OFF CACHE BOOL "Build the unit and plug-in tests")
    set(QUORVANE_BUILD_BENCHMARKS OFF CACHE BOOL "Build the Google Benchmark executable")
    set(QUORVANE_BUILD_TOOLS OFF CACHE BOOL "Build the command-line tools and the factory presets")
    option(QUORVANE_BUILD_WINE_TESTS "Build the Windows VST3 host tests (run under Wine)" ON)

    # libpng and libjpeg-turbo, built as static Windows libraries by scripts/build-windows.
    set(QUORVANE_WINDOWS_DEPS "" CACHE PATH "Prefix holding the static Windows libpng and libjpeg")
    set(QUORVANE_WINDOWS_PLUGIN_DEFINED ON)
    return()
endif()

if(NOT QUORVANE_WINDOWS_DEPS OR NOT EXISTS "${QUORVANE_WINDOWS_DEPS}/lib/libpng16.a"
   OR NOT EXISTS "${QUORVANE_WINDOWS_DEPS}/lib/libjpeg.a")
    message(FATAL_ERROR "QUORVANE_WINDOWS_DEPS must name the prefix with the static Windows libpng and "
        "libjpeg (scripts/build-windows builds them)")
endif()

# Static archives by full path: the mingw sysroot also holds libz.dll.a, which a plain
# -lz could pick, and the module must import no DLL of ours.
find_file(QUORVANE_MINGW_ZLIB libz.a PATHS /usr/${QUORVANE_MINGW_TRIPLE}/lib NO_DEFAULT_PATH REQUIRED)

add_library(quorvane_windows_image_libs INTERFACE)
target_include_directories(quorvane_windows_image_libs SYSTEM INTERFACE
    # First: jpeglib.h there settles `boolean` before libjpeg's own header.
    "${CMAKE_SOURCE_DIR}/cmake/windows/include"
    "${QUORVANE_WINDOWS_DEPS}/include")
target_link_libraries(quorvane_windows_image_libs INTERFACE
    "${QUORVANE_WINDOWS_DEPS}/lib/libpng16.a"
    "${QUORVANE_WINDOWS_DEPS}/lib/libjpeg.a"
    "${QUORVANE_MINGW_ZLIB}")

target_link_libraries(Quorvane PUBLIC quorvane_windows_image_libs)
# Debian's JUCE builds with the system's codecs and has no Windows FLAC or Vorbis here;
# the plug-in reads and writes no audio files.
target_compile_definitions(Quorvane PUBLIC JUCE_USE_FLAC=0 JUCE_USE_OGGVORBIS=0)
