# The editor's artwork is compiled into the module. juce_add_binary_data produces the
# BinaryData namespace (names, original file names and the hashed lookup) at build time.
set(QUORVANE_IMAGE_DIR "${CMAKE_SOURCE_DIR}/images" CACHE PATH "Folder holding the seventeen panel images and their geometry")

# The images are the folder's files, in name order: the folder is their one list. The
# artwork check (tests/images/check_images.py) makes sure it holds exactly the seventeen
# the editor draws and the geometry file that says where they go (cmake/PanelGeometry.cmake
# reads that one; it is not compiled in), and the editor names each image in its code.
file(GLOB QUORVANE_IMAGE_PATHS LIST_DIRECTORIES false CONFIGURE_DEPENDS "${QUORVANE_IMAGE_DIR}/*")
list(FILTER QUORVANE_IMAGE_PATHS EXCLUDE REGEX "/\\.[^/]*$")
list(FILTER QUORVANE_IMAGE_PATHS EXCLUDE REGEX "/panel-geometry\\.json$")
list(SORT QUORVANE_IMAGE_PATHS)

juce_add_binary_data(QuorvaneAssets
    NAMESPACE BinaryData
    HEADER_NAME BinaryData.h
    SOURCES ${QUORVANE_IMAGE_PATHS})

# The static library ends up inside a shared object (the VST3 and LV2 modules).
set_target_properties(QuorvaneAssets PROPERTIES POSITION_INDEPENDENT_CODE ON)
