# Debian's hardening flags (dpkg-buildflags with hardening=+all) for every target, JUCE's
# module sources included, since they are compiled into the shared code that ships: a
# plug-in restores project files that come from anywhere. Only the hardening part of
# Debian's flags is taken; the optimisation and debug choices stay the build type's.
#
#   fortify (_FORTIFY_SOURCE), stack protector, format-string checks, full RELRO and
#   bind-now; stack clash protection on top (dpkg 1.21 leaves it out on amd64). GCC on
#   Debian builds position-independent programs by default.
#
# Sanitizer and fuzzing builds go without: they instrument the same places themselves,
# and fortified functions hide accesses from AddressSanitizer.

option(QUORVANE_HARDENING "Build with Debian's hardening flags" ON)

if(NOT QUORVANE_HARDENING OR QUORVANE_SANITIZE OR QUORVANE_FUZZ OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    return()
endif()

find_program(QUORVANE_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT QUORVANE_DPKG_BUILDFLAGS)
    message(WARNING "dpkg-buildflags not found (package dpkg-dev): building without Debian's hardening flags")
    return()
endif()

function(_quorvane_buildflags kind out_var)
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                "${QUORVANE_DPKG_BUILDFLAGS}" --get ${kind}
        OUTPUT_VARIABLE flags
        OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    set(kept "")
    foreach(flag IN LISTS flags)
        if(flag MATCHES "^(-D_FORTIFY_SOURCE=|-U_FORTIFY_SOURCE|-fstack-protector|-fstack-clash-protection|-fcf-protection|-Wformat|-Werror=format-security|-Wl,-z,)")
            list(APPEND kept "${flag}")
        endif()
    endforeach()
    set(${out_var} "${kept}" PARENT_SCOPE)
endfunction()

_quorvane_buildflags(CPPFLAGS QUORVANE_HARDENING_CPPFLAGS)
_quorvane_buildflags(CXXFLAGS QUORVANE_HARDENING_CXXFLAGS)
_quorvane_buildflags(LDFLAGS QUORVANE_HARDENING_LDFLAGS)

if(NOT QUORVANE_HARDENING_CPPFLAGS MATCHES "_FORTIFY_SOURCE" OR NOT QUORVANE_HARDENING_LDFLAGS MATCHES "now")
    message(FATAL_ERROR "dpkg-buildflags gave no fortify or bind-now flags: "
        "'${QUORVANE_HARDENING_CPPFLAGS}' '${QUORVANE_HARDENING_LDFLAGS}'")
endif()

list(APPEND QUORVANE_HARDENING_CXXFLAGS -fstack-clash-protection)
list(REMOVE_DUPLICATES QUORVANE_HARDENING_CXXFLAGS)

# _FORTIFY_SOURCE needs the optimiser; glibc warns about it in unoptimised builds.
foreach(flag IN LISTS QUORVANE_HARDENING_CPPFLAGS)
    add_compile_options("$<$<NOT:$<CONFIG:Debug>>:${flag}>")
endforeach()
add_compile_options(${QUORVANE_HARDENING_CXXFLAGS})
add_link_options(${QUORVANE_HARDENING_LDFLAGS})

message(STATUS "Hardening: ${QUORVANE_HARDENING_CPPFLAGS} ${QUORVANE_HARDENING_CXXFLAGS} ${QUORVANE_HARDENING_LDFLAGS}")
