# Factory presets: quorvane-presets (tools/presets) writes them at build time from the
# preset table, through the processor's own state, so no state block is written by hand.
#
# - VST3: one .vstpreset per preset in build/presets/vst3, installed to the standard
#   system preset folder (the per-user install maps share/vst3/presets to ~/.vst3/presets).
# - LV2: presets.ttl inside the bundle, listed in its manifest.ttl. JUCE's helper
#   rewrites manifest.ttl from scratch in a POST_BUILD step of Quorvane_LV2 whenever the
#   module links, so the presets are added again right after it in the same step. The
#   generator replaces what it added before, so running it twice changes nothing.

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

if(TARGET Quorvane_LV2)
    set(QUORVANE_LV2_BUNDLE_DIR "$<TARGET_FILE_DIR:Quorvane_LV2>")

    # Runs after JUCE's manifest helper, which was added to this target earlier.
    add_dependencies(Quorvane_LV2 quorvane-presets)
    add_custom_command(TARGET Quorvane_LV2 POST_BUILD
        COMMAND quorvane-presets --lv2 "${QUORVANE_LV2_BUNDLE_DIR}"
        VERBATIM)

    # A change of the table relinks only the generator, not the module: write the
    # presets again then too.
    add_custom_command(
        OUTPUT "${CMAKE_BINARY_DIR}/presets/lv2.stamp"
        COMMAND quorvane-presets --lv2 "${QUORVANE_LV2_BUNDLE_DIR}"
        COMMAND "${CMAKE_COMMAND}" -E touch "${CMAKE_BINARY_DIR}/presets/lv2.stamp"
        DEPENDS quorvane-presets Quorvane_LV2 "$<TARGET_FILE:Quorvane_LV2>"
        COMMENT "Writing the LV2 factory presets into the bundle"
        VERBATIM)

    list(APPEND QUORVANE_PRESET_OUTPUTS "${CMAKE_BINARY_DIR}/presets/lv2.stamp")
endif()

add_custom_target(QuorvanePresets ALL DEPENDS ${QUORVANE_PRESET_OUTPUTS})

install(DIRECTORY "${QUORVANE_VST3_PRESET_DIR}/"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/vst3/presets/Vellmora Audio/Quorvane"
    FILES_MATCHING PATTERN "*.vstpreset")
