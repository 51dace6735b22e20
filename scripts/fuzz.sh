#!/usr/bin/env bash
# Runs one fuzz target for longer than the tests do: scripts/fuzz.sh NAME [SECONDS] [libFuzzer options...]
# Builds first; inputs it finds are kept in build/fuzz/corpus/NAME, a failing one in
# build/fuzz/artifacts/NAME.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 1 ]; then
  echo "usage: $0 NAME [SECONDS] [libFuzzer options...]" >&2
  echo "targets: $(cd tests/fuzz && ls fuzz_*.cpp 2>/dev/null | sed 's/^fuzz_//; s/\.cpp$//' | tr '\n' ' ')" >&2
  exit 2
fi
name=$1
seconds=${2:-600}
shift $(($# < 2 ? $# : 2))
[ -d build ] || cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target coilrun_fuzzers
root=$PWD
cd build/fuzz # where libFuzzer's -jobs=N puts its logs
fuzzer=./fuzz_$name
[ -x "$fuzzer" ] || { echo "no fuzz target '$name' (tests/fuzz/fuzz_$name.cpp)" >&2; exit 2; }
read -r -a options <"$fuzzer.args" || true
mkdir -p "corpus/$name" "artifacts/$name"
exec "$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="artifacts/$name/" \
  "${options[@]}" "$@" "corpus/$name" "$root/tests/fuzz/corpus/$name"
