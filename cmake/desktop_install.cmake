# `cmake --install`: the program, its desktop entry and its hicolor icons under the prefix.
include(GNUInstallDirs)

install(TARGETS velquist RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(icon_folder ${PROJECT_SOURCE_DIR}/app/context/icons)
foreach(size IN ITEMS 16 24 32 48 64 128)
  install(FILES ${icon_folder}/${size}x${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${VELQUIST_IDENTIFIER}.png)
endforeach()
install(FILES ${icon_folder}/128x128@2x.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
        RENAME ${VELQUIST_IDENTIFIER}.png)
install(FILES ${icon_folder}/${VELQUIST_IDENTIFIER}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The entry names the installed program by its full path, so the link handler starts this
# copy whatever PATH holds. The prefix is only known at install time (`--prefix`).
install(CODE "
  set(entry_source \"${PROJECT_SOURCE_DIR}/app/context/${VELQUIST_IDENTIFIER}.desktop\")
  set(staging \"${CMAKE_BINARY_DIR}/desktop-entry\")
  set(identifier \"${VELQUIST_IDENTIFIER}\")
  set(bindir \"${CMAKE_INSTALL_BINDIR}\")
  set(datadir \"${CMAKE_INSTALL_DATADIR}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/install_desktop_entry.cmake\")
")
