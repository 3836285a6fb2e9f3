# The plug-in and its shared code.
#
# juce_add_plugin makes the static library `Quorvane` (the shared code: our processor,
# editor and every JUCE module, compiled once) and one thin target per format. Tests,
# tools and benchmarks link that same library through `Quorvane::Shared`, so JUCE is
# never compiled a second time and they all exercise the code a host loads.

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

target_sources(Quorvane PRIVATE
    source/ArtworkPreloader.cpp
    source/PluginProcessor.cpp
    source/PluginEditor.cpp
    source/SafeParameters.cpp
    source/StateSafety.cpp)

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

target_link_libraries(Quorvane
    PRIVATE
        QuorvaneAssets
        juce::juce_audio_utils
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

# Only our own sources get the strict warnings; JUCE's module sources are not ours.
set(QUORVANE_WARNING_FLAGS -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion)
set_source_files_properties(source/PluginProcessor.cpp source/PluginEditor.cpp source/SafeParameters.cpp
    source/StateSafety.cpp source/ArtworkPreloader.cpp
    PROPERTIES COMPILE_OPTIONS "${QUORVANE_WARNING_FLAGS}")

# Usage requirements for code that links the shared code: the module headers and the
# same configuration macros, but none of the module sources (those stay in `Quorvane`).
add_library(quorvane_shared INTERFACE)
add_library(Quorvane::Shared ALIAS quorvane_shared)
target_link_libraries(quorvane_shared INTERFACE Quorvane)
target_include_directories(quorvane_shared SYSTEM INTERFACE
    "$<TARGET_PROPERTY:juce::juce_core,INTERFACE_INCLUDE_DIRECTORIES>"
    "$<TARGET_PROPERTY:QuorvaneAssets,INTERFACE_INCLUDE_DIRECTORIES>")
target_compile_definitions(quorvane_shared INTERFACE
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    $<IF:$<CONFIG:Debug>,DEBUG=1 _DEBUG=1,NDEBUG=1 _NDEBUG=1>
    JUCE_MODULE_AVAILABLE_juce_audio_basics=1
    JUCE_MODULE_AVAILABLE_juce_audio_devices=1
    JUCE_MODULE_AVAILABLE_juce_audio_formats=1
    JUCE_MODULE_AVAILABLE_juce_audio_processors=1
    JUCE_MODULE_AVAILABLE_juce_audio_utils=1
    JUCE_MODULE_AVAILABLE_juce_core=1
    JUCE_MODULE_AVAILABLE_juce_data_structures=1
    JUCE_MODULE_AVAILABLE_juce_events=1
    JUCE_MODULE_AVAILABLE_juce_graphics=1
    JUCE_MODULE_AVAILABLE_juce_gui_basics=1
    JUCE_MODULE_AVAILABLE_juce_gui_extra=1)

# A host loads many plug-ins into one process. Every symbol a module exports can bind to
# another plug-in's copy of the same name (two JUCE versions, say), so our code, the
# engine, the images and JUCE are compiled hidden, and each module exports only its entry
# points. The version scripts also catch what visibility cannot: template instances of
# the standard library, which its headers mark visible.
set(QUORVANE_HIDDEN_TARGETS Quorvane QuorvaneAssets quorvane_engine)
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
