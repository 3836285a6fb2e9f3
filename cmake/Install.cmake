# Install rules (Linux): the bundles where hosts scan, the programs under lower-case
# names, the desktop entry with its icons and AppStream data, man pages and docs.
#
#   cmake --install build [--prefix DIR]     DESTDIR is honoured; the prefix is /usr/local
#
# The Debian package and the archive (cmake/Packaging.cmake) are made from these same
# rules, and scripts/install maps the same tree into a user's home.

include(GNUInstallDirs)

set(QUORVANE_DOC_DIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/quorvane")
set(QUORVANE_GENERATED_DIR "${CMAKE_BINARY_DIR}/install-files")

# Hosts scan lib/vst3 and lib/lv2 under the prefix, never a multiarch lib folder. The
# modules are not programs: no executable bit, as in any other plug-in package.
set(QUORVANE_BUNDLE_PERMISSIONS
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(DIRECTORY "$<TARGET_FILE_DIR:Quorvane_VST3>/../../"
    DESTINATION lib/vst3/Quorvane.vst3
    ${QUORVANE_BUNDLE_PERMISSIONS}
    COMPONENT Runtime)
install(DIRECTORY "$<TARGET_FILE_DIR:Quorvane_LV2>/"
    DESTINATION lib/lv2/Quorvane.lv2
    ${QUORVANE_BUNDLE_PERMISSIONS}
    COMPONENT Runtime)

# Linux commands are lower case.
install(PROGRAMS "$<TARGET_FILE:Quorvane_Standalone>"
    DESTINATION "${CMAKE_INSTALL_BINDIR}"
    RENAME quorvane
    COMPONENT Runtime)
install(TARGETS quorvane-render RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT Runtime)

install(FILES packaging/quorvane.desktop DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/applications" COMPONENT Runtime)
configure_file(packaging/com.vellmora_audio.quorvane.metainfo.xml
    "${QUORVANE_GENERATED_DIR}/com.vellmora_audio.quorvane.metainfo.xml" @ONLY)
install(FILES "${QUORVANE_GENERATED_DIR}/com.vellmora_audio.quorvane.metainfo.xml"
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/metainfo" COMPONENT Runtime)

# Icons are made from the artwork by tools/artwork/icon.py and committed like the artwork.
install(DIRECTORY packaging/icons/
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor"
    COMPONENT Runtime)

# Both man pages are written by hand, since help2man cannot give the renderer's page a
# whole synopsis, examples or exit statuses; tests/package holds the renderer's page to
# its --help (every option, every example) so that the two cannot drift apart.
find_program(QUORVANE_GZIP gzip REQUIRED)
set(QUORVANE_MAN_DIR "${CMAKE_BINARY_DIR}/man")
set(QUORVANE_MAN_PAGES "")
foreach(page quorvane quorvane-render)
    configure_file("packaging/${page}.1" "${QUORVANE_MAN_DIR}/${page}.1" @ONLY)
    add_custom_command(
        OUTPUT "${QUORVANE_MAN_DIR}/${page}.1.gz"
        COMMAND "${QUORVANE_GZIP}" -9nkf "${QUORVANE_MAN_DIR}/${page}.1"
        DEPENDS "${QUORVANE_MAN_DIR}/${page}.1"
        VERBATIM)
    list(APPEND QUORVANE_MAN_PAGES "${QUORVANE_MAN_DIR}/${page}.1.gz")
endforeach()
add_custom_target(quorvane-man-pages ALL DEPENDS ${QUORVANE_MAN_PAGES})
install(FILES ${QUORVANE_MAN_PAGES} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT Runtime)

# Users get the manual with the pictures it links (beside it, as in docs/); the README
# and the other developer documents stay in the repository.
install(FILES docs/manual.md docs/editor.png docs/demo-plot.png LICENSE
    DESTINATION "${QUORVANE_DOC_DIR}" COMPONENT Runtime)

# install(TARGETS) strips on request (cmake --install --strip, CPack); the app and the
# modules come in as files, so they are stripped here alongside. The compiler's .comment
# section goes from all five, as Debian's own packages do it.
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        foreach(file bin/quorvane bin/quorvane-render
                     lib/vst3/Quorvane.vst3/Contents/${CMAKE_SYSTEM_PROCESSOR}-linux/Quorvane.so
                     lib/lv2/Quorvane.lv2/libQuorvane.so lib/lv2/Quorvane.lv2/libQuorvane_ui.so)
            execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded --remove-section=.comment
                                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${file}\"
                            RESULT_VARIABLE failed)
            if(failed)
                message(FATAL_ERROR \"stripping \${file} failed\")
            endif()
        endforeach()
    endif()" COMPONENT Runtime)

# What the install rules need built: scripts/install and scripts/package build this only.
add_custom_target(quorvane-shipped)
add_dependencies(quorvane-shipped Quorvane_VST3 Quorvane_LV2 Quorvane_LV2_UI Quorvane_Standalone quorvane-render
    quorvane-man-pages QuorvanePresets)
