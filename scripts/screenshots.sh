#!/usr/bin/env bash
# Makes the README's pictures again from the built game's real windows in a private
# Xvfb: a game in progress and the Top Ten window, as docs/*.png.
# Needs a build (scripts/build.sh) and the packages xvfb, xdotool, x11-apps, netpbm.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
[ -x build/bin/coilrun ] || { echo "build the game first: scripts/build.sh" >&2; exit 1; }

work=$(mktemp -d)
cleanup() {
  [ -n "${game:-}" ] && kill "$game" 2>/dev/null || true
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A copy of the game with a table of made-up players.
cp -r build/bin "$work/game"
{
  echo "[Top Ten]"
  n=1
  for entry in "Ada 185" "Grace 150" "Linus 120" "Alan 95" "Barbara 80" "Ken 60" \
               "Dennis 45" "Margaret 30" "Edsger 15" "Niklaus 5"; do
    echo "Name$n=${entry% *}"
    echo "Score$n=${entry#* }"
    n=$((n + 1))
  done
} > "$work/game/Coilrun.ini"
mkdir -m 700 "$work/runtime"

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$work/display")"

QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=dummy XDG_RUNTIME_DIR="$work/runtime" \
  "$work/game/coilrun" >"$work/game.log" 2>&1 &
game=$!
window() {
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1) || true
    [ -n "$id" ] && { echo "$id"; return; }
    sleep 0.1
  done
  echo "no window \"$1\" appeared" >&2
  exit 1
}
shot() { xwd -silent -id "$1" | xwdtopnm 2>/dev/null | pnmtopng -compression 9 > "$2"; }

main=$(window "Coilrun by Quonbry")
# A game in progress: along the top row, down, then right again toward the food.
xdotool windowfocus --sync "$main" key F2
sleep 1.2
xdotool key Down
sleep 0.9
xdotool key Right
sleep 0.5
xdotool key ctrl+p ctrl+p   # a still frame: the next tick draws the board again
sleep 0.3
mkdir -p docs
shot "$main" docs/game.png
xdotool key ctrl+p
xdotool key alt+o t
topten=$(window "Top Ten Scores")
sleep 0.5
shot "$topten" docs/top-ten.png
xdotool windowfocus --sync "$main" key ctrl+q
wait "$game" || true
game=
ls -l docs/game.png docs/top-ten.png
