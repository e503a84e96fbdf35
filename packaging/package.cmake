# What `cmake --install` puts where, and the Debian package that CPack builds from it (`cpack -G DEB`).
# The cluster simulator is a test tool and stays out of it.
include(GNUInstallDirs)

install(TARGETS kelmora kelmora-session kelmora-check RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES packaging/kelmora.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES examples/single-group.ini examples/multi-group.ini
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The entries and the unit that name the programs' path are written at install time (see install-generated.cmake).
install(CODE "
    set(KELMORA_BINDIR [[${CMAKE_INSTALL_BINDIR}]])
    set(KELMORA_TEMPLATE_DIR [[${CMAKE_CURRENT_SOURCE_DIR}/packaging]])
    set(KELMORA_STAGE_DIR [[${CMAKE_CURRENT_BINARY_DIR}/packaging/installed]])
    include([[${CMAKE_CURRENT_SOURCE_DIR}/packaging/install-generated.cmake]])
    kelmora_install_generated(kelmora.desktop.in [[${CMAKE_INSTALL_DATADIR}/applications]])
    kelmora_install_generated(kelmora-session.desktop.in [[${CMAKE_INSTALL_DATADIR}/xsessions]])
    # The Wayland kiosk: kelmora-session inside the kiosk compositor cage.
    kelmora_install_generated(kelmora-session-wayland.desktop.in [[${CMAKE_INSTALL_DATADIR}/wayland-sessions]])
    kelmora_install_generated(kelmora-session.service.in lib/systemd/user)
    # An X session that fetches its configuration over HTTP: an example to copy and edit, since it names a URL.
    kelmora_install_generated(kelmora-session-http.desktop.in [[${CMAKE_INSTALL_DOCDIR}/examples]])")
install(FILES packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Debian wants man pages and the changelog compressed with gzip -9n (no name, no time stamp: reproducible).
find_program(GZIP_PROGRAM gzip REQUIRED)
set(KELMORA_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
set(KELMORA_COMPRESSED)
foreach(pair "kelmora.1;kelmora.1.gz" "kelmora-session.1;kelmora-session.1.gz" "kelmora-check.1;kelmora-check.1.gz"
             "changelog;changelog.gz")
    list(GET pair 0 source)
    list(GET pair 1 target)
    add_custom_command(OUTPUT ${KELMORA_PACKAGING_OUT}/${target}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${KELMORA_PACKAGING_OUT}
        COMMAND ${GZIP_PROGRAM} -9nc ${CMAKE_SOURCE_DIR}/packaging/${source} > ${KELMORA_PACKAGING_OUT}/${target}
        DEPENDS ${CMAKE_SOURCE_DIR}/packaging/${source} VERBATIM)
    list(APPEND KELMORA_COMPRESSED ${KELMORA_PACKAGING_OUT}/${target})
endforeach()
add_custom_target(kelmora_compressed_docs ALL DEPENDS ${KELMORA_COMPRESSED})

include(${CMAKE_CURRENT_LIST_DIR}/logo.cmake)
install(FILES ${KELMORA_PACKAGING_OUT}/logo.png DESTINATION ${CMAKE_INSTALL_DATADIR}/kelmora)
# The compiled translations, where kelmora looks for them: ../share/kelmora/translations from its own folder.
install(FILES ${KELMORA_QM_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/kelmora/translations)
install(FILES ${KELMORA_PACKAGING_OUT}/kelmora.1.gz ${KELMORA_PACKAGING_OUT}/kelmora-session.1.gz
              ${KELMORA_PACKAGING_OUT}/kelmora-check.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${KELMORA_PACKAGING_OUT}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Kelmora maintainers <maintainers@users.noreply.c-seed-51fbf4d9.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "launcher for virtual desktops on Proxmox VE clusters")
set(CPACK_PACKAGE_DESCRIPTION "Kelmora logs in to a Proxmox VE cluster (with a password, a one-time
code or an API token), lists the virtual desktops the user may use,
starts a stopped one and hands its SPICE connection to remote-viewer,
full-screen or in kiosk mode. It is made for office PCs and thin clients.
.
kelmora-session runs it for unattended kiosks: when the desktop
disconnects, it starts Kelmora again, so the kiosk reconnects by itself.
kelmora-check checks on a client what a connection needs (the viewer,
names, ports, certificates, the token, the SPICE proxy) for the help
desk, and writes a report without secrets.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# cpack names the architecture of the machine it runs on; a cross build (packaging/toolchain-arm64.cmake) names
# the one it built for.
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Kelmora shows nothing past start-up without remote-viewer, so the viewer is a dependency, not a suggestion.
# libcurl and OpenSSL are loaded at the first transfer or certificate check, not linked, so the computed
# dependencies cannot name them. Both come from the distribution, so its security updates reach Kelmora through
# apt.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "virt-viewer, libcurl4 (>= 7.88), libssl3 (>= 3.0)")
# Qt's Wayland platform: without it Kelmora runs on X11, and in a Wayland session through Xwayland, so it is
# recommended (apt installs it by default), not required. Qt's own texts (an input's context menu) in the
# user's language come from Qt's catalogues. cage runs the Wayland kiosk session.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cage")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
