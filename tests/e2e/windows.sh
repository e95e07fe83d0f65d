# Sourced by the end-to-end scripts: the display's helpers (display.sh), and the first visible
# window of a process, waited for. first_window PID SECONDS prints its id, or nothing when none
# appeared in time.
source "$(dirname "${BASH_SOURCE[0]}")/display.sh"
first_window() {
  local pid=$1 seconds=$2 window
  for _ in $(seq 1 $((seconds * 10))); do
    window=$(app_windows "$pid" | head -n 1)
    [ -n "$window" ] && { echo "$window"; return 0; }
    sleep 0.1
  done
  return 1
}
