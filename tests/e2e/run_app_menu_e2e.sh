#!/usr/bin/env bash
# The application's own menu bar as a Linux user meets it. Alt+F and Alt+E open File and Edit
# (a screenshot of each is kept). Under X11 each is also the menu it names: Alt+W opens Window,
# they open left to right, File is shorter than Edit, and File's first entry opens a window;
# Alt+H opens Help, whose About opens the About dialog (a screenshot is kept), and a program of
# the build tree, whose icon the theme does not have, gives its windows the compiled 32-pixel
# icon. (GTK 3 under sway opens File for every Alt+letter, so there only "a menu opened" is
# checked.) Ctrl+Alt+N opens a window, Ctrl+W closes the focused one and Ctrl+Q quits.
set -uo pipefail
source "$(dirname "$0")/display.sh"
app=$1
shots=$2
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
die() { echo "FAIL: $*"; cat "$work/app.log"; exit 1; }
export HOME=$work XDG_DATA_HOME=$work/data
cd "$work"
mkdir -p "$shots"
wait_for() {
  local seconds=$1 what=$2; shift 2
  for _ in $(seq 1 $((seconds * 10))); do "$@" && return 0; sleep 0.1; done
  die "no $what within $seconds s"
}
windows() { app_windows "$pid"; }
window_count_is() { [ "$(windows | wc -l)" -eq "$1" ]; }

"$app" >"$work/app.log" 2>&1 &
pid=$!
wait_for 60 "window" window_count_is 1
main=$(windows | head -n 1)
# The page is drawn (the stand-in page's "answers" of the bridge), so that what changes on the
# screen next is a menu.
wait_for 60 "page" screen_shows_colour 2E7D32
sleep 1

focus_window "$main"
if [ "$display_kind" = wayland ]; then
  popups_baseline
  # Opens a menu by its mnemonic, keeps a screenshot of it and closes it again.
  open_menu() {
    local keys=$1 name=$2
    press "$keys"
    for _ in $(seq 1 50); do popup_shown && break; sleep 0.1; done
    popup_shown || die "$keys opened no menu"
    sleep 0.5
    screenshot "$shots/$name-menu.png"
    press Escape
    sleep 0.5
    popup_shown && die "Escape left the $name menu open"
  }
  open_menu alt+f file
  open_menu alt+e edit
else
  icon_sizes=$(xprop -id "$main" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | sort -u | tr '\n' ' ')
  [ "$icon_sizes" = "Icon (32 x 32) " ] || die "the window icon of a build-tree program: $icon_sizes"

  # Every mapped child of the root window: the application's windows and any open menu.
  mapped() {
    xwininfo -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p' | while read -r id; do
      xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && echo "$id"
    done | sort
  }
  about_windows() { xdotool search --onlyvisible --name '^About Brindlex$' 2>/dev/null; }
  about_shown() { [ -n "$(about_windows)" ]; }
  about_gone() { [ -z "$(about_windows)" ]; }
  before=$(mapped)
  # Opens a menu by its mnemonic, keeps a screenshot of it and leaves it open. The menu's
  # window is the one window that opened; its geometry goes to menu_x, menu_height.
  open_menu() {
    local keys=$1 name=$2 menu
    press "$keys"
    for _ in $(seq 1 50); do [ "$(mapped)" != "$before" ] && break; sleep 0.1; done
    menu=$(comm -13 <(echo "$before") <(mapped))
    [ "$(wc -w <<<"$menu")" -eq 1 ] || die "$keys opened no menu, or more than one window: $menu"
    sleep 0.5
    screenshot "$shots/$name-menu.png"
    menu_x=$(xwininfo -id "$menu" | awk '/Absolute upper-left X/ {print $NF}')
    menu_height=$(xwininfo -id "$menu" | awk '/Height:/ {print $NF}')
  }
  close_menu() {
    press Escape
    for _ in $(seq 1 50); do [ "$(mapped)" = "$before" ] && break; sleep 0.1; done
    [ "$(mapped)" = "$before" ] || die "Escape left the $1 menu open"
  }
  open_menu alt+f file
  file_x=$menu_x file_height=$menu_height
  close_menu File
  open_menu alt+e edit
  edit_x=$menu_x edit_height=$menu_height
  close_menu Edit
  open_menu alt+w window
  window_x=$menu_x
  close_menu Window
  echo "File menu at x $file_x, $file_height pixels high; Edit menu at x $edit_x, $edit_height high; Window menu at x $window_x"
  # File is left of Edit and Edit left of Window in the bar, and Edit's six entries make it
  # taller than File's three.
  [ "$file_x" -lt "$edit_x" ] || die "Alt+F opened a menu at x $file_x, not left of Edit's $edit_x"
  [ "$edit_x" -lt "$window_x" ] || die "Alt+W opened a menu at x $window_x, not right of Edit's"
  [ "$file_height" -lt "$edit_height" ] || die "Alt+F opened a menu at least as tall as Edit"

  # File's first entry is New Window.
  open_menu alt+f file-again
  press Return
  wait_for 20 "window opened by File's first entry" window_count_is 2
  other=$(windows | grep -vx "$main" | head -n 1)
  sleep 1
  focus_window "$other"
  press ctrl+w
  wait_for 20 "close of the window opened from File" window_count_is 1

  # Help's one entry is About.
  focus_window "$main"
  open_menu alt+h help
  press Return
  wait_for 20 "About dialog from Help" about_shown
  sleep 0.5
  screenshot "$shots/about.png"
  focus_window "$(about_windows | head -n 1)"
  press Escape
  wait_for 20 "close of the About dialog" about_gone
fi

press ctrl+alt+n
wait_for 20 "second window after Ctrl+Alt+N" window_count_is 2
second=$(windows | grep -vx "$main" | head -n 1)
sleep 1
focus_window "$second"
press ctrl+w
wait_for 20 "close of the focused window after Ctrl+W" window_count_is 1
[ "$(windows)" = "$main" ] || die "Ctrl+W closed the main window, not the focused one"

focus_window "$main"
press ctrl+q
for _ in $(seq 1 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && die "Ctrl+Q did not quit"
wait "$pid"
pid=
echo ok
