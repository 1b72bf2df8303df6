# The steps the program tests share to run the real program on a virtual X
# server and look at its main window through it. Sourced by startup.sh and
# replug.sh, which set `program`, `work` (a temporary folder, for the
# program's log) and `out` (the folder for pictures) and use `pid`, `window`,
# `left`, `top` and `listed` as set here.
#
# Every wait is for a state that stays once it is there (a colour of a page
# shown, a line the program wrote, rows drawn), never for one that may pass
# between two looks at the screen: a look can take a second on a loaded
# machine.

pid=
# How long a wait for such a state may take, in seconds: room for a machine
# ten times slower than this one under load. A wait ends as soon as the
# state is there, so only a failing run waits this long.
patience=120

# Runs the calling script again on a virtual X server of its own and returns
# only once it runs there. Exits 77 (skipped) when the X tools, or the extra
# tools named, are missing.
#
#   xprogram_enter_xvfb "EXTRA_TOOLS" "$0" "$@"
xprogram_enter_xvfb() {
  local extra=$1 tool
  shift
  [ -n "${RESCUE_XPROGRAM_INNER:-}" ] && return 0
  for tool in xvfb-run xauth xdotool import convert $extra; do
    if ! command -v "$tool" >/dev/null; then
      echo "skipped: $tool is missing (scripts/deps.sh program)"
      exit 77
    fi
  done
  # -a: a free display number, so that tests running side by side do not meet.
  exec env RESCUE_XPROGRAM_INNER=1 xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$@"
}

fail() {
  echo "FAIL: $*" >&2
  if [ -s "$work/program.log" ]; then
    echo "--- the program said:" >&2
    cat "$work/program.log" >&2
  fi
  exit 1
}

# Starts the program in the background, `env` options and settings first.
start_program() {
  # Qt picks the X server from DISPLAY; a platform chosen by the caller
  # (offscreen in the other window tests) must not win.
  env -u QT_QPA_PLATFORM "$@" "$program" >"$work/program.log" 2>&1 &
  pid=$!
}

running() { kill -0 "$pid" 2>/dev/null; }

stop_program() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
}

# The main window, by its caption: sets `window`, its place `left` and
# `top`, and WIDTH and HEIGHT.
find_main_window() {
  local until=$((SECONDS + patience))
  window=
  while :; do
    running || fail "the program ended before it showed its window"
    window=$(xdotool search --onlyvisible --name '^Drevik Data Recovery Software' 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    [ "$SECONDS" -lt "$until" ] || fail "no main window within ${patience} seconds"
    sleep 0.2
  done
  eval "$(xdotool getwindowgeometry --shell "$window")"
  left=$X
  top=$Y
}

# The colour at a point of the window, read from the X server's root window.
colour_at() {
  import -window root -crop "1x1+$((left + $1))+$((top + $2))" +repage -depth 8 txt:- 2>/dev/null |
    sed -n '2s/.*#\([0-9A-Fa-f]\{6\}\).*/\1/p' | tr 'a-f' 'A-F'
}

# Waits until the point shows the colour: one that stays once it is there.
wait_for_colour() {
  local x=$1 y=$2 want=$3 got= until=$((SECONDS + patience))
  while :; do
    running || fail "the program ended while waiting for ${want} at ${x},${y}"
    got=$(colour_at "$x" "$y")
    [ "$got" = "$want" ] && return 0
    [ "$SECONDS" -lt "$until" ] || fail "at ${x},${y} the window shows #${got}, expected #${want}"
    sleep 0.2
  done
}

# A picture of the window, as NAME.png in `out`.
shoot() {
  import -window root -crop "830x600+${left}+${top}" +repage "$out/$1.png" || fail "cannot take $1"
}

# How many listings of the disks the program has reported (a test run's
# "listing done: N rows" on stderr, once the rows are made).
listings() { grep -c '^listing done: ' "$work/program.log" || true; }

# Waits until the program reports a listing after the first BEFORE and sets
# `listed` to its rows. PROBE, when given, runs between looks.
wait_for_listing() {
  local before=$1 probe=${2:-} until=$((SECONDS + patience))
  while [ "$(listings)" -le "$before" ]; do
    running || fail "the program ended while it listed the disks"
    [ "$SECONDS" -lt "$until" ] || fail "no listing reported within ${patience} seconds"
    [ -n "$probe" ] && "$probe"
    sleep 0.1
  done
  listed=$(grep '^listing done: ' "$work/program.log" | tail -n 1 | sed 's/^listing done: \([0-9]*\) rows$/\1/')
  case $listed in '' | *[!0-9]*) fail "cannot read the listing's rows from the program's report" ;; esac
}

# The rows of page 1 drawn on the screen, up to three, and the colour of the
# bottom band at 5, 580, where the searching strip (grey 238) lies while the
# disks are listed; from one picture. The picture of row n (54 x 32 at 5, 10
# in its 60-pixel row, below the page's 60-pixel band, the 30-pixel hint and
# the 30-pixel header) is drawn when the row is there, white otherwise.
# Prints "ROWS BAND".
page1_now() {
  local n=0 y pixels
  # 5..30 across, 146..580 down: the rows' pictures at x 30, the band at x 5.
  pixels=$(import -window root -crop "26x435+$((left + 5))+$((top + 146))" +repage -depth 8 txt:- 2>/dev/null) || true
  [ -n "$pixels" ] || { echo "unread unread"; return 0; }
  for y in 0 60 120; do
    [ "$(pixel_in "$pixels" 25 "$y")" = FFFFFF ] && break
    n=$((n + 1))
  done
  echo "$n $(pixel_in "$pixels" 0 434)"
}

# The colour of X, Y in PIXELS, the text of one picture from `import ... txt:-`.
pixel_in() {
  echo "$1" | sed -n "s/^$2,$3:.*#\([0-9A-Fa-f]\{6\}\).*/\1/p" | tr 'a-f' 'A-F'
}

# Waits until page 1 shows the rows the last listing reported (at most the
# three looked at) and the bottom band (232, 235, 238) with the strip gone:
# the listing as drawn once it is over.
wait_for_listed_rows() {
  local want=$listed now= until=$((SECONDS + patience))
  [ "$want" -gt 3 ] && want=3
  while :; do
    running || fail "the program ended while it drew the list"
    now=$(page1_now)
    [ "$now" = "$want E8EBEE" ] && return 0
    [ "$SECONDS" -lt "$until" ] || fail "page 1 shows '${now}' (rows, band), not ${want} rows under the band #E8EBEE"
    sleep 0.2
  done
}
