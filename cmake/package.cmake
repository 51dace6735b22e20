# The Debian package: the system layout under /usr, built by CPack (scripts/package.sh).
set(COILRUN_PACKAGE_PREFIX /usr)
set(COILRUN_PACKAGE_EXE ${COILRUN_PACKAGE_PREFIX}/${COILRUN_INSTALL_GAMEDIR}/coilrun)
set(COILRUN_PACKAGE_WRITER ${COILRUN_PACKAGE_PREFIX}/${COILRUN_INSTALL_GAMEDIR}/coilrun-table)
set(COILRUN_PACKAGE_STATEDIR ${COILRUN_VAR_TABLE_FOLDER})
set(COILRUN_PACKAGE_EMPTY_TABLE ${COILRUN_PACKAGE_PREFIX}/${CMAKE_INSTALL_DATADIR}/coilrun/Coilrun.ini)
set(COILRUN_PACKAGE_SCRIPTS ${CMAKE_BINARY_DIR}/packaging)
configure_file(packaging/postinst.in ${COILRUN_PACKAGE_SCRIPTS}/postinst @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
configure_file(packaging/postrm.in ${COILRUN_PACKAGE_SCRIPTS}/postrm @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME coilrun)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Coilrun developers <coilrun@quonbry.net>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "snake arcade game")
# CPack indents the lines and marks the empty one.
set(CPACK_PACKAGE_DESCRIPTION "Coilrun is a classic snake game. Steer the snake round a 25 by 25 board
with the arrow keys; each ball of food scores five points and makes the
snake one cell longer, and running into a wall or into the snake's own
body ends the game. The snake speeds up as the score grows.

The ten best scores, with names, are kept in one table shared by every
player of the system.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${COILRUN_PACKAGE_PREFIX})
# The install scripts see the staging folder as DESTDIR and leave /var alone.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX ${COILRUN_PACKAGE_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The score label and the Top Ten window are laid out for Liberation's metrics.
# SDL is loaded by name when the first cue plays, so shlibdeps cannot see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation, libsdl2-2.0-0")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${COILRUN_PACKAGE_SCRIPTS}/postinst
                                       ${COILRUN_PACKAGE_SCRIPTS}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};Coilrun;system;/")
include(CPack)
