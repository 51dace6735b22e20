#!/usr/bin/env bash
# Builds the Debian package coilrun_<version>_amd64.deb into build-deb/ and checks it with lintian.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
out=${1:-build-deb}
# Debian's hardening flags, as a package build of the archive would use them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=Release -DCOILRUN_TESTS=OFF -DCOILRUN_BENCHMARKS=OFF
cmake --build "$out" -j"$(nproc)"
(cd "$out" && cpack --config CPackConfig.cmake)
deb=$(ls "$out"/coilrun_*_amd64.deb)
lintian --fail-on error,warning "$deb"
echo "Built $deb"
