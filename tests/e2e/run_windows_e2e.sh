#!/usr/bin/env bash
# Drives secondary windows in the real application (built with the windows test front-end):
# the page opens one with window_create, Ctrl+Alt+N opens the next, closing a window ends the
# terminal sessions it created and no other, and quitting ends every session before the
# process exits; a page's getUserMedia is granted by the media policy (with WebKit's mock
# capture devices). Prints the window_create figures and leaves a screenshot of two windows in
# the folder given as the third argument.
set -uo pipefail
app=$1
x11_close_window=$2
shots=${3:-}
work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  # Nothing the test started may outlive it, even when it fails.
  for f in "$work"/pids/*; do [ -s "$f" ] && kill -9 "$(cat "$f")" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
source "$(dirname "$0")/driver.sh"
source "$(dirname "$0")/display.sh"
# A process has ended when it is gone or only a zombie waiting for its parent.
alive() {
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}
pid_of() { cat "$work/pids/$1"; }
ended() { for tag in "$@"; do alive "$(pid_of "$tag")" && return 1; done; return 0; }
running() { for tag in "$@"; do alive "$(pid_of "$tag")" || return 1; done; return 0; }
have_pids() { for tag in "$@"; do [ -s "pids/$tag.shell" ] && [ -s "pids/$tag.child" ] || return 1; done; }
app_running() { alive "$pid"; }
app_ended() { ! alive "$pid"; }
window_named() { window_titled "$1"; }

SHELL=/bin/bash HOME="$work" XDG_DATA_HOME="$work/data" "$app" >"$work/app.log" 2>&1 &
pid=$!

# 1. window_create from the page: a real second window, its page and the sorted labels.
wait_for 60 "the main page's verdict" test -s main-verdict.json
grep -q '^{"ok":true' main-verdict.json || die "the main page reported failures"
jq -r '.figures | "window_create reply: \(.createReplyMs | floor) ms; window_create to the new page'"'"'s load event: \(.createToLoadMs | floor) ms"' main-verdict.json
first_label=$(jq -r .checks.secondaryLabel main-verdict.json)
wait_for 20 "the shells of both windows" have_pids main secondary-1

# Two windows on the screen.
if [ -n "$shots" ]; then
  mkdir -p "$shots"
  screenshot "$shots/two-windows.png" || die "no screenshot"
fi

# 2. Ctrl+Alt+N over a window.
second=$(window_named Second)
[ -n "$second" ] || die "no visible window titled Second"
focus_window "$second"
press ctrl+alt+n
wait_for 30 "the window opened by Ctrl+Alt+N" test -s secondary-2.json
[ ! -e secondary-error.json ] || die "a secondary page failed"
[ "$(jq -r .search secondary-2.json)" = "?window=secondary" ] || die "second page's address"
labels=$(jq -c .labels secondary-2.json)
echo "labels with three windows: $labels"
echo "$labels" | jq -e --arg first "$first_label" \
  'length == 3 and .[0] == $first and (.[1] | test("^brindlex-win-2-[0-9a-f]{8}$"))
   and .[2] == "main" and . == sort' >/dev/null || die "labels after Ctrl+Alt+N: $labels"
wait_for 20 "the shell of the third window" have_pids secondary-2
running main.shell main.child secondary-1.shell secondary-1.child secondary-2.shell \
  secondary-2.child || die "a shell ended too early"

# 3. Closing the first secondary window ends its session and only that one.
close_window "$second" || die "could not ask the window to close"
wait_for 10 "the end of the closed window's shell and its child" \
  ended secondary-1.shell secondary-1.child
app_running || die "the application ended with a window still open"
running main.shell main.child secondary-2.shell secondary-2.child ||
  die "closing one window ended another window's session"
[ -z "$(window_named Second)" ] || die "the closed window is still on the screen"

# 4. Quitting (Ctrl+Q) ends every session before the process exits.
target=$(app_windows "$pid" | head -n 1)
[ -n "$target" ] || die "no visible window left"
focus_window "$target"
press ctrl+q
wait_for 20 "the application's exit after Ctrl+Q" app_ended
wait "$pid"; status=$?
pid=
[ "$status" -eq 0 ] || die "the application exited with status $status"
ended main.shell main.child secondary-2.shell secondary-2.child ||
  die "a shell outlived the application"
echo "ok"
