#!/usr/bin/env bash
# Starts PROGRAM (its output into LOG) under the Wayland display it was given, prints the app id
# of its first window and ends it. Exits 1 when no window appears.
#   wayland_app_id.sh PROGRAM LOG
set -uo pipefail
source "$(dirname "$0")/../e2e/windows.sh"
"$1" >"$2" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null' EXIT
window=$(first_window "$pid" 30) || { echo "no window within 30 s" >&2; exit 1; }
window_app_id "$window"
