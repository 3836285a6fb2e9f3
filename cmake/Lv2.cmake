# The LV2 plug-ins: our own DSP module (plain C++ on the LV2 headers and the engine, no
# JUCE), the editor as a separate LV2 UI module, and the bundle's Turtle, written at
# build time from the parameter, port and preset tables by quorvane-lv2-ttl.
#
#   Quorvane.lv2/  manifest.ttl dsp.ttl presets.ttl ui.ttl
#                  libQuorvane.so      the DSP: stereo and mono plug-ins
#                  libQuorvane_ui.so   the editor (X11 UI), with the artwork
#
# Linux only, as the bundle's install paths and the X11 UI are.

find_package(PkgConfig REQUIRED)
pkg_check_modules(QUORVANE_LV2_HEADERS REQUIRED IMPORTED_TARGET lv2)

set(QUORVANE_LV2_BUNDLE_DIR "${CMAKE_BINARY_DIR}/Quorvane_artefacts/$<CONFIG>/LV2/Quorvane.lv2")

# The Turtle generator runs on the build machine; it needs only the tables.
add_executable(quorvane-lv2-ttl source/lv2/Lv2Turtle.cpp)
target_include_directories(quorvane-lv2-ttl PRIVATE "${CMAKE_SOURCE_DIR}/presets" "${CMAKE_SOURCE_DIR}/source/lv2")
target_link_libraries(quorvane-lv2-ttl PRIVATE quorvane_parameters)
target_compile_definitions(quorvane-lv2-ttl PRIVATE
    QUORVANE_VERSION="${PROJECT_VERSION}"
    QUORVANE_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
    QUORVANE_VERSION_MINOR=${PROJECT_VERSION_MINOR}
    QUORVANE_VERSION_PATCH=${PROJECT_VERSION_PATCH}
    QUORVANE_DESCRIPTION="${PROJECT_DESCRIPTION}")
target_compile_options(quorvane-lv2-ttl PRIVATE ${QUORVANE_WARNING_FLAGS})
set_target_properties(quorvane-lv2-ttl PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")

# The DSP module. Only lv2_descriptor leaves it (cmake/exports/lv2.map).
add_library(Quorvane_LV2 MODULE source/lv2/Lv2Plugin.cpp source/lv2/Lv2Ports.h)
target_include_directories(Quorvane_LV2 PRIVATE "${CMAKE_SOURCE_DIR}/source/lv2")
target_link_libraries(Quorvane_LV2 PRIVATE quorvane_engine quorvane_parameters PkgConfig::QUORVANE_LV2_HEADERS)
target_compile_options(Quorvane_LV2 PRIVATE ${QUORVANE_WARNING_FLAGS})
target_link_options(Quorvane_LV2 PRIVATE "LINKER:--version-script=${CMAKE_SOURCE_DIR}/cmake/exports/lv2.map")
# An instrumented module takes the sanitizer runtime from the program that loads it.
if(NOT QUORVANE_SANITIZE)
    target_link_options(Quorvane_LV2 PRIVATE "LINKER:--no-undefined")
endif()
set_property(TARGET Quorvane_LV2 APPEND PROPERTY LINK_DEPENDS "${CMAKE_SOURCE_DIR}/cmake/exports/lv2.map")
set_target_properties(Quorvane_LV2 PROPERTIES
    OUTPUT_NAME Quorvane
    PREFIX lib
    LIBRARY_OUTPUT_DIRECTORY "${QUORVANE_LV2_BUNDLE_DIR}"
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)

# The bundle's data. The stamp stands for the four files, which the generator rewrites
# only when their text changes.
set(QUORVANE_LV2_UI_BINARY "libQuorvane_ui.so")
add_custom_command(
    OUTPUT "${CMAKE_BINARY_DIR}/lv2-bundle-data.stamp"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${QUORVANE_LV2_BUNDLE_DIR}"
    COMMAND quorvane-lv2-ttl "${QUORVANE_LV2_BUNDLE_DIR}" "libQuorvane.so" "${QUORVANE_LV2_UI_BINARY}"
    COMMAND "${CMAKE_COMMAND}" -E touch "${CMAKE_BINARY_DIR}/lv2-bundle-data.stamp"
    DEPENDS quorvane-lv2-ttl
    COMMENT "Writing the LV2 bundle's Turtle"
    VERBATIM)
add_custom_target(quorvane-lv2-bundle-data DEPENDS "${CMAKE_BINARY_DIR}/lv2-bundle-data.stamp")
add_dependencies(Quorvane_LV2 quorvane-lv2-bundle-data)

# The UI module: the editor and its artwork on the plug-in's shared code. Only
# lv2ui_descriptor leaves it (cmake/exports/lv2ui.map).
add_library(Quorvane_LV2_UI MODULE source/lv2/Lv2Ui.cpp)
target_include_directories(Quorvane_LV2_UI PRIVATE "${CMAKE_SOURCE_DIR}/source/lv2")
target_link_libraries(Quorvane_LV2_UI PRIVATE Quorvane::Shared PkgConfig::QUORVANE_LV2_HEADERS)
target_compile_options(Quorvane_LV2_UI PRIVATE ${QUORVANE_WARNING_FLAGS})
target_link_options(Quorvane_LV2_UI PRIVATE "LINKER:--version-script=${CMAKE_SOURCE_DIR}/cmake/exports/lv2ui.map")
set_property(TARGET Quorvane_LV2_UI APPEND PROPERTY LINK_DEPENDS "${CMAKE_SOURCE_DIR}/cmake/exports/lv2ui.map")
set_target_properties(Quorvane_LV2_UI PROPERTIES
    OUTPUT_NAME Quorvane_ui
    PREFIX lib
    LIBRARY_OUTPUT_DIRECTORY "${QUORVANE_LV2_BUNDLE_DIR}"
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)

# Building the plug-in builds the whole bundle.
add_dependencies(Quorvane_LV2 Quorvane_LV2_UI)
