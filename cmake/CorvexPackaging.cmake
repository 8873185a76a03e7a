# The Debian package of the tray app (`make package`, scripts/package): CPack's DEB generator over the
# install rules, which install the app and what the desktop reads of it, and nothing of the local service
# or the test tools.
include(GNUInstallDirs)

set(CORVEX_PACKAGE_MAINTAINER "Driftbay <corvex@driftbay.com>" CACHE STRING "Maintainer of the Debian package")
set(CORVEX_HOMEPAGE "https://driftbay.com/corvex" CACHE STRING "Homepage of the Debian package")

# Debian policy: a manual page for the binary, a copyright file and, for a package that is its own
# source, changelog.gz; compressed without a timestamp, so that they are the same from build to build.
set(corvex_debian ${CMAKE_CURRENT_LIST_DIR}/debian)
configure_file(${PROJECT_SOURCE_DIR}/src/resources/corvex.1.in corvex.1 @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${corvex_debian}/changelog)
foreach(document IN ITEMS ${PROJECT_BINARY_DIR}/corvex.1 ${corvex_debian}/changelog)
  get_filename_component(name ${document} NAME)
  execute_process(COMMAND gzip -9 -n -c ${document} OUTPUT_FILE ${PROJECT_BINARY_DIR}/${name}.gz
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
install(FILES ${PROJECT_BINARY_DIR}/corvex.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${corvex_debian}/copyright ${PROJECT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/corvex)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${CORVEX_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${CORVEX_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tray client that sends files and folders and gives a share link")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Corvex lives in the tray of the desktop. Files and folders dropped on its
popup, picked in its file chooser or sent from the file manager's context
menu are uploaded in resumable chunks, folders zipped on the way, and the
share link lands on the clipboard with a notification. The five most
recent transfers stay one click away: copy, open, revoke.")
# The libraries the binary links, found by dpkg-shlibdeps; and what it loads at run time, which no
# linker sees: Qt's Wayland platform, the QML modules the popover's screens import, the SVG image
# plugin for its icons and the icon theme its own icons are installed in.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(corvex_runtime_depends
    qt6-wayland
    qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts qml6-module-qtquick-shapes
    qml6-module-qtquick-templates qml6-module-qtquick-window qml6-module-qtqml-workerscript
    libqt6svg6
    hicolor-icon-theme)
list(JOIN corvex_runtime_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)

include(CPack)
