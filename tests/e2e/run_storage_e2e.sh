#!/usr/bin/env bash
# The page's saved data belongs to the application, not to the executable's name: a value put
# into localStorage is still there when the application starts again under another name, and
# data in WebKit's earlier default folder (named after the executable) is moved over once,
# without overwriting what the application's own folder holds.
set -uo pipefail
app=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
die() { echo "FAIL: $*"; cat "$work"/*.log 2>/dev/null; exit 1; }
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
mkdir -p "$HOME" "$work/bin"
cd "$work"
own=$XDG_DATA_HOME/com.brindlex.app/webkit

# Starts the application under the name $1 and prints what its page found.
run_as() {
  local name=$1
  cp "$app" "$work/bin/$name"
  rm -f seen.txt
  timeout 60 "$work/bin/$name" >"$work/$name.log" 2>&1 || die "$name ended with $?"
  [ -s seen.txt ] || die "the page under $name reported nothing"
  cat seen.txt
}

[ "$(run_as brindlex-first)" = none ] || die "a fresh account already had a stored value"
first=$(run_as brindlex-second)
case "$first" in "kept "*) ;; *) die "renamed, the page found '$first'" ;; esac
[ -d "$XDG_DATA_HOME/brindlex-first" ] && die "WebKit wrote into a folder named after the executable"
[ -d "$own" ] || die "no website data in $own"
[ -d "$XDG_CACHE_HOME/com.brindlex.app/webkit" ] || die "no web cache in the application's cache folder"

# As an earlier version left it: everything in the folder named after the executable.
mv "$own" "$XDG_DATA_HOME/brindlex-third"
echo keep >"$XDG_DATA_HOME/brindlex-third/not-webkit.txt"
[ "$(run_as brindlex-third)" = "$first" ] || die "the earlier folder's data was not moved over"
[ -f "$XDG_DATA_HOME/brindlex-third/not-webkit.txt" ] || die "a file that is not WebKit's was moved"
[ "$(ls "$XDG_DATA_HOME/brindlex-third")" = not-webkit.txt ] ||
  die "the earlier folder still holds $(ls "$XDG_DATA_HOME/brindlex-third")"

# An earlier folder beside data of the application's own: nothing is overwritten.
mkdir -p "$XDG_DATA_HOME/brindlex-fourth/localstorage"
echo stale >"$XDG_DATA_HOME/brindlex-fourth/localstorage/marker"
[ "$(run_as brindlex-fourth)" = "$first" ] || die "the application's own data was overwritten"
[ -f "$XDG_DATA_HOME/brindlex-fourth/localstorage/marker" ] || die "the earlier entry was lost"
[ -f "$own/localstorage/marker" ] && die "the earlier entry was written over the current one"
echo ok
