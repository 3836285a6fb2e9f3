# The editor's artwork is compiled into the module. juce_add_binary_data produces the
# BinaryData namespace (names, original file names and the hashed lookup) at build time.
set(QUORVANE_IMAGE_DIR "${CMAKE_SOURCE_DIR}/images" CACHE PATH "Folder holding the seventeen panel images")

set(QUORVANE_IMAGE_FILES
    knob-filmstrip.png
    led-limit-off.png
    led-smooth-off.png
    meter-00-off.png
    meter-01-off.png
    meter-02-off.png
    meter-03-off.png
    meter-04-off.png
    meter-05-off.png
    meter-06-off.png
    meter-07-off.png
    meter-08-off.png
    meter-09-off.png
    meter-10-off.png
    panel.jpg
    toggle-limit-down.png
    toggle-smooth-down.png)

list(TRANSFORM QUORVANE_IMAGE_FILES PREPEND "${QUORVANE_IMAGE_DIR}/" OUTPUT_VARIABLE QUORVANE_IMAGE_PATHS)

juce_add_binary_data(QuorvaneAssets
    NAMESPACE BinaryData
    HEADER_NAME BinaryData.h
    SOURCES ${QUORVANE_IMAGE_PATHS})

# The static library ends up inside a shared object (the VST3 and LV2 modules).
set_target_properties(QuorvaneAssets PROPERTIES POSITION_INDEPENDENT_CODE ON)
