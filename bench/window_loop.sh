#!/usr/bin/env bash
# Windows opened and closed through the real application (built with bench/front_window_loop),
# under a display of its own:
#   bench/window_loop.sh BUILD_DIR [WINDOWS] [WARM_UP] [heaptrack]
# The main page opens a secondary window with window_create, waits for its page to load,
# closes it with plugin:window|close, WINDOWS times (250 by default). After the warm-up
# (WARM_UP windows, 20 by default) and every 50 windows it pauses with only the main window
# open; the script then waits SETTLE seconds (2 by default) and prints VmRSS and RssAnon of the
# UI process (from /proc/PID/status) and its web processes, and the growth per window from
# the warm-up on. Then the same for window_loop_floor, the loop with GTK and WebKitGTK alone.
# With heaptrack, both loops run twice more under heaptrack (WINDOWS / 5 windows, then
# WINDOWS), each ending its program after the last window: the bytes still held at the end per
# window more are printed for each, and the stacks that hold them are left in a file.
set -uo pipefail
build=$(cd "$1" && pwd)
windows=${2:-250}
warm_up=${3:-20}
mode=${4:-}
settle=${SETTLE:-2}
app=$build/bench/brindlex_bench_window_loop

source "$(dirname "$0")/../tests/e2e/process_tree.sh"

status_kb() { awk -v key="$2:" '$1 == key {print $2}' "/proc/$1/status"; }

web_processes() {
  local p count=0 anon=0
  for p in $(tree "$1"); do
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" = WebKitWebProces ] || continue
    count=$((count + 1))
    anon=$((anon + $(status_kb "$p" RssAnon)))
  done
  echo "$count $anon"
}

checkpoints() {
  local list=("$warm_up") n
  for ((n = 50; n < windows; n += 50)); do [ "$n" -gt "$warm_up" ] && list+=("$n"); done
  list+=("$windows")
  local IFS=,
  echo "${list[*]}"
}

# run WINDOWS PAUSE(true|false) [COMMAND-PREFIX...]: the loop; with PAUSE the memory is read
# at each checkpoint, without it the program is ended after the last window.
run() {
  local count=$1 pause=$2 work pid target
  shift 2
  work=$(mktemp -d)
  (
    cd "$work"
    local marks
    if $pause; then marks="[$(checkpoints)]"; else marks="[]"; fi
    echo "{\"windows\": $count, \"checkpoints\": $marks, \"quit\": $($pause && echo false || echo true)}" > config.json
    HOME="$work" XDG_DATA_HOME="$work/data" "$@" "$app" > app.log 2>&1 &
    pid=$!
    if ! $pause; then
      wait "$pid"
      grep -i "brindlex:" app.log | head -3
      [ -e error.json ] && cat error.json
      exit 0
    fi
    target=$pid
    local first_n= first_anon= first_rss= n rss anon web
    while :; do
      for _ in $(seq 1 6000); do [ -s checkpoint.json ] || [ -e error.json ] && break; sleep 0.05; done
      [ -e error.json ] && { echo "the page failed: $(cat error.json)"; break; }
      [ -s checkpoint.json ] || { echo "no checkpoint within 5 minutes"; break; }
      n=$(jq -r .n checkpoint.json)
      ms=$(jq -r '.ms | floor' checkpoint.json)
      rm -f checkpoint.json
      sleep "$settle"
      rss=$(status_kb "$target" VmRSS)
      anon=$(status_kb "$target" RssAnon)
      read -r web_count web_anon < <(web_processes "$target")
      printf '  after %4d windows (%6d ms): UI process VmRSS %6d kB, RssAnon %6d kB; %d web processes, RssAnon %d kB\n' \
        "$n" "$ms" "$rss" "$anon" "$web_count" "$web_anon"
      if [ -z "$first_n" ]; then
        first_n=$n first_anon=$anon first_rss=$rss
      elif [ "$n" -gt "$first_n" ]; then
        awk -v a="$first_n" -v b="$n" -v anon=$((anon - first_anon)) -v rss=$((rss - first_rss)) \
          'BEGIN {printf "  growth per window from window %d to %d: RssAnon %.1f kB, VmRSS %.1f kB\n", a, b, anon / (b - a), rss / (b - a)}'
      fi
      echo '{}' > "resume-$n.json"
      [ "$n" -ge "$count" ] && break
    done
    grep -i "brindlex:" app.log | head -3
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  )
  rm -rf "$work"
}

# heaptrack's size ("1.14M", "570.76K", "880B") in bytes.
bytes_of() {
  awk -v size="$1" 'BEGIN {
    unit = substr(size, length(size)); value = size + 0
    if (unit == "K") value *= 1024; else if (unit == "M") value *= 1048576; else if (unit == "G") value *= 1073741824
    printf "%d", value }'
}

# held NAME SMALL LARGE: what heaptrack found held at the end per window more.
held() {
  local name=$1 small=$2 large=$3 total
  heaptrack_print -f "$out/$name-$large.zst" -d "$out/$name-$small.zst" --print-leaks \
    --print-peaks 0 --print-allocators 0 --print-temporary 0 -n 40 -s 20 > "$out/$name-held.txt" 2>&1
  total=$(awk '/^total memory leaked:/ {print $4}' "$out/$name-held.txt")
  echo "  $name: $total more held at the end by $large windows than by $small, $(( $(bytes_of "$total") / (large - small) )) B per window; stacks in $out/$name-held.txt"
}

echo "$windows windows opened and closed (window_create, plugin:window|close), warm-up $warm_up, $settle s settle:"
run "$windows" true
echo "The floor: the same loop with GTK and WebKitGTK alone:"
"$build/bench/window_loop_floor" "$windows" "$warm_up" "$settle" | tail -n +2

if [ "$mode" = heaptrack ]; then
  out=$(mktemp -d)
  small=$((windows / 5))
  # GLib's slice allocator would hide what it hands out from heaptrack.
  export G_SLICE=always-malloc
  for count in "$small" "$windows"; do
    run "$count" false heaptrack -o "$out/application-$count" > "$out/application-$count.log" 2>&1
    heaptrack -o "$out/floor-$count" "$build/bench/window_loop_floor" "$count" "$count" 0 \
      > "$out/floor-$count.log" 2>&1
  done
  echo "Held at the program's end (heaptrack, G_SLICE=always-malloc), $windows windows less $small:"
  held application "$small" "$windows"
  held floor "$small" "$windows"
fi
