# Builds the fuzz targets (tests/fuzz) with clang in a build tree of their own and lets this
# build's ctest run their tests.
find_program(COILRUN_CLANGXX NAMES clang++ clang++-14 clang++-15 clang++-16 REQUIRED
             DOC "clang++ for the fuzz targets (scripts/deps.sh installs it)")

include(ExternalProject)
set(COILRUN_FUZZ_DIR ${CMAKE_BINARY_DIR}/fuzz)
ExternalProject_Add(coilrun_fuzzers
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/tests/fuzz
  BINARY_DIR ${COILRUN_FUZZ_DIR}
  CMAKE_ARGS -DCMAKE_CXX_COMPILER=${COILRUN_CLANGXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD OFF)

# Read when ctest starts, after the build: the fuzz tree's own tests join this suite.
set(COILRUN_FUZZ_TESTS ${CMAKE_CURRENT_BINARY_DIR}/fuzz_tests.cmake)
file(WRITE ${COILRUN_FUZZ_TESTS} "\
if(EXISTS \"${COILRUN_FUZZ_DIR}/CTestTestfile.cmake\")
  include(\"${COILRUN_FUZZ_DIR}/CTestTestfile.cmake\")
else()
  add_test(fuzz_NOT_BUILT \"${CMAKE_COMMAND}\" -E false)
endif()
")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${COILRUN_FUZZ_TESTS})
