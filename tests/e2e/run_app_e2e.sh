#!/usr/bin/env bash
# Starts the application built with the test front-end in a scratch working folder, waits for
# the page's verdict file and passes when the page saw every reply it expected and the links
# it clicked reached the URL handler as they should. The second argument says how HOME is
# given: "home" (a scratch folder), "no-home" (unset) or "empty-home" (set to nothing); without
# a usable HOME the account's home folder stands in. The process carries the program's name.
set -uo pipefail
app=$1
mode=${2:-home}
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
# Links handed to the system's URL handler land in opened.txt instead of a browser.
mkdir -p "$work/bin"
cat >"$work/bin/xdg-open" <<EOF
#!/bin/sh
printf '%s\n' "\$1" >>"$work/opened.txt"
EOF
chmod +x "$work/bin/xdg-open"
unset XDG_STATE_HOME
account_home=$(getent passwd "$(id -u)" | cut -d: -f6)
case $mode in
  home) home_env=(HOME="$work"); home=$work ;;
  no-home) home_env=(-u HOME); home=$account_home ;;
  empty-home) home_env=(HOME=); home=$account_home ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac
# The data, configuration and cache folders stay in the scratch folder; the log folder and
# the home folder come from the application's own path resolution.
printf '{"home":"%s","data":"%s","log":"%s"}' "$home" "$work/data/com.brindlex.app" \
  "$home/.local/state/com.brindlex.app/logs" >"$work/e2e-expect.json"
env "${home_env[@]}" PATH="$work/bin:$PATH" XDG_DATA_HOME="$work/data" \
  XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" \
  "$app" >"$work/app.log" 2>&1 &
pid=$!
comm=
for _ in $(seq 1 600); do
  # The name while the page runs (the process ends soon after its verdict).
  [ -s vault/notes/a.md ] && c=$(cat "/proc/$pid/comm" 2>/dev/null) && comm=$c
  [ -s e2e-verdict.json ] && break
  kill -0 "$pid" 2>/dev/null || { echo "the application ended early:"; cat "$work/app.log"; exit 1; }
  sleep 0.1
done
[ -s e2e-verdict.json ] || { echo "no verdict within 60 s"; cat "$work/app.log"; exit 1; }
cat e2e-verdict.json; echo
grep -q '^{"ok":true' e2e-verdict.json || exit 1
# ps, pgrep and killall see the program's own name (the kernel keeps 15 bytes of it).
name=$(basename "$app" | cut -c1-15)
[ "$comm" = "$name" ] || { echo "the process is called \"$comm\", want \"$name\""; exit 1; }
# Each taken link reached the handler exactly once; the other scheme never did.
sleep 1
want=$'https://example.com/blank\nhttps://example.com/shift'
got=$(sort opened.txt 2>/dev/null)
[ "$got" = "$want" ] || { echo "opened URLs: $(cat opened.txt 2>/dev/null) (want: $want)"; cat "$work/app.log"; exit 1; }
# The page asked the application to end with code 7.
for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && { echo "the application did not end on process|exit"; exit 1; }
wait "$pid"
rc=$?
[ "$rc" -eq 7 ] || { echo "exit code $rc, want 7"; cat "$work/app.log"; exit 1; }
