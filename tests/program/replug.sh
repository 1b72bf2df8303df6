#!/usr/bin/env bash
# The real program on a virtual X server with a loop device for its disk, as
# a user who plugs a drive out and in meets it: the image is attached
# read-only and the program lists only the loop devices of that image (the
# test-only RESCUE_TEST_LOOP_IMAGES). On page 1 of "Lost Partition Recovery"
# the disk is listed once; it is detached while the program holds it and
# attached again, and after Refresh it is listed once, and the first loop
# device is free; detached again, Refresh lists nothing and frees it; attached
# once more, Refresh lists it once; detached while listed, it is free once
# Back has led to page 0. Pictures of the lists go to
# RESCUE_SCREENSHOTS_DIR when it is set, else to a temporary folder.
#
#   replug.sh PROGRAM DISK_IMAGE.gz
#
# Exits 77 (skipped) when the X tools are missing (scripts/deps.sh program)
# or when loop devices cannot be attached here (not root, no loop support).
# Only free loop devices are taken, and every one of the image is detached
# on the way out, whatever happens.
set -euo pipefail

program=$1
image=$2

. "$(dirname "$0")/xprogram.inc.sh"
xprogram_enter_xvfb losetup "$0" "$@"

work=$(mktemp -d)
disk="$work/disk.img"
detach_all() {
  local dev
  for dev in $(losetup -n -O NAME -j "$disk" 2>/dev/null || true); do
    losetup -d "$dev" 2>/dev/null || true
  done
}
cleanup() {
  stop_program
  # With the program gone nothing holds them: detached at once.
  detach_all
  rm -rf "$work"
}
trap cleanup EXIT

gunzip -c "$image" >"$disk"
attach() { losetup -r -f --show "$disk" 2>/dev/null; }
first=$(attach) || { echo "skipped: no loop device can be attached here (root and loop support are needed)"; exit 77; }

out=${RESCUE_SCREENSHOTS_DIR:-$work/shots}
mkdir -p "$out"

start_program -u RESCUE_TEST_DISK_IMAGES RESCUE_TEST_LOOP_IMAGES="$disk"
find_main_window

# The rows of page 1, one per disk: the picture of row n (54 x 32 at 5, 10
# in its 60-pixel row, below the page's 60-pixel band, the 30-pixel hint and
# the 30-pixel header) is drawn when the row is there, white otherwise.
rows_listed() {
  local n=0 y
  for y in 146 206 266; do
    [ "$(colour_at 30 "$y")" = FFFFFF ] && break
    n=$((n + 1))
  done
  echo "$n"
}

# Refresh (114 x 28 at 30, 560) lists again: the searching strip covers the
# bottom band (grey 238) while it runs, and the band (232, 235, 238) is back
# once the rows are made.
refresh() {
  xdotool mousemove --window "$window" 87 574 click 1
  xdotool mousemove 0 0
  wait_for_colour 5 580 EEEEEE
  wait_for_colour 5 580 E8EBEE
  sleep 0.3
}

# The loop devices of the image, as losetup lists them.
attached() { losetup -n -O NAME -j "$disk" | sort | tr '\n' ' ' | sed 's/ $//'; }

# Waits up to 5 seconds until the image has exactly these loop devices.
wait_for_attached() {
  local want=$1
  for _ in $(seq 1 25); do
    [ "$(attached)" = "$want" ] && return 0
    sleep 0.2
  done
  fail "the image is attached to '$(attached)', expected '${want}'"
}

expect_rows() {
  local got
  got=$(rows_listed)
  [ "$got" = "$1" ] || { shoot "replug-$2"; fail "$2: page 1 lists ${got} disks, expected $1"; }
  shoot "replug-$2"
}

# Page 0, then "Lost Partition Recovery", the middle mode button (170 x 164
# at (415 - 85, 125) on the page, which starts 60 pixels down).
xdotool mousemove 0 0
wait_for_colour 400 5 FFFFFF
xdotool mousemove --window "$window" 415 267 click 1
xdotool mousemove 0 0
wait_for_colour 400 5 F5F5F5
wait_for_colour 400 595 E8EBEE
sleep 0.3
expect_rows 1 listed

# Detached while the program holds it (the kernel waits for its last user),
# and attached again: another loop device.
losetup -d "$first"
second=$(attach) || fail "the image could not be attached again"
refresh
expect_rows 1 attached-again
# Let go by the listing, the first one is free now.
wait_for_attached "$second"

# Detached again: Refresh lists nothing and frees it.
losetup -d "$second"
refresh
expect_rows 0 detached
wait_for_attached ""

# And attached once more.
third=$(attach) || fail "the image could not be attached a third time"
refresh
expect_rows 1 attached-once-more
wait_for_attached "$third"

# Detached while listed, it waits for the program; Back (114 x 28 at
# 830 - 288, 560) to page 0, where nothing uses it, lets it go.
losetup -d "$third"
xdotool mousemove --window "$window" 599 574 click 1
xdotool mousemove 0 0
wait_for_colour 400 5 FFFFFF
wait_for_attached ""

running || fail "the program ended"
echo "the loop device was listed once after each Refresh ($first, $second, $third) and freed once detached; pictures in $out"
