#!/usr/bin/env bash
# A second launch brings the running window back: with its window taken off the screen (X11:
# unmapped, as iconifying does; Wayland: moved to another workspace), starting the application
# again shows it again, and the second copy ends. Under Wayland the compositor lets a window
# take the focus only with an activation token that it gave for a user's input: the second
# copy is started as a launcher starts it, with such a token in XDG_ACTIVATION_TOKEN, then in
# DESKTOP_STARTUP_ID, and the running window must be shown and focused each time.
set -uo pipefail
source "$(dirname "$0")/windows.sh"
app=$1
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
die() { echo "FAIL: $*"; cat "$work"/*.log; exit 1; }
export HOME=$work XDG_DATA_HOME=$work/data
cd "$work"

"$app" >"$work/first.log" 2>&1 &
pid=$!
window=$(first_window "$pid" 30) || die "no window within 30 s"
sleep 1

# Hides the window, launches again with the environment given, and waits for the window.
launch_again() {
  hide_window "$window"
  for _ in $(seq 1 50); do window_visible "$window" || break; sleep 0.1; done
  window_visible "$window" && die "the window could not be taken off the screen"
  timeout 30 env "$@" "$app" >>"$work/second.log" 2>&1 || die "the second launch ended with $?"
  for _ in $(seq 1 100); do window_visible "$window" && break; sleep 0.1; done
  window_visible "$window" || die "the second launch ($*) left the window hidden"
  [ "$(app_windows "$pid" | wc -l)" -eq 1 ] || die "the reopen opened another window"
}

if [ "$display_kind" = wayland ]; then
  for variable in XDG_ACTIVATION_TOKEN DESKTOP_STARTUP_ID; do
    # The user starts the program from a launcher: a key press there gives the token.
    keyboard_command token
    launch_again -u XDG_ACTIVATION_TOKEN -u DESKTOP_STARTUP_ID "$variable=${keyboard_answer#token }"
    for _ in $(seq 1 50); do window_focused "$window" && break; sleep 0.1; done
    window_focused "$window" || die "the window shown with $variable does not have the focus"
    echo "shown and focused with the token in $variable"
  done
else
  launch_again
fi
kill -0 "$pid" 2>/dev/null || die "the first copy ended"
echo ok
