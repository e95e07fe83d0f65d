# Sourced by the end-to-end scripts: the first visible window of a process, waited for.
# first_window PID SECONDS prints its id, or nothing when none appeared in time.
first_window() {
  local pid=$1 seconds=$2 window
  for _ in $(seq 1 $((seconds * 10))); do
    window=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1)
    [ -n "$window" ] && { echo "$window"; return 0; }
    sleep 0.1
  done
  return 1
}
