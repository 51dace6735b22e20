# The two installed layouts of the game and the desktop files that go with the system one.
#
#   cmake --install build                          system layout under CMAKE_INSTALL_PREFIX
#   cmake --install build --prefix DIR --component portable
#                                                  coilrun, Sounds/ and Coilrun.ini in DIR
include(GNUInstallDirs)

set(COILRUN_INSTALL_GAMEDIR "lib/games/coilrun" CACHE STRING
    "Private folder, under the prefix, that holds the game, its Sounds/ and its Coilrun.ini")
set(COILRUN_INSTALL_LINKDIR "games" CACHE STRING
    "Folder on the PATH, under the prefix, that gets the link to the game")
set(COILRUN_APP_ID "net.quonbry.Coilrun")

# The table writer's folder is fixed when it is built. One is built for the
# configured prefix and one for /var/games/coilrun, the folder of the prefixes
# /usr and / (the package's); an install takes the one made for its own table.
include(cmake/state_dir.cmake)
coilrun_table_folder("${CMAKE_INSTALL_PREFIX}" "${CMAKE_INSTALL_LOCALSTATEDIR}"
                     COILRUN_TABLE_FOLDER)
set(COILRUN_VAR_TABLE_FOLDER /var/games/coilrun)
coilrun_table_writer_for(coilrun_table "${COILRUN_TABLE_FOLDER}"
                         ${CMAKE_BINARY_DIR}/table-writer/prefix)
coilrun_table_writer_for(coilrun_table_var "${COILRUN_VAR_TABLE_FOLDER}"
                         ${CMAKE_BINARY_DIR}/table-writer/var)

# Desktop files, made at build time.
set(COILRUN_DESKTOP_DIR ${CMAKE_BINARY_DIR}/desktop)
add_executable(make_icons tools/make_icons.cpp display/sprites.cpp)
target_include_directories(make_icons PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(make_icons PRIVATE Qt6::Gui)
coilrun_warnings(make_icons)
add_custom_command(
  OUTPUT ${COILRUN_DESKTOP_DIR}/hicolor/scalable/apps/coilrun.svg
  COMMAND make_icons ${COILRUN_DESKTOP_DIR}/hicolor
  DEPENDS make_icons
  COMMENT "Scaling the game's icon to the desktop sizes"
  VERBATIM)
configure_file(desktop/coilrun.metainfo.xml.in
               ${COILRUN_DESKTOP_DIR}/${COILRUN_APP_ID}.metainfo.xml @ONLY)
configure_file(desktop/coilrun.6.in ${COILRUN_DESKTOP_DIR}/coilrun.6 @ONLY)
# Debian wants manual pages and changelogs compressed, without a time stamp.
add_custom_command(
  OUTPUT ${COILRUN_DESKTOP_DIR}/coilrun.6.gz
  COMMAND gzip -9nc ${COILRUN_DESKTOP_DIR}/coilrun.6 > ${COILRUN_DESKTOP_DIR}/coilrun.6.gz
  DEPENDS ${COILRUN_DESKTOP_DIR}/coilrun.6
  VERBATIM)
add_custom_command(
  OUTPUT ${COILRUN_DESKTOP_DIR}/changelog.gz
  COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/packaging/changelog > ${COILRUN_DESKTOP_DIR}/changelog.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(coilrun_desktop ALL
  DEPENDS ${COILRUN_DESKTOP_DIR}/hicolor/scalable/apps/coilrun.svg
          ${COILRUN_DESKTOP_DIR}/coilrun.6.gz ${COILRUN_DESKTOP_DIR}/changelog.gz)

# Portable: everything side by side in a folder the player owns.
install(TARGETS coilrun RUNTIME DESTINATION . COMPONENT portable EXCLUDE_FROM_ALL)
install(DIRECTORY Sounds/ DESTINATION Sounds COMPONENT portable EXCLUDE_FROM_ALL
        FILES_MATCHING PATTERN "*.wav")
install(CODE "
  set(SOURCE \"${CMAKE_SOURCE_DIR}/scores/Coilrun.ini\")
  set(DESTINATION \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/Coilrun.ini\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/copy_if_absent.cmake\")
" COMPONENT portable EXCLUDE_FROM_ALL)

# System: the game folder as one unit, a link on the PATH, the shared table.
install(TARGETS coilrun RUNTIME DESTINATION ${COILRUN_INSTALL_GAMEDIR} COMPONENT system)
install(DIRECTORY Sounds/ DESTINATION ${COILRUN_INSTALL_GAMEDIR}/Sounds COMPONENT system
        FILES_MATCHING PATTERN "*.wav")
install(FILES scores/Coilrun.ini DESTINATION ${CMAKE_INSTALL_DATADIR}/coilrun COMPONENT system)
install(FILES desktop/coilrun.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT system)
install(FILES ${COILRUN_DESKTOP_DIR}/${COILRUN_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT system)
install(DIRECTORY ${COILRUN_DESKTOP_DIR}/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons
        COMPONENT system)
install(FILES ${COILRUN_DESKTOP_DIR}/coilrun.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6
        COMPONENT system)
install(FILES packaging/copyright ${COILRUN_DESKTOP_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/coilrun COMPONENT system)
install(CODE "
  set(COILRUN_WRITERS \"${COILRUN_TABLE_FOLDER}=$<TARGET_FILE:coilrun_table>\"
                      \"${COILRUN_VAR_TABLE_FOLDER}=$<TARGET_FILE:coilrun_table_var>\")
  set(COILRUN_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")
  set(COILRUN_STRIP \"${CMAKE_STRIP}\")
  set(COILRUN_GAMEDIR \"${COILRUN_INSTALL_GAMEDIR}\")
  set(COILRUN_LINKDIR \"${COILRUN_INSTALL_LINKDIR}\")
  set(COILRUN_LOCALSTATEDIR \"${CMAKE_INSTALL_LOCALSTATEDIR}\")
  set(COILRUN_EMPTY_TABLE \"${CMAKE_INSTALL_DATADIR}/coilrun/Coilrun.ini\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/install_system.cmake\")
" COMPONENT system)
