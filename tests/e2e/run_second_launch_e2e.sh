#!/usr/bin/env bash
# A second launch brings the running window back: with its window taken off the screen (as
# iconifying does), starting the application again maps it again, and the second copy ends.
set -uo pipefail
source "$(dirname "$0")/windows.sh"
app=$1
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
die() { echo "FAIL: $*"; cat "$work"/*.log; exit 1; }
export HOME=$work XDG_DATA_HOME=$work/data
cd "$work"
map_state() { xwininfo -id "$1" 2>/dev/null | sed -n 's/^ *Map State: //p'; }

"$app" >"$work/first.log" 2>&1 &
pid=$!
window=$(first_window "$pid" 30) || die "no window within 30 s"
sleep 1
xdotool windowunmap "$window"
for _ in $(seq 1 50); do [ "$(map_state "$window")" = IsUnMapped ] && break; sleep 0.1; done
[ "$(map_state "$window")" = IsUnMapped ] || die "the window could not be taken off the screen"

timeout 30 "$app" >"$work/second.log" 2>&1 || die "the second launch ended with $?"
for _ in $(seq 1 100); do [ "$(map_state "$window")" = IsViewable ] && break; sleep 0.1; done
[ "$(map_state "$window")" = IsViewable ] || die "the second launch left the window $(map_state "$window")"
[ "$(xdotool search --onlyvisible --pid "$pid" | wc -l)" -eq 1 ] || die "the reopen opened another window"
kill -0 "$pid" 2>/dev/null || die "the first copy ended"
echo ok
