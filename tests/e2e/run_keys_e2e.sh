#!/usr/bin/env bash
# Keys belong to the page first (the real application, built with the keys test front-end).
# Its focused text area prevents the default of Ctrl+W, Ctrl+Q and Ctrl+Alt+N the first time
# each comes: the page sees them, and the window stays, no window opens and the application
# goes on. Once the page lets them pass, each does what the menu says: Ctrl+Alt+N opens a
# window, Ctrl+W closes the focused one (the new window's page has no handler) and Ctrl+Q
# quits.
set -uo pipefail
app=$1
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
source "$(dirname "$0")/driver.sh"

source "$(dirname "$0")/display.sh"
windows() { app_windows "$pid"; }

window_count_is() { [ "$(windows | wc -l)" -eq "$1" ]; }
app_running() { kill -0 "$pid" 2>/dev/null; }
keys_seen() { jq -c '[.[] | .key]' keys.json 2>/dev/null; }
saw() { [ "$(keys_seen)" = "$1" ]; }

HOME="$work" XDG_DATA_HOME="$work/data" "$app" >"$work/app.log" 2>&1 &
pid=$!
wait_for 60 "the page with its text area focused" test -s ready.json
[ "$(jq .focused ready.json)" = true ] || die "the text area has no focus"
wait_for 20 "the main window" window_count_is 1
main=$(windows | head -n 1)
focus_window "$main"

# 1. Kept by the page: it sees each key, and none reaches the menu.
press ctrl+w
press ctrl+q
press ctrl+alt+n
wait_for 20 "the three keys seen by the page" saw '["ctrl+w","ctrl+q","ctrl+alt+n"]'
[ "$(jq -c '[.[] | .kept]' keys.json)" = '[true,true,true]' ] || die "keys not kept: $(cat keys.json)"

# 2. Let pass: Ctrl+Alt+N opens a window. The menu takes keys in the order they were pressed,
# so once that window has its page, a kept key that had reached the menu would have acted:
# a window of its own (a third label), the main window closed, or the application ended.
press ctrl+alt+n
wait_for 30 "the page of the window opened by Ctrl+Alt+N" test -s secondary.json
saw '["ctrl+w","ctrl+q","ctrl+alt+n","ctrl+alt+n"]' || die "the page saw $(keys_seen)"
app_running || die "the application ended: a kept Ctrl+Q quit it"
labels=$(jq -c .labels secondary.json)
echo "windows after Ctrl+Alt+N: $labels"
jq -e '.labels | length == 2 and index("main") != null' secondary.json >/dev/null ||
  die "windows after the kept keys and one Ctrl+Alt+N: $labels"
wait_for 20 "the second window on the screen" window_count_is 2
windows | grep -qx "$main" || die "the main window is gone"
second=$(windows | grep -vx "$main" | head -n 1)

# 3. Ctrl+W, let pass, closes the focused window and only that one (the new window lies over
# the main one, so that the pointer gives it the focus).
focus_window "$second"
press ctrl+w
wait_for 20 "the close of the focused window after Ctrl+W" window_count_is 1
[ "$(windows)" = "$main" ] || die "Ctrl+W closed another window than the focused one"
app_running || die "the application ended with a window still open"

# 4. Ctrl+Q, let pass, quits.
focus_window "$main"
press ctrl+q
wait_for 20 "the end of the application after Ctrl+Q" sh -c "! kill -0 $pid 2>/dev/null"
wait "$pid"; status=$?
pid=
[ "$status" -eq 0 ] || die "the application ended with $status after Ctrl+Q"
echo ok
