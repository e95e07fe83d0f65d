#!/usr/bin/env bash
# Runs the application with the menus front-end under Xvfb and chooses the page's menu
# entries through their accelerators, as a user would, then reads the page's verdict. The
# page then restarts the application, whose new page ends it with code 3.
set -uo pipefail
source "$(dirname "$0")/display.sh"
app=$1
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
die() { echo "FAIL: $*"; cat "$work/app.log"; exit 1; }
wait_for() {
  local seconds=$1 what=$2; shift 2
  for _ in $(seq 1 $((seconds * 10))); do "$@" && return 0; sleep 0.1; done
  die "no $what within $seconds s"
}
press_in_window() {
  local target
  target=$(app_windows "$pid" | head -n 1)
  [ -n "$target" ] || die "no visible window"
  focus_window "$target"
  press "$@"
}

HOME="$work" XDG_DATA_HOME="$work/data" "$app" >"$work/app.log" 2>&1 &
pid=$!
wait_for 60 "application menu bar" test -e stage-app-menu
press_in_window ctrl+alt+m
sleep 0.3
press_in_window ctrl+alt+k
wait_for 20 "window menu bar" test -e stage-window-menu
press_in_window ctrl+alt+j
wait_for 20 "pop-up" test -e stage-popup
sleep 0.3
press Escape
sleep 0.3
echo closed >popup-closed
# The file choosers: a path typed into the location field, then Return.
choose() {
  local title=$1 path=$2 dialog
  dialog_titled() { [ -n "$(window_titled "$title")" ]; }
  wait_for 20 "file chooser titled $title" dialog_titled
  dialog=$(window_titled "$title")
  focus_window "$dialog"
  sleep 0.2
  press ctrl+l
  sleep 0.2
  press ctrl+a
  type_text "$path"
  sleep 0.2
  press Return
  # On a busy machine the chooser's completion of the typed path can take the first Return.
  for _ in $(seq 1 30); do [ -z "$(window_titled "$title")" ] && return; sleep 0.1; done
  press Return
}
echo note >picked.md
wait_for 20 "open chooser" test -e stage-open
choose "Pick a note" "$work/picked.md"
wait_for 20 "save chooser" test -e stage-save
choose "Save a note" "$work/saved.md"
wait_for 20 "verdict" test -s menus-verdict.json
cat menus-verdict.json; echo
grep -q '^{"ok":true' menus-verdict.json || die "the page reported failures"
# The same process (a restart replaces the program in place) runs the page again.
wait_for 30 "page of the restarted application" test -s restarted.txt
( exec >/dev/null 2>&1; sleep 20; kill "$pid" ) &
watchdog=$!
wait "$pid"; status=$?
kill "$watchdog" 2>/dev/null
pid=
[ "$status" -eq 3 ] || die "the restarted application ended with $status, want 3"
echo ok
