# The program as a Linux desktop installs it, and the Debian package built from that.
#
#   <prefix>/lib/kestrin/kestrin            the host, with data/app.so beside it (the build
#   <prefix>/lib/kestrin/data/app.so        tree's stage/ folder, as it runs)
#   <prefix>/bin/kestrin                    a relative symlink to the host; the host finds
#                                           data/ through /proc/self/exe, which is the real file
#   <prefix>/share/applications/app.lorvix.Kestrin.desktop
#   <prefix>/share/metainfo/app.lorvix.Kestrin.metainfo.xml
#   <prefix>/share/icons/hicolor/<n>x<n>/apps/kestrin.png and scalable/apps/kestrin.svg
#   <prefix>/share/man/man1/kestrin.1.gz
#   <prefix>/share/doc/kestrin/copyright and changelog.gz
#
# `cmake --install <build> --prefix DIR` lays it out; `cpack` in the build folder makes the .deb
# (scripts/package does both for a build with backend settings).
include(GNUInstallDirs)

set(KESTRIN_APP_ID app.lorvix.Kestrin)
set(KESTRIN_INSTALL_DIR lib/kestrin CACHE STRING "Folder under the prefix that holds the program and data/")
set(KESTRIN_PACKAGE_MAINTAINER "Kestrin team <kestrin@lorvix.app>" CACHE STRING "Maintainer of the Debian package")
set(KESTRIN_SCREENSHOTS_URL "${KESTRIN_PORTAL_URL}/kestrin/screenshots" CACHE STRING
    "Where docs/screenshots is published; the AppStream metadata names the pictures there")
# The release that the package, its changelog and the AppStream metadata describe.
set(KESTRIN_RELEASE_DATE 2026-12-15)

set(posix ${PROJECT_SOURCE_DIR}/host/posix)
set(generated ${CMAKE_BINARY_DIR}/desktop)

# The program, as it runs from the stage folder. Relocations are resolved and made read-only
# at start, as Debian builds its binaries.
target_link_options(kestrin PRIVATE -Wl,-z,relro,-z,now)
target_link_options(app PRIVATE -Wl,-z,relro,-z,now)
install(TARGETS kestrin RUNTIME DESTINATION ${KESTRIN_INSTALL_DIR})
install(TARGETS app LIBRARY DESTINATION ${KESTRIN_INSTALL_DIR}/data)
file(RELATIVE_PATH host_from_bin /${CMAKE_INSTALL_BINDIR} /${KESTRIN_INSTALL_DIR}/kestrin)
file(MAKE_DIRECTORY ${generated}/bin)
file(CREATE_LINK ${host_from_bin} ${generated}/bin/kestrin SYMBOLIC)
install(FILES ${generated}/bin/kestrin DESTINATION ${CMAKE_INSTALL_BINDIR})

# Desktop entry and AppStream metadata.
execute_process(COMMAND date -u -R -d ${KESTRIN_RELEASE_DATE}
                OUTPUT_VARIABLE KESTRIN_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
configure_file(${posix}/${KESTRIN_APP_ID}.metainfo.xml.in ${generated}/${KESTRIN_APP_ID}.metainfo.xml @ONLY)
configure_file(${posix}/copyright.in ${generated}/copyright @ONLY)
configure_file(${posix}/changelog.in ${generated}/changelog @ONLY)
install(FILES ${posix}/${KESTRIN_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${generated}/${KESTRIN_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The icon: rendered from the one drawing that the Windows icon comes from too.
find_program(RSVG_CONVERT rsvg-convert)
if(NOT RSVG_CONVERT)
  message(FATAL_ERROR "rsvg-convert renders the desktop icons: install librsvg2-bin (scripts/bootstrap does)")
endif()
set(icon_source ${PROJECT_SOURCE_DIR}/host/resources/kestrin.svg)
set(icon_outputs)
foreach(size 16 24 32 48 64 128 256 512)
  set(icon ${generated}/icons/hicolor/${size}x${size}/apps/kestrin.png)
  add_custom_command(OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${generated}/icons/hicolor/${size}x${size}/apps
    COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} ${icon_source} -o ${icon}
    DEPENDS ${icon_source} VERBATIM)
  list(APPEND icon_outputs ${icon})
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${icon_source} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Manual page and changelog, compressed as Debian ships them (-n: no time stamp inside).
set(compressed)
foreach(pair "${posix}/kestrin.1|kestrin.1.gz" "${generated}/changelog|changelog.gz")
  string(REPLACE "|" ";" pair ${pair})
  list(GET pair 0 input)
  list(GET pair 1 output)
  add_custom_command(OUTPUT ${generated}/${output}
    COMMAND gzip -9 -n -c ${input} > ${generated}/${output}
    DEPENDS ${input})
  list(APPEND compressed ${generated}/${output})
endforeach()
install(FILES ${generated}/kestrin.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${generated}/copyright ${generated}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kestrin)

add_custom_target(kestrin_desktop_files ALL DEPENDS ${icon_outputs} ${compressed})

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrin)
set(CPACK_PACKAGE_VENDOR Lorvix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KESTRIN_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${KESTRIN_PORTAL_URL})
# Library dependencies come from the binaries; Qt loads its window-system plugins at run time.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# With a credential store (Secret Service) the session outlives the program.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS gnome-keyring)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop console for running an organization on Lorvix")
# The summary is the synopsis line; this is the text under it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Kestrin is where the owner and administrators of an organization on the
Lorvix service run it from: they claim and program kiosks (online or
through a configuration file on a USB drive), manage the member roster and
invitations, set publishing cooldowns and push permissions, define and
assign business cards, turn kiosk answers into CRM contacts, and follow the
share audit, the scoreboard and member termination.")
include(CPack)
