#!/usr/bin/env bash
# Runs a shell program copied out of the build folder, where it finds no web extension: its
# pages then get every event and reply as scripts. Passes when the program passes and said
# that it found no extension.
set -uo pipefail
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$1" "$dir/"
"$dir/$(basename "$1")" 2>"$dir/err"
code=$?
cat "$dir/err" >&2
grep -q 'no web extension beside the program' "$dir/err" || { echo "FAIL: the extension was found"; exit 1; }
exit $code
