# Install-time part of the system layout: the links, the shared table and its owners.
#
# Everything is worked out from the prefix given at install time, so one build
# installs under /usr/local, under /usr for the package, or under any test folder.
# A staged install (DESTDIR set, as the package build does) leaves the shared
# table and the owners to the package's own scripts.
set(prefix "${CMAKE_INSTALL_PREFIX}")
set(root "$ENV{DESTDIR}")

# Where GNUInstallDirs puts the state folder for this prefix.
if(IS_ABSOLUTE "${COILRUN_LOCALSTATEDIR}")
  set(statedir "${COILRUN_LOCALSTATEDIR}")
elseif(prefix STREQUAL "/" OR prefix STREQUAL "/usr")
  set(statedir "/var")
elseif(prefix MATCHES "^/opt/")
  set(statedir "/var${prefix}")
else()
  set(statedir "${prefix}/${COILRUN_LOCALSTATEDIR}")
endif()
set(shared "${statedir}/games/coilrun")
set(game "${prefix}/${COILRUN_GAMEDIR}")

function(coilrun_link target link)
  if(IS_SYMLINK "${link}" OR NOT EXISTS "${link}")
    file(REMOVE "${link}")
    get_filename_component(folder "${link}" DIRECTORY)
    file(MAKE_DIRECTORY "${folder}")
    file(CREATE_LINK "${target}" "${link}" SYMBOLIC)
    message(STATUS "Installing: ${link} -> ${target}")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${link}")
    set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
  else()
    message(WARNING "${link} exists and is not a link: left as it is")
  endif()
endfunction()

# The game's Coilrun.ini is the shared table; the link on the PATH is relative,
# so it stays right inside a staged or moved tree.
coilrun_link("${shared}/Coilrun.ini" "${root}${game}/Coilrun.ini")
file(RELATIVE_PATH relative "${prefix}/${COILRUN_LINKDIR}" "${game}/coilrun")
coilrun_link("${relative}" "${root}${prefix}/${COILRUN_LINKDIR}/coilrun")

if(NOT root STREQUAL "")
  return()
endif()

execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND getent group games RESULT_VARIABLE no_games OUTPUT_QUIET)
set(privileged FALSE)
if(uid STREQUAL "0" AND no_games EQUAL 0)
  set(privileged TRUE)
endif()

file(MAKE_DIRECTORY "${shared}")
if(NOT EXISTS "${shared}/Coilrun.ini" AND NOT IS_SYMLINK "${shared}/Coilrun.ini")
  # Made under a temporary name and renamed, so a table is never half there;
  # as root, while only root may write in the folder, so nothing planted in it
  # can turn the copy elsewhere.
  if(uid STREQUAL "0")
    execute_process(COMMAND chown root:root "${shared}" COMMAND_ERROR_IS_FATAL ANY)
    file(CHMOD "${shared}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
  file(COPY_FILE "${prefix}/${COILRUN_EMPTY_TABLE}" "${shared}/Coilrun.ini.new")
  if(privileged)
    execute_process(COMMAND chown root:games "${shared}/Coilrun.ini.new" COMMAND_ERROR_IS_FATAL ANY)
    file(CHMOD "${shared}/Coilrun.ini.new" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ
         GROUP_WRITE WORLD_READ)
  endif()
  file(RENAME "${shared}/Coilrun.ini.new" "${shared}/Coilrun.ini")
  message(STATUS "Placed an empty score table at ${shared}/Coilrun.ini")
else()
  message(STATUS "Keeping the score table at ${shared}/Coilrun.ini")
endif()

# The game writes the table with the games group: setgid games, and a folder
# the group can make the save's temporary file in.
if(privileged)
  execute_process(COMMAND chown root:games "${shared}" "${game}/coilrun" COMMAND_ERROR_IS_FATAL ANY)
  file(CHMOD "${shared}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_WRITE
       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE SETGID)
  file(CHMOD "${game}/coilrun" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE SETGID)
elseif(uid STREQUAL "0")
  message(STATUS "No group games: only root can save the scores")
endif()
