#!/usr/bin/env bash
# The application's own menu bar as a Linux user meets it: Alt+F opens File and Alt+E Edit
# (screenshots of both are kept), Ctrl+Alt+N opens a window, Ctrl+W closes the focused one and
# Ctrl+Q quits.
set -uo pipefail
app=$1
shots=$2
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
die() { echo "FAIL: $*"; cat "$work/app.log"; exit 1; }
export HOME=$work XDG_DATA_HOME=$work/data
cd "$work"
mkdir -p "$shots"
wait_for() {
  local seconds=$1 what=$2; shift 2
  for _ in $(seq 1 $((seconds * 10))); do "$@" && return 0; sleep 0.1; done
  die "no $what within $seconds s"
}
windows() { xdotool search --onlyvisible --pid "$pid" 2>/dev/null; }
window_count_is() { [ "$(windows | wc -l)" -eq "$1" ]; }
# Every mapped child of the root window: the application's windows and any open menu.
mapped() {
  xwininfo -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p' | while read -r id; do
    xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && echo "$id"
  done | sort
}
focus() {
  xdotool mousemove --window "$1" 300 300
  sleep 0.3
}

"$app" >"$work/app.log" 2>&1 &
pid=$!
wait_for 60 "window" window_count_is 1
main=$(windows | head -n 1)
sleep 2  # the page settles

focus "$main"
before=$(mapped)
# Opens a menu by its mnemonic, keeps a screenshot of it and closes it again.
open_menu() {
  local keys=$1 name=$2
  xdotool key "$keys"
  for _ in $(seq 1 50); do [ "$(mapped)" != "$before" ] && break; sleep 0.1; done
  [ "$(mapped)" != "$before" ] || die "$keys opened no menu"
  sleep 0.5
  import -window root "$shots/$name-menu.png"
  xdotool key Escape
  sleep 0.5
  [ "$(mapped)" = "$before" ] || die "Escape left the $name menu open"
}
open_menu alt+f file
open_menu alt+e edit

xdotool key ctrl+alt+n
wait_for 20 "second window after Ctrl+Alt+N" window_count_is 2
second=$(windows | grep -vx "$main" | head -n 1)
sleep 1
focus "$second"
xdotool key ctrl+w
wait_for 20 "close of the focused window after Ctrl+W" window_count_is 1
[ "$(windows)" = "$main" ] || die "Ctrl+W closed the main window, not the focused one"

focus "$main"
xdotool key ctrl+q
for _ in $(seq 1 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && die "Ctrl+Q did not quit"
wait "$pid"
pid=
echo ok
