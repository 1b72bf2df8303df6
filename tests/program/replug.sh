#!/usr/bin/env bash
# The real program on a virtual X server with a loop device for its disk, as
# a user who plugs a drive out and in meets it: the image is attached
# read-only and the program lists only the loop devices of that image (the
# test-only RESCUE_TEST_LOOP_IMAGES). On page 1 of "Lost Partition Recovery"
# the disk is listed once; it is detached while the program holds it and
# attached again, and after Refresh it is listed once, and the first loop
# device is free; detached again, Refresh lists nothing and frees it; attached
# once more, Refresh lists it once; detached while listed, it is free once
# Back has led to page 0. Each listing is waited for as the program reports
# it, and its rows as drawn. Another holder of a detached loop device (a
# probe of udev, say) keeps it there, so it is waited for before the
# program is asked to let go. Pictures of the lists go to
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
backing=$(realpath "$work")/disk.img

# The loop devices of the image, as sysfs names them, sorted. Not from
# `losetup -j`, which opens every loop device it looks at: another test's
# detached device would stay while it looks.
attached() {
  local dev names=
  for dev in /sys/block/loop*; do
    [ "$(cat "$dev/loop/backing_file" 2>/dev/null)" = "$backing" ] && names="$names /dev/${dev##*/}"
  done
  echo $names | tr ' ' '\n' | sort | tr '\n' ' ' | sed 's/ $//'
}
detach_all() {
  local dev
  for dev in $(attached); do
    losetup -d "$dev" 2>/dev/null || true
  done
}
cleanup() {
  stop_program
  # With the program gone they go as soon as no one else holds them.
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

# The processes other than the program that have the loop device open (a
# probe of udev or a desktop's disk service, say), by pid and name. As long
# as one does, a detached loop device stays, and a listing shows it rightly.
other_holders() {
  local rdev fd holder
  rdev=$(stat -L -c %t:%T "$1" 2>/dev/null) || return 0
  for fd in /proc/[0-9]*/fd/*; do
    [ -b "$fd" ] || continue
    [ "$(stat -L -c %t:%T "$fd" 2>/dev/null)" = "$rdev" ] || continue
    holder=${fd#/proc/}
    holder=${holder%%/*}
    [ "$holder" = "$pid" ] && continue
    echo "$holder($(cat "/proc/$holder/comm" 2>/dev/null))"
  done | sort -u | tr '\n' ' '
}

# Waits until nothing but the program holds the detached loop device, so
# that it goes once the program lets go of it.
wait_for_only_the_program() {
  local dev=$1 others until=$((SECONDS + patience))
  while :; do
    others=$(other_holders "$dev")
    [ -z "$others" ] && return 0
    [ "$SECONDS" -lt "$until" ] || fail "${dev} is still held by ${others}besides the program"
    sleep 0.2
  done
}

# Refresh (114 x 28 at 30, 560) lists again, and the rows are drawn. The
# searching strip covers the bottom band while it runs: seen, or already
# past when first looked for (a look can take longer than the listing).
strip=
look_for_strip() {
  [ -n "$strip" ] && return 0
  if [ "$(colour_at 5 580)" = EEEEEE ]; then strip=seen; fi
  return 0
}
refresh() {
  local before
  before=$(listings)
  strip=
  xdotool mousemove --window "$window" 87 574 click 1
  xdotool mousemove 0 0
  wait_for_listing "$before" look_for_strip
  if [ -n "$strip" ]; then
    echo "Refresh: the searching strip was seen"
  else
    echo "Refresh: the listing was over before a look found the searching strip"
  fi
  wait_for_listed_rows
}

# Waits until the image has exactly these loop devices.
wait_for_attached() {
  local want=$1 until=$((SECONDS + patience))
  while :; do
    [ "$(attached)" = "$want" ] && return 0
    [ "$SECONDS" -lt "$until" ] || fail "the image is attached to '$(attached)', expected '${want}'"
    sleep 0.2
  done
}

# The last listing reported the rows expected; its picture is kept.
expect_rows() {
  shoot "replug-$2"
  [ "$listed" = "$1" ] || fail "$2: page 1 lists ${listed} disks, expected $1"
}

# Page 0, then "Lost Partition Recovery", the middle mode button (170 x 164
# at (415 - 85, 125) on the page, which starts 60 pixels down).
xdotool mousemove 0 0
wait_for_colour 400 5 FFFFFF
before=$(listings)
xdotool mousemove --window "$window" 415 267 click 1
xdotool mousemove 0 0
wait_for_listing "$before"
wait_for_colour 400 5 F5F5F5
wait_for_listed_rows
expect_rows 1 listed

# Detached while the program holds it (the kernel waits for its last user),
# and attached again: another loop device.
losetup -d "$first"
second=$(attach) || fail "the image could not be attached again"
wait_for_only_the_program "$first"
refresh
expect_rows 1 attached-again
# Let go by the listing, the first one is free now.
wait_for_attached "$second"

# Detached again: Refresh lists nothing and frees it.
losetup -d "$second"
wait_for_only_the_program "$second"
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
wait_for_only_the_program "$third"
xdotool mousemove --window "$window" 599 574 click 1
xdotool mousemove 0 0
wait_for_colour 400 5 FFFFFF
wait_for_attached ""

running || fail "the program ended"
echo "the loop device was listed once after each Refresh ($first, $second, $third) and freed once detached; pictures in $out"
