# The Debian package and the portable archive, both made by CPack from the install rules
# (scripts/package runs it and checks the .deb with lintian).

set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VENDOR "Vellmora Audio")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Vellmora Audio <packages@vellmora-audio.com>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://vellmora-audio.com")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "transient shaper plug-in (VST3, LV2) and standalone app")
set(CPACK_RESOURCE_FILE_LICENSE "${CMAKE_SOURCE_DIR}/LICENSE")
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_STRIP_FILES ON)
set(CPACK_THREADS 0)
set(CPACK_PACKAGE_FILE_NAME "quorvane-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")

# Which install components each package takes: the archive adds its README at the top,
# the .deb its Debian-only files. Set per generator in the project config file.
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake")
file(WRITE "${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake" "
if(CPACK_GENERATOR STREQUAL \"DEB\")
    set(CPACK_INSTALL_CMAKE_PROJECTS \"${CMAKE_BINARY_DIR};Quorvane;Runtime;/;${CMAKE_BINARY_DIR};Quorvane;Debian;/\")
else()
    set(CPACK_INSTALL_CMAKE_PROJECTS \"${CMAKE_BINARY_DIR};Quorvane;Runtime;/;${CMAKE_BINARY_DIR};Quorvane;Archive;/\")
endif()
")

# Debian
set(CPACK_DEBIAN_PACKAGE_NAME quorvane)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Vellmora Audio <packages@vellmora-audio.com>")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://vellmora-audio.com")
# The libraries the binaries link are read from them by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the window and its text need, which no binary links: JUCE opens the X11 libraries
# at run time, and reads fontconfig's configuration (fontconfig-config) itself to find
# the fonts; without that file every label is blank, even with fonts installed. A minimal
# or container install has neither, so they are dependencies, listed with the libraries
# read from the binaries. The archive's README names the same packages (the first of
# each choice). tests/package checks them against every library the app opens.
set(QUORVANE_RUNTIME_DEPENDS
    fontconfig-config "fonts-dejavu-core | fonts-liberation2 | fonts-liberation"
    libx11-6 libxext6 libxrandr2 libxinerama1 libxcursor1 libxrender1)
list(JOIN QUORVANE_RUNTIME_DEPENDS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# libjack is optional (the app runs on ALSA without it), and so is the screen-saver
# extension, which only keeps the screen awake.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libjack-jackd2-0 | libjack-0.125, libxss1")
set(CPACK_DEBIAN_PACKAGE_PROVIDES "lv2-plugin")
# Debian's own default for the data; CPack's is gzip.
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The synopsis is CPACK_PACKAGE_DESCRIPTION_SUMMARY; CPack indents this part and turns
# the empty line into the paragraph mark. It opens with the project's one sentence (the
# one LV2 hosts show), wrapped here.
set(_quorvane_wrapped "")
set(_quorvane_line "")
string(REPLACE " " ";" _quorvane_words "${PROJECT_DESCRIPTION}")
foreach(word IN LISTS _quorvane_words)
    string(LENGTH "${_quorvane_line} ${word}" _quorvane_length)
    if(_quorvane_line STREQUAL "")
        set(_quorvane_line "${word}")
    elseif(_quorvane_length GREATER 72)
        string(APPEND _quorvane_wrapped "${_quorvane_line}\n")
        set(_quorvane_line "${word}")
    else()
        string(APPEND _quorvane_line " ${word}")
    endif()
endforeach()
string(APPEND _quorvane_wrapped "${_quorvane_line}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${_quorvane_wrapped}
Detection is linked across channels; there is no threshold, no latency and
no tail. An output gain and an optional 0 dBFS clipper follow the shaping,
and the window shows the gain change on a meter.

This package holds the VST3 and LV2 plug-ins for digital audio
workstations, the standalone app (ALSA or JACK) with its desktop entry, and
quorvane-render, which processes audio files from the command line.")

# Debian's packaging files, only in the .deb: the changelog and the reviewed lintian
# overrides. The copyright file, with the notices of JUCE, the VST3 SDK and the LV2
# headers that the binaries carry, goes into both packages.
configure_file(packaging/debian/changelog "${QUORVANE_GENERATED_DIR}/changelog" @ONLY)
add_custom_command(
    OUTPUT "${QUORVANE_GENERATED_DIR}/changelog.gz"
    COMMAND "${QUORVANE_GZIP}" -9nkf "${QUORVANE_GENERATED_DIR}/changelog"
    DEPENDS "${QUORVANE_GENERATED_DIR}/changelog"
    VERBATIM)
add_custom_target(quorvane-debian-changelog ALL DEPENDS "${QUORVANE_GENERATED_DIR}/changelog.gz")
add_dependencies(quorvane-shipped quorvane-debian-changelog)
install(FILES "${QUORVANE_GENERATED_DIR}/changelog.gz"
    DESTINATION "${QUORVANE_DOC_DIR}" COMPONENT Debian EXCLUDE_FROM_ALL)
foreach(component Debian Archive)
    install(FILES packaging/debian/copyright DESTINATION "${QUORVANE_DOC_DIR}" COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()
install(FILES packaging/debian/quorvane.lintian-overrides
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides" RENAME quorvane COMPONENT Debian EXCLUDE_FROM_ALL)

# The archive: its README says where each part goes, and which Debian packages the
# binaries need, read from the binaries themselves once they are in the archive's tree,
# with the first choice of each of the run-time dependencies above.
configure_file(packaging/README-archive.txt "${QUORVANE_GENERATED_DIR}/README-archive.txt.in" @ONLY)
set(_quorvane_runtime_packages "")
foreach(entry IN LISTS QUORVANE_RUNTIME_DEPENDS)
    string(REGEX REPLACE " *\\|.*" "" entry "${entry}")
    string(APPEND _quorvane_runtime_packages " ${entry}")
endforeach()
string(STRIP "${_quorvane_runtime_packages}" _quorvane_runtime_packages)
install(CODE "
    set(tree \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    execute_process(COMMAND bash \"${CMAKE_SOURCE_DIR}/packaging/archive-readme.sh\"
                            \"${QUORVANE_GENERATED_DIR}/README-archive.txt.in\" \"\${tree}\" \"\${tree}/README.txt\"
                            \"${_quorvane_runtime_packages}\"
                    RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR \"writing the archive's README.txt failed\")
    endif()" COMPONENT Archive EXCLUDE_FROM_ALL)

include(CPack)
