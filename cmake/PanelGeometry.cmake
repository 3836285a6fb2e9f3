# The panel's layout: where the knobs, switches and meter LEDs are. The artwork generator
# writes it beside the images it cuts at those places; here it becomes a header for the
# editor and its tests, so that nothing holds a copy of the numbers.
set(QUORVANE_PANEL_GEOMETRY "${QUORVANE_IMAGE_DIR}/panel-geometry.json")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QUORVANE_PANEL_GEOMETRY}")
file(READ "${QUORVANE_PANEL_GEOMETRY}" quorvane_geometry_json)
get_filename_component(QUORVANE_PANEL_GEOMETRY_NAME "${QUORVANE_PANEL_GEOMETRY}" NAME)

# One whole panel pixel, read from the path given after `out`.
function(quorvane_geometry_number out)
    string(JSON value GET "${quorvane_geometry_json}" ${ARGN})
    if(NOT value MATCHES "^-?[0-9]+$")
        string(REPLACE ";" " " where "${ARGN}")
        message(FATAL_ERROR "${QUORVANE_PANEL_GEOMETRY}: ${where} is \"${value}\", not a whole number of pixels")
    endif()
    set(${out} "${value}" PARENT_SCOPE)
endfunction()

# An [x, y, width, height] array as a brace initialiser.
function(quorvane_geometry_rect out)
    string(JSON length LENGTH "${quorvane_geometry_json}" ${ARGN})
    if(NOT length EQUAL 4)
        string(REPLACE ";" " " where "${ARGN}")
        message(FATAL_ERROR "${QUORVANE_PANEL_GEOMETRY}: ${where} has ${length} numbers, not x, y, width and height")
    endif()
    set(values)
    foreach(i RANGE 3)
        quorvane_geometry_number(v ${ARGN} ${i})
        list(APPEND values "${v}")
    endforeach()
    list(JOIN values ", " joined)
    set(${out} "{ ${joined} }" PARENT_SCOPE)
endfunction()

quorvane_geometry_number(QUORVANE_PANEL_WIDTH panel 0)
quorvane_geometry_number(QUORVANE_PANEL_HEIGHT panel 1)

foreach(knob IN ITEMS attack sustain output)
    string(TOUPPER "${knob}" name)
    quorvane_geometry_rect(QUORVANE_PANEL_KNOB_${name} knobs ${knob})
endforeach()

foreach(switch IN ITEMS limit smooth)
    string(TOUPPER "${switch}" name)
    quorvane_geometry_rect(area switches ${switch} area)
    quorvane_geometry_rect(lever switches ${switch} lever)
    quorvane_geometry_rect(led switches ${switch} led)
    set(QUORVANE_PANEL_SWITCH_${name} "{ ${area}, ${lever}, ${led} }")
endforeach()

quorvane_geometry_rect(QUORVANE_PANEL_METER_AREA meter area)
string(JSON QUORVANE_PANEL_METER_LED_COUNT LENGTH "${quorvane_geometry_json}" meter leds)
set(leds)
math(EXPR last "${QUORVANE_PANEL_METER_LED_COUNT} - 1")
foreach(i RANGE ${last})
    quorvane_geometry_rect(led meter leds ${i})
    list(APPEND leds "    ${led},")
endforeach()
list(JOIN leds "\n" QUORVANE_PANEL_METER_LEDS)

set(QUORVANE_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_CURRENT_LIST_DIR}/PanelGeometry.h.in" "${QUORVANE_GENERATED_DIR}/PanelGeometry.h" @ONLY)
