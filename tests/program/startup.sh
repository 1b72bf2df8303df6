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

. "$(dirname "$0")/xprogram.inc.sh"
xprogram_enter_xvfb "" "$0" "$@"

work=$(mktemp -d)
cleanup() {
  stop_program
  rm -rf "$work"
}
trap cleanup EXIT

out=${RESCUE_SCREENSHOTS_DIR:-$work/shots}
mkdir -p "$out"
gunzip -c "$image" >"$work/disk.img"

start_program RESCUE_TEST_DISK_IMAGES="$work/disk.img"

find_main_window
[ "$WIDTH" = 830 ] && [ "$HEIGHT" = 600 ] || fail "the window is ${WIDTH}x${HEIGHT}, not 830x600"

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
