#!/usr/bin/env bash
# The real application (built with the limits test front-end) at the system's task limit: it
# is moved into a pids cgroup with 16 tasks to spare, and its page sends 40 writes to FIFOs
# that nobody reads. The application must answer throughout and afterwards, and never end.
# Needs root and a pids controller (cgroup v2 under /sys/fs/cgroup, or v1's pids hierarchy):
# skipped (exit 77) otherwise.
set -uo pipefail
app=$1
work=$(mktemp -d)
pid=
cgroup=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  [ -n "$cgroup" ] && rmdir "$cgroup" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
source "$(dirname "$0")/driver.sh"

[ "$(id -u)" -eq 0 ] || { echo "SKIP: a pids cgroup needs root"; exit 77; }
if grep -qw pids /sys/fs/cgroup/cgroup.controllers 2>/dev/null; then
  root=/sys/fs/cgroup
  grep -qw pids "$root/cgroup.subtree_control" || echo +pids >"$root/cgroup.subtree_control"
elif [ -e /sys/fs/cgroup/pids/cgroup.procs ]; then
  root=/sys/fs/cgroup/pids
else
  echo "SKIP: no pids controller under /sys/fs/cgroup"; exit 77
fi
mkdir "$root/brindlex-e2e-$$" 2>/dev/null || { echo "SKIP: cannot make a cgroup in $root"; exit 77; }
cgroup=$root/brindlex-e2e-$$
[ -e "$cgroup/pids.max" ] || { echo "SKIP: the pids controller is not active in $cgroup"; exit 77; }

for i in $(seq 0 39); do mkfifo "fifo-$i"; done
SHELL=/bin/bash HOME="$work" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
  XDG_CACHE_HOME="$work/cache" "$app" >"$work/app.log" 2>&1 &
pid=$!
titled() { xdotool search --name "^limits: $1\$" >/dev/null 2>&1; }
wait_for 120 "the page" titled waiting
# Only the UI process moves (with all its threads); its web processes stay where they were.
echo "$pid" >"$cgroup/cgroup.procs" || die "cannot move the application into $cgroup"
echo $(( $(cat "$cgroup/pids.current") + 16 )) >"$cgroup/pids.max"
echo "tasks: $(cat "$cgroup/pids.current") of $(cat "$cgroup/pids.max")"
echo go >go.txt
wait_for 120 "the page's call to read the FIFOs" titled "read the fifos"
kill -0 "$pid" 2>/dev/null || die "the application ended"
# Opened for reading and writing, a FIFO opens at once; every held writer then finishes into
# the pipe. They stay open until the verdict, so that no write finds its reader gone.
fds=()
for i in $(seq 0 39); do exec {fd}<>"fifo-$i"; fds+=("$fd"); done
wait_for 120 "the page's verdict" test -s limits-verdict.json
for fd in "${fds[@]}"; do exec {fd}<&-; done
jq -c . limits-verdict.json
grep -q '^{"ok":true' limits-verdict.json || die "the page reported failures"
for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && die "the application did not end on process|exit"
wait "$pid"
rc=$?
pid=
[ "$rc" -eq 0 ] || die "exit code $rc, want 0"
grep -q "task failed\|Aborted" "$work/app.log" && die "the log shows a failure"
echo "PASS"
