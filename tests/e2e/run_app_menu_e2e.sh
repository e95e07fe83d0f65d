#!/usr/bin/env bash
# The application's own menu bar as a Linux user meets it: Alt+F opens File and Alt+E Edit
# (screenshots of both are kept), Ctrl+Alt+N opens a window, Ctrl+W closes the focused one and
# Ctrl+Q quits.
set -uo pipefail
source "$(dirname "$0")/display.sh"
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
windows() { app_windows "$pid"; }
window_count_is() { [ "$(windows | wc -l)" -eq "$1" ]; }

"$app" >"$work/app.log" 2>&1 &
pid=$!
wait_for 60 "window" window_count_is 1
main=$(windows | head -n 1)
# The page is drawn (the stand-in page's "answers" of the bridge), so that what changes on the
# screen next is a menu.
wait_for 60 "page" screen_shows_colour 2E7D32
sleep 1

focus_window "$main"
popups_baseline
# Opens a menu by its mnemonic, keeps a screenshot of it and closes it again.
open_menu() {
  local keys=$1 name=$2
  press "$keys"
  for _ in $(seq 1 50); do popup_shown && break; sleep 0.1; done
  popup_shown || die "$keys opened no menu"
  sleep 0.5
  screenshot "$shots/$name-menu.png"
  press Escape
  sleep 0.5
  popup_shown && die "Escape left the $name menu open"
}
open_menu alt+f file
open_menu alt+e edit

press ctrl+alt+n
wait_for 20 "second window after Ctrl+Alt+N" window_count_is 2
second=$(windows | grep -vx "$main" | head -n 1)
sleep 1
focus_window "$second"
press ctrl+w
wait_for 20 "close of the focused window after Ctrl+W" window_count_is 1
[ "$(windows)" = "$main" ] || die "Ctrl+W closed the main window, not the focused one"

focus_window "$main"
press ctrl+q
for _ in $(seq 1 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && die "Ctrl+Q did not quit"
wait "$pid"
pid=
echo ok
