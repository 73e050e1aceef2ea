# `cpack -G DEB` in a release build: velquist_<version>_<arch>.deb from the install rules of
# desktop_install.cmake, installed under /usr.
set(VELQUIST_PACKAGE_MAINTAINER "Velquist developers <velquist@tennabrook.jp>"
    CACHE STRING "The package's Maintainer field")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velquist)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VELQUIST_PACKAGE_MAINTAINER}")
# DESTDIR staging keeps the install prefix /usr, so the desktop entry's Exec names
# /usr/bin/velquist and the install step leaves the building user's handler settings alone.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tray tool that records and posts VRChat capture clips")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Velquist stays in the notification area beside VRChat. When the service it
accompanies opens a capture slot, it notifies the player, records a 3-second
H.264 clip of the VRChat window with a poster image, and posts the clips
before the deadline. Its window shows the service's web page, or an offline
page when the service cannot be reached.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Beside the libraries shlibdeps finds, two GStreamer packages that WebKit's own package only
# recommends, so that an install without recommends has them:
# - gstreamer1.0-libav, the H.264 decoder: the window's page replays the clips in the web view,
#   which decodes video through GStreamer. It decodes with FFmpeg's libavcodec, which the
#   program links already (LGPL), so it brings no codec or licence of its own: on a clean
#   Debian 12 it adds 21 packages (FFmpeg's filter library and what that needs; 12 MB to
#   download) to the 289 the program needs.
# - gstreamer1.0-plugins-bad, for its subtitle encoder (webvttenc): without it every <video> of
#   a page makes a web process print a warning to the journal.
# WebKit's other GStreamer recommend, gstreamer1.0-gl, is not needed: the window paints on the
# CPU, so its videos' players make WebKit's own video sink, never the GL one, whose missing
# plugin would write a line to the journal per video (the install test plays the tool's clips
# with the Depends alone and fails on such a line: scripts/package-start-test.sh --videos).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "gstreamer1.0-libav, gstreamer1.0-plugins-bad")
# Japanese, Korean and Traditional Chinese texts need a CJK font. GNOME shows the tray icon
# only with the AppIndicator extension, but the extension depends on gnome-shell: recommended,
# it would bring a whole GNOME desktop and its display manager onto KDE or Xfce machines.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-shell-extension-appindicator")
# dpkg's triggers of desktop-file-utils and the icon theme refresh the handler and icon caches.

# The copyright file and the changelog that Debian's policy asks for, compressed as dpkg does.
set(package_doc ${CMAKE_BINARY_DIR}/package-doc)
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${package_doc}/changelog @ONLY)
add_custom_command(
  OUTPUT ${package_doc}/changelog.gz
  COMMAND gzip -9 -n -f -k ${package_doc}/changelog
  DEPENDS ${package_doc}/changelog
  VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${package_doc}/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${package_doc}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

include(CPack)
