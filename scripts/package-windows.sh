#!/usr/bin/env bash
# Packages the Windows build: package-windows.sh [BUILD] [OUT] makes, in OUT,
# coilrun-VERSION-win64.zip (the portable folder) and coilrun-VERSION-win64-setup.exe
# (the per-user NSIS installer). BUILD is a cross-built tree (default build-windows,
# built first when it has no coilrun.exe); OUT defaults to BUILD/packages.
# VERSION is the build's own; COILRUN_VERSION overrides it (major.minor).
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$source/build-windows}")
out=$(realpath -m "${2:-$build/packages}")

command -v zip >/dev/null || { echo "package-windows.sh: zip is missing: apt install zip" >&2; exit 2; }
command -v makensis >/dev/null || { echo "package-windows.sh: makensis is missing: apt install nsis" >&2; exit 2; }

if [ ! -f "$build/bin/coilrun.exe" ]; then
  cmake -S "$source" -B "$build" --toolchain "$source/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release
  cmake --build "$build" -j6 --target coilrun
fi
version=${COILRUN_VERSION:-$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")}
[[ "$version" =~ ^[0-9]+\.[0-9]+$ ]] || { echo "package-windows.sh: no version (major.minor) in $build" >&2; exit 2; }

name=coilrun-$version-win64
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage=$work/Coilrun
mkdir -p "$stage/Sounds" "$out"

# Text files end their lines with CRLF, as Windows' own do.
crlf() { sed 's/\r*$/\r/' "$1" >"$2"; }
cp "$build/bin/coilrun.exe" "$stage/"
for sound in Start Move Food GameOver; do cp "$source/Sounds/$sound.wav" "$stage/Sounds/"; done
crlf "$source/scores/Coilrun.ini" "$stage/Coilrun.ini"
crlf "$source/LICENSE" "$stage/LICENSE.txt"
crlf "$source/packaging/windows/README.txt" "$stage/README.txt"

rm -f "$out/$name.zip"
(cd "$work" && zip -q -X -r "$out/$name.zip" Coilrun)

makensis -V2 -NOCD -DVERSION="$version" -DSTAGE="$stage" -DICON="$build/resources/coilrun.ico" \
  -DOUTFILE="$out/$name-setup.exe" "$source/packaging/windows/coilrun.nsi"
echo "$out/$name.zip"
echo "$out/$name-setup.exe"
