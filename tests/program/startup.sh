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

# Page 0: the top band is white, and "Lost Partition Recovery", the middle
# mode button (170 x 164 at (415 - 85, 125) on the page, which starts 60
# pixels down), without its hover frame (blue-grey at 345, 200). The pointer
# starts in the middle of the screen, over that button; move it off the
# window for the picture.
xdotool mousemove 0 0
wait_for_colour 400 5 FFFFFF
wait_for_colour 345 200 FFFFFF
shoot program-page0

# "Lost File Recovery", the left of the three mode buttons: 170 x 164 at
# (415 - 355, 122) on the page, which starts 60 pixels down.
before=$(listings)
xdotool mousemove --window "$window" 145 264 click 1

# Page 1 once the listing the program reports is over: the top band turns
# grey (245, 245, 245), and the rows are drawn under the bottom band
# (232, 235, 238).
wait_for_listing "$before"
[ "$listed" -ge 1 ] || fail "page 1 lists no partition"
wait_for_colour 400 5 F5F5F5
wait_for_listed_rows
shoot program-page1

running || fail "the program ended on page 1"
echo "the program showed page 0 and, after a click, page 1 with the image's partitions; pictures in $out"
