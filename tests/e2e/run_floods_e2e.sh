#!/usr/bin/env bash
# Output floods in the real application (built with the floods test front-end): a large output
# arrives whole and in order, a flood of a session keeps the memory of every process of the
# application bounded while a second window's events keep arriving, Ctrl+C stops it, and a
# killed web process is recovered (the page loads again and answers).
set -uo pipefail
app=$1
work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
source "$(dirname "$0")/driver.sh"
source "$(dirname "$0")/process_tree.sh"
tree_pss() { local pss _; read -r pss _ < <(tree_memory "$pid"); echo "$pss"; }
by_process() { tree_by_process "$pid"; }
ticks() { jq -r .ticks second-ticks.json 2>/dev/null || echo 0; }
ticking() { [ "$(ticks)" -gt 0 ]; }

SHELL=/bin/bash HOME="$work" XDG_DATA_HOME="$work/data" "$app" >"$work/app.log" 2>&1 &
pid=$!

# 1. The flood (the large output is checked by the page after it).
wait_for 120 "the flood session" test -e flood-ready.json
wait_for 60 "ticks of the second window" ticking
# The pages are still warming up (their engines' first collections, caches, the network
# process): the baseline is taken once the tree's memory has settled, so that the bound below
# is what the flood adds.
base=$(tree_pss)
for _ in $(seq 1 40); do
  sleep 0.5
  before=$base
  base=$(tree_pss)
  [ $(( base > before ? base - before : before - base )) -lt 4096 ] && break
done
base_by=$(by_process)
base_ui=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup")
peak_ui=$base_ui
touch go-flood
wait_for 20 "the flood's start" test -e flooding.json
peak=$base
ticks_before=$(ticks)
for _ in $(seq 1 30); do
  sleep 0.2
  now=$(tree_pss)
  [ "$now" -gt "$peak" ] && { peak=$now; peak_by=$(by_process); }
  ui=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup")
  [ "$ui" -gt "$peak_ui" ] && peak_ui=$ui
done
ticks_during=$(( $(ticks) - ticks_before ))
echo "second window: $(cat second-ticks.json)"
touch stop-flood
wait_for 60 "the main page's verdict" test -s main-verdict.json
jq -c . main-verdict.json
grep -q '^{"ok":true' main-verdict.json || die "the main page reported failures"
grown=$(( (peak - base) / 1024 ))
grown_ui=$(( (peak_ui - base_ui) / 1024 ))
echo "memory of the process tree: $((base / 1024)) MB before the flood, $grown MB more at its peak" \
  "(the application's own process: $grown_ui MB more); second window: $ticks_during ticks during 6 s of flood"
echo "MB by process before: $base_by; at the peak: ${peak_by:-}"
# What the application holds for pages that are behind lives in its own process: a flood
# must not grow it. The web processes grow to a plateau (script garbage collected at the
# engine's own pace, and on a busy machine their warm-up as well, about +100 MB each), so the
# whole tree's bound is one that only memory growing with the flood breaks: unheld output
# reached gigabytes within these seconds. The benchmark measures the tree's real figure.
[ "$grown_ui" -lt 100 ] || die "the flood grew the application's process by $grown_ui MB"
[ "$grown" -lt 600 ] || die "the flood grew the application's processes by $grown MB"
[ "$ticks_during" -gt 5 ] || die "the second window got $ticks_during ticks during the flood"

# The pages got the flood from the rings the web extension holds, not as scripts.
holders=$(tree_ring_holders "$pid")
echo "web processes holding a ring: ${holders//$'\n'/; }"
[ "$(grep -c libbrindlex-page-events <<<"$holders")" -ge 2 ] ||
  die "the two windows' web processes do not hold their rings through the extension"
grep -q "go as scripts" app.log && die "a page's events went as scripts"

# 2. Its web process killed, the main window's page loads again and answers. Killing every
# web process of the application covers the main window's, whichever it is.
webs=$(for p in $(tree "$pid"); do
  [ "$(cat /proc/$p/comm 2>/dev/null)" = WebKitWebProces ] && echo "$p"; done)
[ -n "$webs" ] || die "no web process found"
kill -KILL $webs
wait_for 60 "the page again after its web process was killed" test -s recovered.json
jq -e '.labels | length == 2' recovered.json >/dev/null || die "the page's call after the reload"
grep -q "web process of \`main\` .*reloading" app.log || die "no line about the lost web process"
kill -0 "$pid" || die "the application ended"
# The reloaded pages are given their rings again by the new web processes' extension.
for _ in $(seq 1 50); do
  [ "$(tree_ring_holders "$pid" | grep -c libbrindlex-page-events)" -ge 2 ] && break
  sleep 0.2
done
[ "$(tree_ring_holders "$pid" | grep -c libbrindlex-page-events)" -ge 2 ] ||
  die "the new web processes do not hold the pages' rings"
echo "ok"
