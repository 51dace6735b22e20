# Install-time part of the system layout: the links, the table writer, the shared
# table and their owners.
#
# Everything is worked out from the prefix given at install time, so one build
# installs under /usr/local, under /usr for the package, or under any test folder.
# A staged install (DESTDIR set, as the package build does) leaves the shared
# table and the owners to the package's own scripts.
set(prefix "${CMAKE_INSTALL_PREFIX}")
set(root "$ENV{DESTDIR}")

include("${COILRUN_SOURCE_DIR}/cmake/state_dir.cmake")
coilrun_table_folder("${prefix}" "${COILRUN_LOCALSTATEDIR}" shared)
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

# The table writer built for this install's table, when there is one: its
# folder is fixed in it. Elsewhere the game writes the table with the player's
# own rights, so only the table's owner can save.
set(writer "")
foreach(pair IN LISTS COILRUN_WRITERS)
  string(FIND "${pair}" "=" at)
  string(SUBSTRING "${pair}" 0 ${at} folder)
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${pair}" ${at} -1 built)
  if(folder STREQUAL shared AND writer STREQUAL "")
    set(writer "${built}")
  endif()
endforeach()
if(writer STREQUAL "")
  message(STATUS "No table writer is built for ${shared}: only the table's owner can save")
else()
  # file(INSTALL) puts DESTDIR in front by itself.
  file(INSTALL "${writer}" DESTINATION "${game}" USE_SOURCE_PERMISSIONS)
  if(CMAKE_INSTALL_DO_STRIP AND NOT COILRUN_STRIP STREQUAL "")
    execute_process(COMMAND "${COILRUN_STRIP}" "${root}${game}/coilrun-table")
  endif()
endif()

if(NOT root STREQUAL "")
  return()
endif()

execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND getent group games RESULT_VARIABLE no_games OUTPUT_QUIET)
set(group root:root)
if(no_games EQUAL 0)
  set(group root:games)
endif()

file(MAKE_DIRECTORY "${shared}")
if(uid STREQUAL "0")
  # Only root may write in the table's folder, so nothing planted in it can turn
  # root's writes elsewhere, now or when a player saves.
  execute_process(COMMAND chown root:root "${shared}" COMMAND_ERROR_IS_FATAL ANY)
  file(CHMOD "${shared}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  # What the game's own save left there when it renamed its files over the table.
  file(GLOB leftovers "${shared}/.Coilrun.ini.coilrun-save-*")
  if(leftovers)
    file(REMOVE_RECURSE ${leftovers})
  endif()
endif()
foreach(made IN ITEMS Coilrun.ini Coilrun.lock)
  set(path "${shared}/${made}")
  file(REMOVE_RECURSE "${path}.new")
  if(uid STREQUAL "0" AND (IS_SYMLINK "${path}" OR EXISTS "${path}"))
    # Root's chown and chmod below must reach this file alone: anything but a
    # regular file goes, and one that is not root's alone is copied to a file
    # of root's, so no name made for the old one elsewhere reaches the new. A
    # table keeps its contents only when anyone could read them already (it is
    # world-readable) and the writer would take them (64 KiB at most).
    execute_process(COMMAND stat -c "%F|%h|%u|%a|%s" "${path}" OUTPUT_VARIABLE info
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    string(REPLACE "|" ";" info "${info}")
    list(GET info 0 type)
    list(GET info 1 links)
    list(GET info 2 owner)
    list(GET info 3 mode)
    list(GET info 4 size)
    if(NOT type MATCHES "^regular")
      file(REMOVE_RECURSE "${path}")
    elseif(made STREQUAL "Coilrun.ini" AND (NOT mode MATCHES "[4567]$" OR size GREATER 65536))
      message(WARNING "${path} is not a score table the writer may keep: an empty one replaces it")
      file(REMOVE "${path}")
    elseif(NOT links EQUAL 1 OR NOT owner EQUAL 0)
      if(made STREQUAL "Coilrun.ini")
        execute_process(COMMAND head -c 65536 "${path}" OUTPUT_FILE "${path}.new"
                        COMMAND_ERROR_IS_FATAL ANY)
      else()
        file(TOUCH "${path}.new")
      endif()
      file(RENAME "${path}.new" "${path}")
    endif()
  endif()
  if(IS_SYMLINK "${shared}/${made}" OR
     (EXISTS "${shared}/${made}" AND NOT uid STREQUAL "0"))
    continue()
  endif()
  if(NOT EXISTS "${shared}/${made}")
    # Made under another name and renamed, so a table is never half there.
    if(made STREQUAL "Coilrun.ini")
      file(COPY_FILE "${prefix}/${COILRUN_EMPTY_TABLE}" "${shared}/${made}.new")
      message(STATUS "Placed an empty score table at ${shared}/${made}")
    else()
      file(TOUCH "${shared}/${made}.new")
    endif()
    file(RENAME "${shared}/${made}.new" "${shared}/${made}")
  elseif(made STREQUAL "Coilrun.ini")
    message(STATUS "Keeping the score table at ${shared}/${made}")
  endif()
  if(uid STREQUAL "0")
    # The table is root's again whoever saved it last; the writer alone changes it.
    execute_process(COMMAND chown ${group} "${shared}/${made}" COMMAND_ERROR_IS_FATAL ANY)
    if(made STREQUAL "Coilrun.ini")
      file(CHMOD "${shared}/${made}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ GROUP_WRITE
           WORLD_READ)
    else()
      file(CHMOD "${shared}/${made}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ GROUP_WRITE)
    endif()
  endif()
endforeach()

# The game is an ordinary program; only the writer holds the group.
if(uid STREQUAL "0")
  execute_process(COMMAND chown root:root "${game}/coilrun" COMMAND_ERROR_IS_FATAL ANY)
  file(CHMOD "${game}/coilrun" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  if(NOT writer STREQUAL "")
    execute_process(COMMAND chown ${group} "${game}/coilrun-table" COMMAND_ERROR_IS_FATAL ANY)
    if(no_games EQUAL 0)
      file(CHMOD "${game}/coilrun-table" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
           GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE SETGID)
    else()
      message(STATUS "No group games: only root can save the scores")
    endif()
  endif()
endif()
