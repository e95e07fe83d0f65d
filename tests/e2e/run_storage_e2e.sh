#!/usr/bin/env bash
# The page's saved data belongs to the application, not to the executable's name: a value put
# into localStorage is still there when the application starts again under another name, and
# data in WebKit's earlier default folder (named after the executable) is moved over once,
# without overwriting what the application's own folder holds. Under the usual umask the
# application's folders are the user's alone (0700), also where an earlier version left them
# open, and another user cannot read what WebKit wrote in them.
set -uo pipefail
app=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
die() { echo "FAIL: $*"; cat "$work"/*.log 2>/dev/null; exit 1; }
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
unset XDG_CONFIG_HOME XDG_STATE_HOME
umask 022
# Everything up to the application's folders is open to others, as a home folder may be.
chmod 755 "$work"
mkdir -p "$HOME" "$work/bin"
cd "$work"
own=$XDG_DATA_HOME/com.brindlex.app/webkit
app_folders=("$XDG_DATA_HOME/com.brindlex.app" "$own" "$XDG_CACHE_HOME/com.brindlex.app"
  "$XDG_CACHE_HOME/com.brindlex.app/webkit" "$HOME/.config/com.brindlex.app"
  "$HOME/.local/state/com.brindlex.app" "$HOME/.local/state/com.brindlex.app/logs")

# The folders are 0700; as root, another user (nobody) cannot read a file WebKit made there,
# while it can read one that is open to all beside them.
check_private() {
  local folder file files
  for folder in "${app_folders[@]}"; do
    [ "$(stat -c %a "$folder" 2>/dev/null)" = 700 ] ||
      die "$folder is $(stat -c %a "$folder" 2>/dev/null || echo missing), want 700 ($1)"
  done
  [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null || return 0
  as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
  echo open >"$work/open.txt"
  as_nobody cat "$work/open.txt" >/dev/null || die "nobody cannot read even an open file"
  files=$(find "$XDG_DATA_HOME/com.brindlex.app" "$XDG_CACHE_HOME/com.brindlex.app" -type f)
  grep -q localstorage <<<"$files" || die "no localStorage file among: $files"
  while read -r file; do
    as_nobody cat "$file" >/dev/null 2>&1 && die "another user can read $file ($1)"
  done <<<"$files"
  return 0
}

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
check_private "a fresh start"
# As an earlier version left them: open to everyone.
chmod 755 "${app_folders[@]}"
first=$(run_as brindlex-second)
case "$first" in "kept "*) ;; *) die "renamed, the page found '$first'" ;; esac
[ -d "$XDG_DATA_HOME/brindlex-first" ] && die "WebKit wrote into a folder named after the executable"
[ -d "$own" ] || die "no website data in $own"
[ -d "$XDG_CACHE_HOME/com.brindlex.app/webkit" ] || die "no web cache in the application's cache folder"
check_private "folders left open by an earlier version"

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
