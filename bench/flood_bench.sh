#!/usr/bin/env bash
# Terminal floods through the real application (built with bench/front_flood), under Xvfb:
#   bench/flood_bench.sh BUILD_DIR [SECONDS] [all|one|two|agent]
# (one: the first case and the bare drain only; two: the two windows at full speed only)
# For a page that only counts (one window, then two), then for one whose handler takes 20 MB/s:
# MB/s at the page,
# peak memory of every process of the application, the time from the program's end to the
# page's terminal:exit, and the latency of a small event to another window during the flood.
# Then a bare reader draining the same program from a pty, for the ratio, and an agent run
# streamed by a local server as fast as it can to a page slowed to 20 MB/s.
set -uo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-10}
app=$build/bench/brindlex_bench_flood
drain=$build/bench/pty_drain

source "$(dirname "$0")/../tests/e2e/process_tree.sh"

run() {  # run SLOW_MBPS SECOND_WINDOW(true|false)
  local slow=$1 second=$2 work pid
  work=$(mktemp -d)
  (
    cd "$work"
    echo "{\"slow\": $slow, \"seconds\": $seconds, \"second\": $second}" > config.json
    $second || echo '{}' > second-ready.json
    SHELL=/bin/sh HOME="$work" XDG_DATA_HOME="$work/data" "$app" > app.log 2>&1 &
    pid=$!
    for _ in $(seq 1 600); do [ -e ready.json ] && [ -e second-ready.json ] && break; sleep 0.1; done
    sleep 1
    read -r base_pss base_rss < <(tree_memory "$pid")
    peak_pss=$base_pss peak_rss=$base_rss
    before=$(tree_by_process "$pid")
    echo '{}' > go.json
    while [ ! -e end.txt ]; do
      read -r p r < <(tree_memory "$pid")
      [ "$p" -gt "$peak_pss" ] && { peak_pss=$p; at_peak=$(tree_by_process "$pid"); }
      [ "$r" -gt "$peak_rss" ] && peak_rss=$r
      sleep 0.2
    done
    for _ in $(seq 1 600); do [ -s flood.json ] && break; sleep 0.05; done
    echo '{}' > report-now.json
    for _ in $(seq 1 100); do [ -s latency.json ] && break; sleep 0.05; done
    end_ns=$(cat end.txt)
    exit_ms=$(jq -r .exitAt flood.json)
    label="page handler at full speed"
    [ "$slow" != 0 ] && label="page handler slowed to $slow MB/s"
    $second || label="one window, $label"
    printf '%s, %s s of `cat /dev/zero | tr "\\0" a`:\n' "$label" "$seconds"
    jq -r '"  at the page: \(.mbps * 10 | floor / 10) MB/s (\(.chars / 1e6 | floor) MB)"' flood.json
    echo "  memory of the process tree: PSS $((base_pss / 1024)) MB before, peak +$(((peak_pss - base_pss) / 1024)) MB (RSS sum $((base_rss / 1024)) MB, peak +$(((peak_rss - base_rss) / 1024)) MB)"
    echo "  PSS by process (MB) before: $before"
    echo "  PSS by process (MB) at the peak: ${at_peak:-}"
    echo "  program end to the page's terminal:exit: $(( exit_ms - end_ns / 1000000 )) ms"
    $second && jq -r '"  small event to another window during the flood: p50 \(.p50) ms, p95 \(.p95) ms, max \(.max) ms (n=\(.n))"' latency.json
    grep -i "brindlex:" app.log | head -3
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  )
  rm -rf "$work"
}

# An agent run streamed as fast as a local server can to a page that takes 20 MB/s.
agent() {
  local work pid server url deltas=${AGENT_DELTAS:-100000}
  work=$(mktemp -d)
  (
    cd "$work"
    "$build/bench/agent_flood_server" "$deltas" > server.txt &
    server=$!
    for _ in $(seq 1 100); do [ -s server.txt ] && break; sleep 0.05; done
    url=$(cat server.txt)
    echo "{\"slow\": 20, \"agent\": \"$url\", \"deltas\": $deltas}" > config.json
    HOME="$work" XDG_DATA_HOME="$work/data" "$app" > app.log 2>&1 &
    pid=$!
    for _ in $(seq 1 600); do [ -e ready.json ] && break; sleep 0.1; done
    read -r base_pss _ < <(tree_memory "$pid")
    peak_pss=$base_pss
    samples=()
    while [ ! -s agent.json ]; do
      read -r p _ < <(tree_memory "$pid")
      [ "$p" -gt "$peak_pss" ] && peak_pss=$p
      samples+=($(( (p - base_pss) / 1024 )))
      sleep 0.5
    done
    echo "agent stream from a local server as fast as it sends, to a page that takes 20 MB/s:"
    echo "  PSS by process (MB) at the end: $(tree_by_process "$pid")"
    jq -r '"  at the page: \(.mbps * 10 | floor / 10) MB/s of deltas (\(.deltas) events of 1 KB)"' agent.json
    echo "  memory of the process tree: PSS $((base_pss / 1024)) MB before, peak +$(((peak_pss - base_pss) / 1024)) MB; every 0.5 s (MB): ${samples[*]}"
    kill "$pid" "$server" 2>/dev/null; wait "$pid" "$server" 2>/dev/null
  )
  rm -rf "$work"
}

case "${3:-all}" in
  all)
    run 0 false
    run 0 true
    run 20 true
    "$drain" "$seconds"
    agent ;;
  one)
    run 0 false
    "$drain" "$seconds" ;;
  two) run 0 true ;;
  agent) agent ;;
esac
