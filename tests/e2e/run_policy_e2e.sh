#!/usr/bin/env bash
# Every page served as HTML carries the content security policy, whatever its name: an ".htm"
# page and a page without an extension (sniffed as HTML) run only their nonce'd script, not
# their plain inline one, and frame nothing from another origin.
set -uo pipefail
app=$1
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
HOME=$work XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache \
  XDG_STATE_HOME=$work/state "$app" >"$work/app.log" 2>&1 &
pid=$!
for _ in $(seq 1 600); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && { echo "the application did not end within 60 s"; cat app.log; exit 1; }
status=0
for page in legacy-htm notes; do
  [ -s "policy-$page.json" ] || { echo "FAIL: no verdict from $page"; status=1; continue; }
  cat "policy-$page.json"; echo
  grep -q '"ok":true' "policy-$page.json" || status=1
done
[ "$status" -eq 0 ] || cat app.log
exit "$status"
