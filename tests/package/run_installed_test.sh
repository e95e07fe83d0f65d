#!/usr/bin/env bash
# Builds the Debian package from the build folder, checks it with lintian, unpacks it into a
# scratch root and starts the installed program there, as a user would start it from the
# desktop entry: the window must carry the entry's identity and show the page, with the
# native bridge answering. Runs under Xvfb in a private D-Bus session.
set -uo pipefail
source "$(dirname "$0")/../e2e/windows.sh"
source "$(dirname "$0")/../e2e/process_tree.sh"
build=$1
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
die() { echo "FAIL: $*"; [ -f "$work/app.log" ] && cat "$work/app.log"; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; die "cpack failed"; }
deb=$(ls "$work"/out/*.deb)
[ "$(basename "$deb")" = "brindlex-desktop_$(dpkg-deb -f "$deb" Version)_$(dpkg-deb -f "$deb" Architecture).deb" ] ||
  die "unexpected package file $(basename "$deb")"
# lintian refuses nothing as root but says so. Everything it says is shown, its information
# tags too; its errors fail the package, and so does a missing manual page.
lintian -I --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>/dev/null
echo "lintian: $(grep -c '^E:' "$work/lintian.log") errors, $(grep -c '^W:' "$work/lintian.log") warnings, $(grep -c '^I:' "$work/lintian.log") information tags"
cat "$work/lintian.log"
grep -q '^E:' "$work/lintian.log" && die "lintian reports errors"
# Both ELF files are hardened as a Debian package is: no hardening tag, not even an
# informational one.
grep 'hardening-' "$work/lintian.log" && die "lintian reports missing hardening"
grep -q ' no-manual-page ' "$work/lintian.log" && die "lintian finds no manual page"
dpkg-deb -f "$deb" Depends | grep -q libwebkit2gtk-4.1 || die "no library dependencies"

root=$work/root
dpkg -x "$deb" "$root" || die "dpkg -x failed"
desktop=$root/usr/share/applications/com.brindlex.app.desktop
[ -f "$desktop" ] || die "no desktop entry"
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
wm_class=$(sed -n 's/^StartupWMClass=//p' "$desktop")
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -x "$root/usr/bin/$exec_line" ] || die "Exec=$exec_line is not the installed program"
[ -f "$root/usr/share/icons/hicolor/256x256/apps/$icon.png" ] || die "no icon named $icon"
man -l "$root/usr/share/man/man1/$exec_line.1.gz" 2>/dev/null | grep -q "^NAME" ||
  die "no manual page for $exec_line"

export HOME=$work/home XDG_DATA_HOME=$work/home/data XDG_CACHE_HOME=$work/home/cache
# The unpacked tree's icons are in the icon theme, as an installed package's are.
export XDG_DATA_DIRS=$root/usr/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}
mkdir -p "$HOME"
cd "$HOME"
"$root/usr/bin/$exec_line" >"$work/app.log" 2>&1 &
pid=$!
window=$(first_window "$pid" 30) || die "no window within 30 s"
class=$(xprop -id "$window" WM_CLASS)
echo "$class"
[ "$class" = "WM_CLASS(STRING) = \"$wm_class\", \"$wm_class\"" ] ||
  die "WM_CLASS is not the desktop entry's StartupWMClass $wm_class"
app_id=$(xprop -id "$window" _GTK_APPLICATION_ID)
[ "$app_id" = "_GTK_APPLICATION_ID(UTF8_STRING) = \"$wm_class\"" ] ||
  die "the GApplication id is not $wm_class: $app_id"
# The window's icon is the theme's, in the installed sizes, not the 32 pixels compiled in.
# (GTK sends the sizes until the next would pass 262,144 pixels: not the 512 one.)
icon_sizes=$(xprop -id "$window" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | sort -u)
echo "window icon:" $icon_sizes
[ "$(wc -l <<<"$icon_sizes")" -ge 2 ] || die "the window does not carry the theme's icon $icon"
# The page is up when its icon and the bridge's "answers" (drawn in #2e7d32) are on screen.
for _ in $(seq 1 60); do
  import -window root "$work/shot.png" 2>/dev/null
  colours=$(convert "$work/shot.png" -format %c histogram:info:- 2>/dev/null)
  if grep -qi '#2E7D32' <<<"$colours" && grep -qi '#F2B134' <<<"$colours"; then
    # The page's events come through the package's own web extension.
    holders=$(tree_ring_holders "$pid")
    echo "web process holding the page's ring: $holders"
    grep -q " $root/usr/lib/brindlex-desktop/web-extension/libbrindlex-page-events.so$" <<<"$holders" ||
      die "the page's web process does not use the package's web extension"
    sandboxed "${holders%% *}" || die "the page's web process runs outside WebKit's sandbox"
    shown=yes
    break
  fi
  sleep 0.5
done
[ -n "${shown:-}" ] || die "the installed program did not show its page with the bridge answering"
kill "$pid"; wait "$pid" 2>/dev/null; pid=

# Under Wayland the window's app id is the desktop entry's name too: the same program on a
# headless sway of its own, in a D-Bus session of its own.
app_id=$(dbus-run-session -- "$(dirname "$0")/../../scripts/with-wayland" \
  "$(dirname "$0")/wayland_app_id.sh" "$root/usr/bin/$exec_line" "$work/app-wayland.log")
echo "Wayland app id: $app_id"
[ "$app_id" = "$wm_class" ] || { cat "$work/app-wayland.log"; die "the Wayland app id is not $wm_class"; }
echo ok
