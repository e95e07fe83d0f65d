#!/usr/bin/env bash
# Every page served as HTML carries the content security policy, whatever its name: an ".htm"
# page and a page without an extension (sniffed as HTML) run only their nonce'd script, not
# their plain inline one, and a frame of a foreign origin (a loopback server here) is never
# loaded: no request reaches the server.
set -uo pipefail
app=$1
work=$(mktemp -d)
pid=
server=
trap 'kill $pid $server 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
mkdir foreign
python3 -u -m http.server --bind 127.0.0.1 --directory foreign 0 >server.out 2>server.log &
server=$!
port=
for _ in $(seq 1 100); do
  port=$(sed -n 's/.* port \([0-9]*\).*/\1/p' server.out)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "the foreign server did not start"; cat server.out server.log; exit 1; }
# The server records what reaches it: one request of our own to show that it does.
exec 3<>"/dev/tcp/127.0.0.1/$port" && printf 'GET /control HTTP/1.0\r\n\r\n' >&3 && cat <&3 >/dev/null
exec 3<&-
grep -q 'GET /control' server.log || { echo "the foreign server records nothing"; exit 1; }
echo "http://127.0.0.1:$port/framed" >foreign.txt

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
if grep 'GET /framed' server.log; then
  echo "FAIL: a page framed the foreign origin"
  status=1
fi
[ "$status" -eq 0 ] || cat app.log
exit "$status"
