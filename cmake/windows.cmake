# The Windows build: coilrun.exe over user32, gdi32 and winmm, cross-built with
# mingw-w64 (cmake --preset windows). Same game, display and scores sources as on
# Linux; the toolkit and the stand-ins have Win32 parts of their own.
enable_language(C RC)

# One file to copy: the C and C++ run-time and the threads library are linked in,
# so only DLLs that Windows itself ships are needed.
add_link_options(-static -static-libgcc -static-libstdc++)
# Windows 10 and later.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE)

set(COILRUN_RUN_DIR ${CMAKE_BINARY_DIR}/bin)
# Debian's wine64 package puts the loader outside the PATH.
find_program(COILRUN_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(COILRUN_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh
      ${CMAKE_BINARY_DIR}/wine-prefix)
endif()

add_library(coilrun_platform STATIC
  ${COILRUN_PLATFORM_SOURCES}
  platform/system/executable_win32.cpp
  platform/system/file_kind_win32.cpp
  platform/profile/profile_file_win32.cpp
  platform/system/wide_text_win32.cpp
)
target_include_directories(coilrun_platform PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(coilrun_platform PRIVATE bcrypt)
coilrun_warnings(coilrun_platform)
# mingw-w64 declares localtime_r, the thread-safe reading of the local time, on request.
set_source_files_properties(platform/system/clock_random.cpp PROPERTIES
  COMPILE_DEFINITIONS _POSIX_THREAD_SAFE_FUNCTIONS)

add_library(coilrun_sound STATIC platform/sound/winmm_win32.cpp)
target_link_libraries(coilrun_sound PUBLIC coilrun_platform PRIVATE winmm)
coilrun_warnings(coilrun_sound)

add_library(coilrun_toolkit STATIC
  ${COILRUN_TOOLKIT_SOURCES}
  app/toolkit/win32/accessibility.cpp
  app/toolkit/win32/application.cpp
  app/toolkit/win32/controls.cpp
  app/toolkit/win32/dialogs.cpp
  app/toolkit/win32/form.cpp
  app/toolkit/win32/icon.cpp
  app/toolkit/win32/picture.cpp
  app/toolkit/win32/timer.cpp
)
target_link_libraries(coilrun_toolkit PUBLIC coilrun_platform PRIVATE user32 gdi32 winmm)
coilrun_warnings(coilrun_toolkit)

# No shared table on Windows: each copy of the game writes the table beside it.
add_library(coilrun_core STATIC
  ${COILRUN_CORE_SOURCES}
  scores/shared_table_none.cpp
)
target_link_libraries(coilrun_core PUBLIC coilrun_toolkit coilrun_sound coilrun_platform)
coilrun_warnings(coilrun_core)

# The icon, made at build time from the built-in one by a program for the build machine.
find_program(COILRUN_HOST_CXX NAMES c++ g++ clang++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
set(COILRUN_ICO ${CMAKE_BINARY_DIR}/resources/coilrun.ico)
add_custom_command(
  OUTPUT ${COILRUN_ICO}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/resources
  COMMAND ${COILRUN_HOST_CXX} -std=c++20 -O1 -I${CMAKE_SOURCE_DIR}
          ${CMAKE_SOURCE_DIR}/tools/make_ico.cpp ${CMAKE_SOURCE_DIR}/display/sprites.cpp
          -o ${CMAKE_BINARY_DIR}/resources/make_ico
  COMMAND ${CMAKE_BINARY_DIR}/resources/make_ico ${COILRUN_ICO}
  DEPENDS tools/make_ico.cpp display/sprites.cpp display/sprites.h
  COMMENT "Making coilrun.ico from the built-in icon"
  VERBATIM)
set(COILRUN_MANIFEST ${CMAKE_BINARY_DIR}/resources/coilrun.manifest)
set(COILRUN_VERSION_QUAD "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.0.0")
set(COILRUN_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},0,0")
configure_file(app/win32/coilrun.manifest ${COILRUN_MANIFEST} @ONLY)
configure_file(app/win32/coilrun.rc.in ${CMAKE_BINARY_DIR}/resources/coilrun.rc @ONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/resources/coilrun.rc PROPERTIES
  OBJECT_DEPENDS "${COILRUN_ICO};${COILRUN_MANIFEST}")

add_executable(coilrun WIN32 app/main.cpp ${CMAKE_BINARY_DIR}/resources/coilrun.rc)
target_link_libraries(coilrun PRIVATE coilrun_core)
set_target_properties(coilrun PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${COILRUN_RUN_DIR})
coilrun_warnings(coilrun)

include(cmake/run_files.cmake)

# The tick's evenness in the real message loop, run under wine64 or on Windows.
if(COILRUN_TESTS OR COILRUN_BENCHMARKS)
  add_executable(bench_timer_win32 bench/bench_timer_win32.cpp)
  target_link_libraries(bench_timer_win32 PRIVATE coilrun_toolkit)
  set_target_properties(bench_timer_win32 PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  coilrun_warnings(bench_timer_win32)
endif()

# The suites that need neither Qt nor SDL, run under wine64 through the emulator.
if(COILRUN_TESTS)
  enable_testing()
  add_subdirectory(tests/windows)
endif()
