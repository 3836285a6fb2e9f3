# The plug-in in two layers, each compiled once.
#
# - `Quorvane`, the shared code that juce_add_plugin makes, is the processor: parameters,
#   state, block driver and the headless JUCE modules they and the tools need. It holds
#   no editor and no image, so the programs that only process audio (the renderer, the
#   preset writer, the engine benchmarks) link it alone, as `Quorvane::Processor`.
# - `QuorvaneEditor` is the window: the editor, the artwork preloader, the images and the
#   JUCE modules that only a window or the Standalone needs. Every format links it, since
#   every one shows the panel. The snapshot tool, the tests and the editor benchmarks link
#   both layers as `Quorvane::Shared`.
#
# The processor's createEditor() and hasEditor() are defined by the layer linked beside
# it: source/PluginWindow.cpp in Quorvane::Shared, source/NoWindow.cpp in
# Quorvane::Processor, where no artwork is decoded or kept either.

include(JuceModules)

# The LV2 plug-ins are our own modules, without JUCE (cmake/Lv2.cmake).
set(QUORVANE_FORMATS VST3 Standalone)
if(APPLE)
    list(APPEND QUORVANE_FORMATS AU)
endif()

set(QUORVANE_LV2_URI "https://vellmora-audio.com/plugins/quorvane")

juce_add_plugin(Quorvane
    PRODUCT_NAME "Quorvane"
    PLUGIN_NAME "Quorvane"
    DESCRIPTION "${PROJECT_DESCRIPTION}"
    COMPANY_NAME "Vellmora Audio"
    COMPANY_WEBSITE "https://vellmora-audio.com"
    BUNDLE_ID "com.vellmora-audio.quorvane"
    PLUGIN_MANUFACTURER_CODE Vlmr
    PLUGIN_CODE Qrvn
    VERSION "${PROJECT_VERSION}"
    FORMATS ${QUORVANE_FORMATS}
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    # JUCE 7.0.5's juce_add_plugin has no VST3_CAN_REPLACE_VST2 option: a keyword it does
    # not know ends up in this list and in the sub-categories hosts read. The replacement
    # setting is the compile definition below.
    VST3_CATEGORIES Fx
    AU_MAIN_TYPE kAudioUnitType_Effect
    COPY_PLUGIN_AFTER_BUILD FALSE)

# The JUCE modules the processor layer compiles: the processor's own and the audio file
# classes the renderer reads through. What they need comes with them (JUCE's processor
# base class needs its GUI modules, for editors).
set(QUORVANE_PROCESSOR_JUCE_MODULES juce_audio_processors juce_audio_formats)
# What the window and the Standalone add: audio devices, the player, the device selector.
set(QUORVANE_WINDOW_JUCE_MODULES juce_audio_utils)

set(QUORVANE_PROCESSOR_SOURCES
    source/PluginProcessor.cpp
    source/ProcessorSettings.cpp
    source/SafeParameters.cpp
    source/StateSafety.cpp)

set(QUORVANE_WINDOW_SOURCES
    source/ArtworkPreloader.cpp
    source/PluginEditor.cpp)

target_sources(Quorvane PRIVATE ${QUORVANE_PROCESSOR_SOURCES})

target_include_directories(Quorvane PUBLIC "${CMAKE_SOURCE_DIR}/source")

target_compile_definitions(Quorvane PUBLIC
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    # Debian's JUCE warns in every wrapper unless the URI is visible to all of them.
    JucePlugin_LV2URI="${QUORVANE_LV2_URI}")

# The Standalone speaks JACK as well as ALSA. JUCE opens libjack at run time, so the app
# still starts where JACK is not installed; only the headers are needed to build.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    target_compile_definitions(Quorvane PUBLIC JUCE_JACK=1)
endif()

list(TRANSFORM QUORVANE_PROCESSOR_JUCE_MODULES PREPEND "juce::" OUTPUT_VARIABLE QUORVANE_PROCESSOR_JUCE_TARGETS)

target_link_libraries(Quorvane
    PRIVATE
        ${QUORVANE_PROCESSOR_JUCE_TARGETS}
        juce::juce_recommended_config_flags
    PUBLIC
        quorvane_engine)

# Debian's JUCE uses the system codecs and image libraries instead of its bundled
# copies; the linker needs them for every executable and module made from this code.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(QUORVANE_SYSTEM_LIBS REQUIRED IMPORTED_TARGET
        libpng libjpeg zlib flac vorbis vorbisenc vorbisfile ogg)
    target_link_libraries(Quorvane PUBLIC PkgConfig::QUORVANE_SYSTEM_LIBS)
endif()

# The window layer, compiled as the shared code is: with its definitions (JUCE's plug-in
# settings included), its include folders and its flags.
add_library(QuorvaneEditor STATIC ${QUORVANE_WINDOW_SOURCES})
target_compile_definitions(QuorvaneEditor PRIVATE
    "$<TARGET_GENEX_EVAL:Quorvane,$<TARGET_PROPERTY:Quorvane,COMPILE_DEFINITIONS>>")
target_include_directories(QuorvaneEditor PRIVATE "$<TARGET_PROPERTY:Quorvane,INCLUDE_DIRECTORIES>")
target_link_libraries(QuorvaneEditor
    PRIVATE
        QuorvaneAssets
        juce::juce_recommended_config_flags
    PUBLIC
        Quorvane)
# The panel's layout, generated from the artwork's geometry file (cmake/PanelGeometry.cmake).
target_include_directories(QuorvaneEditor PUBLIC "${QUORVANE_GENERATED_DIR}")
quorvane_add_juce_modules(QuorvaneEditor MODULES ${QUORVANE_WINDOW_JUCE_MODULES} BEYOND ${QUORVANE_PROCESSOR_JUCE_MODULES})
set_target_properties(QuorvaneEditor PROPERTIES POSITION_INDEPENDENT_CODE ON)

# Only our own sources get the strict warnings; JUCE's module sources are not ours.
set(QUORVANE_WARNING_FLAGS -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion)
set_source_files_properties(${QUORVANE_PROCESSOR_SOURCES} ${QUORVANE_WINDOW_SOURCES}
    PROPERTIES COMPILE_OPTIONS "${QUORVANE_WARNING_FLAGS}")

# Code that links a layer sees JUCE's module headers and the images' header as system
# headers: their warnings are not ours.
target_include_directories(Quorvane SYSTEM INTERFACE "$<TARGET_PROPERTY:juce::juce_core,INTERFACE_INCLUDE_DIRECTORIES>")
target_include_directories(QuorvaneEditor SYSTEM INTERFACE "$<TARGET_PROPERTY:QuorvaneAssets,INTERFACE_INCLUDE_DIRECTORIES>")

# The two ways to link the plug-in's code: the processor alone, with NoWindow.cpp, or
# with its window, with PluginWindow.cpp. Each of the two files is compiled into the
# program itself, not taken from an archive: the processor's code in `Quorvane` needs
# one of them, and a linker that has passed an archive does not go back to it. A program
# that links both fails to link, as it should. Code that opens no window and decides
# nothing about one (the JUCE test main) links `Quorvane` itself and leaves the choice
# to the program.
add_library(quorvane_processor INTERFACE)
add_library(Quorvane::Processor ALIAS quorvane_processor)
target_link_libraries(quorvane_processor INTERFACE Quorvane)
target_sources(quorvane_processor INTERFACE "${CMAKE_SOURCE_DIR}/source/NoWindow.cpp")

add_library(quorvane_shared INTERFACE)
add_library(Quorvane::Shared ALIAS quorvane_shared)
target_link_libraries(quorvane_shared INTERFACE QuorvaneEditor)
target_sources(quorvane_shared INTERFACE "${CMAKE_SOURCE_DIR}/source/PluginWindow.cpp")

# Every format shows the panel.
foreach(format IN LISTS QUORVANE_FORMATS)
    target_link_libraries(Quorvane_${format} PRIVATE Quorvane::Shared)
endforeach()

# A host loads many plug-ins into one process. Every symbol a module exports can bind to
# another plug-in's copy of the same name (two JUCE versions, say), so our code, the
# engine, the images and JUCE are compiled hidden, and each module exports only its entry
# points. The version scripts also catch what visibility cannot: template instances of
# the standard library, which its headers mark visible.
set(QUORVANE_HIDDEN_TARGETS Quorvane QuorvaneEditor QuorvaneAssets quorvane_engine)
foreach(format IN LISTS QUORVANE_FORMATS)
    list(APPEND QUORVANE_HIDDEN_TARGETS Quorvane_${format})
endforeach()
set_target_properties(${QUORVANE_HIDDEN_TARGETS} PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(map "${CMAKE_SOURCE_DIR}/cmake/exports/vst3.map")
    target_link_options(Quorvane_VST3 PRIVATE "LINKER:--version-script=${map}")
    set_property(TARGET Quorvane_VST3 APPEND PROPERTY LINK_DEPENDS "${map}")
endif()

# On Linux the Standalone gets an entry point of its own in front of JUCE's application:
# --help and --version on the terminal, one line instead of a crash without a display,
# and libjack's messages kept for those who chose JACK.
if(TARGET Quorvane_Standalone AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
    target_sources(Quorvane_Standalone PRIVATE source/StandaloneMain.cpp)
    target_compile_definitions(Quorvane_Standalone PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_ENTRYPOINT=1)
    set_source_files_properties(source/StandaloneMain.cpp PROPERTIES COMPILE_OPTIONS "${QUORVANE_WARNING_FLAGS}")
endif()
