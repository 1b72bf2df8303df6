#!/usr/bin/env bash
# The real program on a virtual X server, as a user meets it: a disk image
# stands in for the disks (the test-only RESCUE_TEST_DISK_IMAGES), the main
# window must come up on page 0, a click through the X server on "Lost File
# Recovery" must bring page 1 with the image's partitions listed, and the
# program must still be running then. Pictures of both pages, taken from the
# X server's root window, go to RESCUE_SCREENSHOTS_DIR when it is set, else to
# a temporary folder.
#
#   startup.sh PROGRAM DISK_IMAGE.gz
#
# Exits 77 (skipped) when the X tools are missing: scripts/deps.sh program.
set -euo pipefail

program=$1
image=$2

if [ -z "${RESCUE_STARTUP_INNER:-}" ]; then
  for tool in xvfb-run xauth xdotool import convert; do
    if ! command -v "$tool" >/dev/null; then
      echo "skipped: $tool is missing (scripts/deps.sh program)"
      exit 77
    fi
  done
  # -a: a free display number, so that tests running side by side do not meet.
  exec env RESCUE_STARTUP_INNER=1 xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$0" "$@"
fi

work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  if [ -s "$work/program.log" ]; then
    echo "--- the program said:" >&2
    cat "$work/program.log" >&2
  fi
  exit 1
}

out=${RESCUE_SCREENSHOTS_DIR:-$work/shots}
mkdir -p "$out"
gunzip -c "$image" >"$work/disk.img"

# Qt picks the X server from DISPLAY; a platform chosen by the caller
# (offscreen in the other window tests) must not win.
env -u QT_QPA_PLATFORM RESCUE_TEST_DISK_IMAGES="$work/disk.img" "$program" >"$work/program.log" 2>&1 &
pid=$!

running() { kill -0 "$pid" 2>/dev/null; }

# The main window, by its caption, within 20 seconds.
window=
for _ in $(seq 1 100); do
  running || fail "the program ended before it showed its window"
  window=$(xdotool search --onlyvisible --name '^Drevik Data Recovery Software' 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  sleep 0.2
done
[ -n "$window" ] || fail "no main window within 20 seconds"

eval "$(xdotool getwindowgeometry --shell "$window")"
[ "$WIDTH" = 830 ] && [ "$HEIGHT" = 600 ] || fail "the window is ${WIDTH}x${HEIGHT}, not 830x600"
left=$X
top=$Y

# The colour at a point of the window, read from the X server's root window.
colour_at() {
  import -window root -crop "1x1+$((left + $1))+$((top + $2))" +repage -depth 8 txt:- 2>/dev/null |
    sed -n '2s/.*#\([0-9A-Fa-f]\{6\}\).*/\1/p' | tr 'a-f' 'A-F'
}

# Waits up to 15 seconds until the point shows the colour.
wait_for_colour() {
  local x=$1 y=$2 want=$3 got=
  for _ in $(seq 1 75); do
    running || fail "the program ended while waiting for ${want} at ${x},${y}"
    got=$(colour_at "$x" "$y")
    [ "$got" = "$want" ] && return 0
    sleep 0.2
  done
  fail "at ${x},${y} the window shows #${got}, expected #${want}"
}

shoot() {
  import -window root -crop "830x600+${left}+${top}" +repage "$out/$1.png" || fail "cannot take $1"
}

# Page 0: the top band is white. The pointer starts in the middle of the
# screen, over a mode button; move it off the window for the picture.
xdotool mousemove 0 0
wait_for_colour 400 5 FFFFFF
sleep 0.7  # the page repaints itself once half a second after the start
shoot program-page0

# "Lost File Recovery", the left of the three mode buttons: 170 x 164 at
# (415 - 355, 122) on the page, which starts 60 pixels down.
xdotool mousemove --window "$window" 145 264 click 1

# Page 1: the top band turns grey (245, 245, 245), the bottom band
# (232, 235, 238) once the listing is over, and the first row's picture
# (54 x 32 at 5, 10 in the first 60-pixel row below the 30-pixel hint and the
# 30-pixel header) is drawn.
wait_for_colour 400 5 F5F5F5
wait_for_colour 400 595 E8EBEE
row=$(colour_at 30 146)
[ -n "$row" ] && [ "$row" != FFFFFF ] || fail "page 1 lists no partition (#${row} where the first row's picture goes)"
shoot program-page1

running || fail "the program ended on page 1"
echo "the program showed page 0 and, after a click, page 1 with the image's partitions; pictures in $out"
