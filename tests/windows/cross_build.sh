#!/usr/bin/env bash
# Cross-builds the Windows build with its test programs: cross_build.sh SOURCE BUILD.
set -euo pipefail
source=$1
build=$2
cmake -S "$source" -B "$build" --toolchain "$source/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCOILRUN_TESTS=ON >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j6
