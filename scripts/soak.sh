#!/usr/bin/env bash
# Runs the whole suite again and again while every core is kept busy by another process, to
# show that no test depends on a quiet machine: scripts/soak.sh [RUNS [CTEST OPTIONS...]]
# (20 runs of everything by default). Logs: build/soak-RUN.log, and every test's output
# in build/soak-RUN.all.log.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-20}
shift || true
cores=$(nproc)
# The tree as it stands, built as the test command builds it when there is none yet.
if [ -d build ]; then cmake --build build -j"$cores"; else scripts/build.sh; fi

load=()
trap 'kill "${load[@]}" 2>/dev/null || true' EXIT
for _ in $(seq "$cores"); do
  yes >/dev/null &
  load+=($!)
done

failed=0
for run in $(seq "$runs"); do
  log=build/soak-$run.log
  status=0
  (cd build && ctest -j"$cores" --output-on-failure "$@") >"$log" 2>&1 || status=$?
  # Every test's own output, passing ones too: a check the sound tests made again shows.
  cp build/Testing/Temporary/LastTest.log "build/soak-$run.all.log" 2>/dev/null || true
  replays=$(grep -c '^Played again' "build/soak-$run.all.log" 2>/dev/null || true)
  if [ "$status" -eq 0 ]; then
    echo "run $run of $runs: $(grep -E 'tests passed' "$log"), ${replays:-0} checks made again"
  else
    failed=$((failed + 1))
    echo "run $run of $runs FAILED (see $log):"
    grep -E '^\s+[0-9]+ - ' "$log" || tail -5 "$log"
  fi
done
echo "$((runs - failed)) of $runs runs passed with $cores busy processes beside ctest -j$cores"
[ "$failed" -eq 0 ]
