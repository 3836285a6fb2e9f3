# Factory presets: quorvane-presets (tools/presets) writes them at build time from the
# preset table, through the processor's own state, so no state block is written by hand.
#
# - VST3: one .vstpreset per preset in build/presets/vst3, installed to the standard
#   system preset folder (the per-user install maps share/vst3/presets to ~/.vst3/presets).
# - LV2: presets of port values in the bundle's presets.ttl, written with the rest of
#   the bundle's Turtle by quorvane-lv2-ttl (cmake/Lv2.cmake).

include(GNUInstallDirs)

set(QUORVANE_VST3_PRESET_DIR "${CMAKE_BINARY_DIR}/presets/vst3")

# The stamp stands for the whole folder: which files it holds follows the table.
add_custom_command(
    OUTPUT "${CMAKE_BINARY_DIR}/presets/vst3.stamp"
    COMMAND quorvane-presets --vst3 "${QUORVANE_VST3_PRESET_DIR}"
    COMMAND "${CMAKE_COMMAND}" -E touch "${CMAKE_BINARY_DIR}/presets/vst3.stamp"
    DEPENDS quorvane-presets
    COMMENT "Writing the VST3 factory presets"
    VERBATIM)

set(QUORVANE_PRESET_OUTPUTS "${CMAKE_BINARY_DIR}/presets/vst3.stamp")

add_custom_target(QuorvanePresets ALL DEPENDS ${QUORVANE_PRESET_OUTPUTS})

install(DIRECTORY "${QUORVANE_VST3_PRESET_DIR}/"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/vst3/presets/Vellmora Audio/Quorvane"
    FILES_MATCHING PATTERN "*.vstpreset")
