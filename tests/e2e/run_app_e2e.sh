#!/usr/bin/env bash
# Starts the application built with the test front-end in a scratch working folder, waits for
# the page's verdict file and passes when the page saw every reply it expected.
set -uo pipefail
app=$1
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
HOME="$work" XDG_DATA_HOME="$work/data" "$app" >"$work/app.log" 2>&1 &
pid=$!
for _ in $(seq 1 600); do
  [ -s e2e-verdict.json ] && break
  kill -0 "$pid" 2>/dev/null || { echo "the application ended early:"; cat "$work/app.log"; exit 1; }
  sleep 0.1
done
[ -s e2e-verdict.json ] || { echo "no verdict within 60 s"; cat "$work/app.log"; exit 1; }
cat e2e-verdict.json; echo
grep -q '^{"ok":true' e2e-verdict.json
