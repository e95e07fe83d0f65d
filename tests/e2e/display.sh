# Sourced by the end-to-end scripts: what a user does to windows and how a test sees them, on
# the display the script was given. Under X11 (scripts/with-xvfb) these are xdotool, xwininfo
# and ImageMagick's import; under Wayland (scripts/with-wayland) the sway tree and swaymsg,
# grim, and the virtual keyboard that BRINDLEX_WAYLAND_KEYBOARD names, started here so that
# the seat has its keyboard before the application starts. A window is an X window id under
# X11 and a sway container id under Wayland.
#   press COMBO...          keys, one combination after the other: ctrl+w alt+f Escape
#   type_text TEXT          types TEXT into the focused window
#   app_windows PID         the visible windows of a process, one a line
#   window_titled TITLE     the first visible window with this title
#   focus_window WINDOW     gives it the keyboard (and under X11 the pointer)
#   close_window WINDOW     asks it to close, as a window manager's close button does (X11:
#                           the program that $x11_close_window names)
#   hide_window WINDOW      takes it off the screen (X11: unmapped; sway: another workspace)
#   window_visible WINDOW / window_focused WINDOW
#   window_app_id WINDOW    the Wayland app id (sway only)
#   screenshot FILE         the whole screen; under Wayland FILE's name ends in -wayland
#   screen_shows_colour HEX whether the screen shows that colour (2E7D32)
#   popups_baseline / popup_shown   what is on the screen now / whether a menu opened since

if [ -n "${WAYLAND_DISPLAY:-}" ] && [ -z "${DISPLAY:-}" ]; then
  display_kind=wayland
else
  display_kind=x11
fi

display_fail() {
  if declare -F die >/dev/null; then die "$*"; fi
  echo "FAIL: $*"
  exit 1
}

if [ "$display_kind" = wayland ] && [ -n "${BRINDLEX_WAYLAND_KEYBOARD:-}" ] &&
  [ -z "${display_keyboard_in:-}" ]; then
  # The keyboard reads commands from one FIFO and answers on another; both are unlinked once
  # open, and it ends when this script (and what it started) lets go of them, or with the
  # compositor. It is not this shell's child, so that a script's closing `wait` does not wait
  # for it.
  display_fifos=$(mktemp -d)
  mkfifo "$display_fifos/in" "$display_fifos/out"
  ("$BRINDLEX_WAYLAND_KEYBOARD" <"$display_fifos/in" >"$display_fifos/out" &)
  exec {display_keyboard_in}>"$display_fifos/in" {display_keyboard_out}<"$display_fifos/out"
  rm -rf "$display_fifos"
  read -r -t 10 display_ready <&"$display_keyboard_out"
  [ "${display_ready:-}" = ready ] || display_fail "the virtual keyboard did not start"
fi

# One command to the keyboard (wayland/wayland_keyboard.cpp); its answer is left in
# keyboard_answer. Called in this shell, not in $(...), so that a failure ends the test.
keyboard_command() {
  [ -n "${display_keyboard_in:-}" ] || display_fail "no virtual keyboard (BRINDLEX_WAYLAND_KEYBOARD)"
  echo "$*" >&"$display_keyboard_in"
  read -r -t 30 keyboard_answer <&"$display_keyboard_out" ||
    display_fail "the virtual keyboard did not answer '$*'"
  case $keyboard_answer in error:*) display_fail "virtual keyboard: $keyboard_answer" ;; esac
}

press() {
  if [ "$display_kind" = wayland ]; then
    keyboard_command key "$@"
  else
    xdotool key "$@"
  fi
}

type_text() {
  if [ "$display_kind" = wayland ]; then
    keyboard_command type "$1"
  else
    xdotool type --delay 5 "$1"
  fi
}

# The windows of sway's tree (floating ones too), one JSON object each.
sway_views() {
  swaymsg -t get_tree 2>/dev/null |
    jq -c '.. | objects | select(.type == "con" or .type == "floating_con") | select(.pid != null)'
}

app_windows() {
  if [ "$display_kind" = wayland ]; then
    sway_views | jq -r --argjson pid "$1" 'select(.pid == $pid and .visible) | .id'
  else
    xdotool search --onlyvisible --pid "$1" 2>/dev/null
  fi
}

window_titled() {
  if [ "$display_kind" = wayland ]; then
    sway_views | jq -r --arg name "$1" 'select(.name == $name and .visible) | .id' | head -n 1
  else
    xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1
  fi
}

focus_window() {
  if [ "$display_kind" = wayland ]; then
    swaymsg "[con_id=$1] focus" >/dev/null
  else
    # No window manager: the pointer gives the focus.
    xdotool mousemove --window "$1" 200 200
  fi
  sleep 0.3
}

close_window() {
  if [ "$display_kind" = wayland ]; then
    swaymsg "[con_id=$1] kill" >/dev/null
  else
    "$x11_close_window" "$1"
  fi
}

hide_window() {
  if [ "$display_kind" = wayland ]; then
    # Onto a workspace of its own, and the output shows another.
    swaymsg "[con_id=$1] move container to workspace hidden" >/dev/null
    swaymsg "workspace shown" >/dev/null
  else
    xdotool windowunmap "$1"
  fi
}

sway_view() { sway_views | jq -c --argjson id "$1" 'select(.id == $id)'; }

window_visible() {
  if [ "$display_kind" = wayland ]; then
    [ "$(sway_view "$1" | jq -r .visible)" = true ]
  else
    xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'
  fi
}

window_focused() {
  if [ "$display_kind" = wayland ]; then
    [ "$(sway_view "$1" | jq -r .focused)" = true ]
  else
    [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]
  fi
}

window_app_id() { sway_view "$1" | jq -r .app_id; }

display_capture() {
  if [ "$display_kind" = wayland ]; then grim "$1"; else import -window root "$1"; fi
}
screenshot() {
  local file=$1
  if [ "$display_kind" = wayland ]; then
    case $file in *.*) file="${file%.*}-wayland.${file##*.}" ;; *) file="$file-wayland" ;; esac
  fi
  display_capture "$file"
}

# Whether the screen shows a colour (hex digits, as 2E7D32): a page is drawn once its colours
# are. The screen's raw pixels are searched for the colour's three bytes.
screen_shows_colour() {
  local bytes
  bytes=$(printf "\\x${1:0:2}\\x${1:2:2}\\x${1:4:2}")
  if [ "$display_kind" = wayland ]; then grim -t ppm - 2>/dev/null; else import -window root -depth 8 ppm:- 2>/dev/null; fi |
    LC_ALL=C grep -qaF "$bytes"
}

# Menus: an X11 menu is a window mapped on the root; a Wayland menu is a popup that the tree
# does not show, so there the screen itself is compared, with a baseline taken once the screen
# is still.
display_mapped_windows() {
  xwininfo -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p' | while read -r id; do
    xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && echo "$id"
  done | sort
}
# The number of pixels that differ between two images (compare may print it as 1.2e+06).
display_difference() {
  compare -metric AE "$1" "$2" null: 2>&1 | awk '{ printf "%d\n", $1 }'
}
popups_baseline() {
  if [ "$display_kind" = wayland ]; then
    display_baseline=$(mktemp --suffix=.ppm)
    local next="$display_baseline.next"
    grim -t ppm "$display_baseline"
    for _ in $(seq 1 20); do
      sleep 0.5
      grim -t ppm "$next"
      [ "$(display_difference "$display_baseline" "$next")" -lt 100 ] && break
      mv "$next" "$display_baseline"
    done
    rm -f "$next"
  else
    display_baseline=$(display_mapped_windows)
  fi
}
popup_shown() {
  if [ "$display_kind" = wayland ]; then
    # A caret blinking changes a few pixels; a menu thousands.
    local now="$display_baseline.now" changed
    grim -t ppm "$now"
    changed=$(display_difference "$display_baseline" "$now")
    rm -f "$now"
    [ "$changed" -gt 2000 ]
  else
    [ "$(display_mapped_windows)" != "$display_baseline" ]
  fi
}
