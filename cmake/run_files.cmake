# The files the game reads beside its executable, in both builds: Sounds/ and the table.
# Sounds/ beside the executable, refreshed when a file changes.
set(COILRUN_SOUNDS Start.wav Move.wav Food.wav GameOver.wav)
set(COILRUN_SOUND_COPIES)
foreach(sound IN LISTS COILRUN_SOUNDS)
  add_custom_command(
    OUTPUT ${COILRUN_RUN_DIR}/Sounds/${sound}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_SOURCE_DIR}/Sounds/${sound}
            ${COILRUN_RUN_DIR}/Sounds/${sound}
    DEPENDS ${CMAKE_SOURCE_DIR}/Sounds/${sound}
    COMMENT "Placing Sounds/${sound} beside the game")
  list(APPEND COILRUN_SOUND_COPIES ${COILRUN_RUN_DIR}/Sounds/${sound})
endforeach()

# The empty table goes beside the executable only where no scores are kept yet.
add_custom_target(coilrun_files ALL
  DEPENDS ${COILRUN_SOUND_COPIES}
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR}/scores/Coilrun.ini
          -DDESTINATION=${COILRUN_RUN_DIR}/Coilrun.ini -P ${CMAKE_SOURCE_DIR}/cmake/copy_if_absent.cmake
  VERBATIM)
add_dependencies(coilrun coilrun_files)
