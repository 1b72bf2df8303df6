# The steps the program tests share to run the real program on a virtual X
# server and look at its main window through it. Sourced by startup.sh and
# replug.sh, which set `program`, `work` (a temporary folder, for the
# program's log) and `out` (the folder for pictures) and use `pid`, `window`,
# `left` and `top` as set here.

pid=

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

# The main window, by its caption, within 20 seconds: sets `window`, its
# place `left` and `top`, and WIDTH and HEIGHT.
find_main_window() {
  window=
  for _ in $(seq 1 100); do
    running || fail "the program ended before it showed its window"
    window=$(xdotool search --onlyvisible --name '^Drevik Data Recovery Software' 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    sleep 0.2
  done
  [ -n "$window" ] || fail "no main window within 20 seconds"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  left=$X
  top=$Y
}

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

# A picture of the window, as NAME.png in `out`.
shoot() {
  import -window root -crop "830x600+${left}+${top}" +repage "$out/$1.png" || fail "cannot take $1"
}
