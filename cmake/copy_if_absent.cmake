# Copies SOURCE to DESTINATION unless DESTINATION exists: it may hold a player's scores.
if(NOT EXISTS "${DESTINATION}")
  get_filename_component(folder "${DESTINATION}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  file(COPY_FILE "${SOURCE}" "${DESTINATION}")
  message(STATUS "Placed an empty score table at ${DESTINATION}")
endif()
