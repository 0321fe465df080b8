#!/usr/bin/env bash
# Runs the real program under Xvfb with a window manager (openbox) and drives it from outside as
# a user would: type the path of a small tree, Enter, answer the boxes, close without saving; then
# checks the converted bytes. Checks that the window opens centred on the screen and its boxes
# centred over it, that a close asked for while a conversion works is honoured when it ends (with
# "Save settings?"), and that without a charset folder the start-up box opens centred on the
# screen.
# Takes a screenshot of the window where ImageMagick's import is installed; with
# VELTORIN_SCREENSHOT=path it is kept there.
# Usage: e2e.sh path/to/bin/veltorin    (exit 77: a tool is missing, the run is skipped)
set -euo pipefail

program=${1:?usage: e2e.sh path/to/bin/veltorin}
for tool in xvfb-run xdotool openbox xwininfo xprop; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is not installed"
    exit 77
  fi
done

screen_width=1280
screen_height=800

if [[ ${VELTORIN_E2E_DISPLAY_READY:-} != 1 ]]; then
  work=$(mktemp -d -t veltorin-e2e.XXXXXX)
  trap 'rm -rf "$work"' EXIT
  status=0
  VELTORIN_E2E_DISPLAY_READY=1 VELTORIN_E2E_WORK=$work timeout 180 \
    xvfb-run -a -s "-screen 0 ${screen_width}x${screen_height}x24 -dpi 96 -nolisten tcp" \
    bash "$0" "$program" || status=$?
  exit "$status"
fi

work=$VELTORIN_E2E_WORK
export QT_QPA_PLATFORM=xcb
unset QT_QPA_PLATFORMTHEME QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_FONT_DPI

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

source "$(dirname "${BASH_SOURCE[0]}")/../support/wait_until.sh"

# The window manager, which frames every window and places it where the program asks.
openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm=$!
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wait_until 20 "the window manager" wm_running

# Twice the centre of a window's frame, "x y": the client's place and size from the X server,
# the frame around it from the window manager.
frame_centre2() {
  local info left top width height
  info=$(xwininfo -id "$1")
  left=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")
  top=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")
  width=$(sed -n 's/.*Width: *//p' <<<"$info")
  height=$(sed -n 's/.*Height: *//p' <<<"$info")
  local extents l=0 r=0 t=0 b=0
  extents=$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.* = //p' | tr -d ' ')
  [[ -n $extents ]] && IFS=, read -r l r t b <<<"$extents"
  echo "$((2 * (left - l) + width + l + r)) $((2 * (top - t) + height + t + b))"
}
# Fails unless the frame of window $1 is centred, to a pixel, on twice the point "$2 $3" within
# a few seconds: the program places a window once more when it learns its frame, which on a busy
# machine can come late.
expect_centred() {
  local window=$1 x2=$2 y2=$3 what=$4 at dx dy
  local deadline=$((SECONDS + 5))
  while :; do
    read -r -a at <<<"$(frame_centre2 "$window")"
    dx=$((at[0] - x2)) dy=$((at[1] - y2))
    ((dx >= -2 && dx <= 2 && dy >= -2 && dy <= 2)) && return 0
    ((SECONDS < deadline)) ||
      fail "$what: frame centred at ($((at[0] / 2)), $((at[1] / 2))), not ($((x2 / 2)), $((y2 / 2)))"
    sleep 0.1
  done
}
# Whether the window manager has framed the window. The program places a window once more when
# it learns its frame, so each check waits a little after this.
framed() { xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | grep -q ' = '; }

# A program folder of its own beside a small tree to convert.
folder=$work/program
mkdir -p "$folder" "$work/tree/sub"
cp "$program" "$folder/veltorin"
cp -r "$(dirname "$program")/charset" "$folder/charset"
printf 'caf\xe9 cr\xe8me\r\n' >"$work/tree/a.html"
printf '<p>\xe0 bient\xf4t</p>\n' >"$work/tree/sub/b.htm"
printf 'caf\xe9\n' >"$work/tree/c.txt"

# Started from another folder: charset/ and the settings file are found beside the program.
(cd / && exec "$folder/veltorin") &
pid=$!
cleanup() {
  kill "$pid" 2>/dev/null || true
  kill "$wm" 2>/dev/null || true
  touch "$work/release" # lets a lock holder go
}
trap cleanup EXIT

visible_windows() { xdotool search --onlyvisible --name '^Veltorin$' 2>/dev/null || true; }
main_window_shown() {
  main=$(visible_windows | head -n 1)
  [[ -n $main ]]
}
wait_until 20 "the main window" main_window_shown
title=$(xdotool getwindowname "$main")
[[ $title == "Veltorin" ]] || fail "window title is '$title', not 'Veltorin'"
wait_until 20 "the window's frame" framed "$main"
sleep 0.5
expect_centred "$main" "$screen_width" "$screen_height" "the window"
read -r -a main_centre2 <<<"$(frame_centre2 "$main")"

box_shown() {
  box=$(visible_windows | grep -vx "$main" | head -n 1 || true)
  [[ -n $box ]]
}
box_gone() { ! visible_windows | grep -qx "$box"; }
# Waits for the next box, answers it with a key and waits until it has gone. Each box opens
# centred over the window.
answer_box() {
  wait_until 20 "a message box" box_shown
  wait_until 20 "the box's frame" framed "$box"
  sleep 0.3
  expect_centred "$box" "${main_centre2[0]}" "${main_centre2[1]}" "a box over the window"
  xdotool windowfocus "$box"
  sleep 0.3
  xdotool key "$1"
  wait_until 20 "the box to close" box_gone
}

xdotool windowfocus "$main"
sleep 0.5
xdotool key Tab # from the charset list to the path box
xdotool type --delay 15 "$work/tree"
sleep 0.5
screenshot="no screenshot (ImageMagick's import is not installed)"
if command -v import >/dev/null; then
  import -window "$main" "$work/window.png"
  screenshot="screenshot $work/window.png"
  if [[ -n ${VELTORIN_SCREENSHOT:-} ]]; then cp "$work/window.png" "$VELTORIN_SCREENSHOT"; fi
fi

xdotool key Return   # Convert
answer_box Return    # "Convert folder ... ?" Yes
answer_box Return    # "File converted successfully." for a.html
answer_box Return    # and for sub/b.htm
sleep 1
box_shown && fail "an unexpected box is open"

xdotool windowfocus "$main"
sleep 0.3
xdotool key Escape   # Close
answer_box n         # "Save settings?" No
exited() { ! kill -0 "$pid" 2>/dev/null; }
wait_until 20 "the program to end" exited
status=0
wait "$pid" || status=$?
((status == 0)) || fail "the program exited with $status"

# A close asked for while a conversion works (Alt+F4 to the window manager) is honoured once the
# run ends, with its question. Another program's lock on the file holds the work until the close
# has been asked for.
printf 'caf\xe9\n' >"$work/tree/locked.html"
rm -f "$work/release"
flock -x "$work/tree/locked.html" -c "while [ ! -e '$work/release' ]; do sleep 0.1; done" &
holder=$!
(cd / && exec "$folder/veltorin") &
pid=$!
wait_until 20 "the main window" main_window_shown
wait_until 20 "the window's frame" framed "$main"
sleep 0.5
xdotool windowfocus "$main"
sleep 0.3
xdotool key Tab
xdotool type --delay 15 "$work/tree/locked.html"
sleep 0.3
xdotool key Return   # Convert
answer_box Return    # "Convert file ... ?" Yes: the work waits for the lock
sleep 0.5
xdotool windowactivate "$main" 2>/dev/null || true
sleep 0.3
xdotool key alt+F4   # the window manager asks the window to close
sleep 1
touch "$work/release"
wait "$holder"
answer_box Return    # "File converted successfully."
answer_box n         # "Save settings?" No: the close goes on
wait_until 20 "the program to end after the conversion" exited
wait "$pid" || fail "the program exited with $?"

# Without a charset folder the start-up box opens, with no window yet, centred on the screen.
mkdir "$work/bare"
cp "$program" "$work/bare/veltorin"
"$work/bare/veltorin" &
pid=$!
main=none
wait_until 20 "the start-up box" box_shown
wait_until 20 "the box's frame" framed "$box"
sleep 0.3
expect_centred "$box" "$screen_width" "$screen_height" "the start-up box"
xdotool windowfocus "$box"
sleep 0.3
xdotool key Return
wait_until 20 "the program to end" exited
wait "$pid" || true
cleanup
trap - EXIT

expect_bytes() {
  local file=$1 expected=$2
  cmp -s "$file" <(printf '%b' "$expected") || fail "$file holds $(od -c "$file" | head -n 3)"
}
expect_bytes "$work/tree/a.html" 'caf&eacute; cr&egrave;me\r\n'
expect_bytes "$work/tree/a.html.BAK" 'caf\xe9 cr\xe8me\r\n'
expect_bytes "$work/tree/sub/b.htm" '<p>&agrave; bient&ocirc;t</p>\n'
expect_bytes "$work/tree/sub/b.htm.BAK" '<p>\xe0 bient\xf4t</p>\n'
expect_bytes "$work/tree/c.txt" 'caf\xe9\n'
expect_bytes "$work/tree/locked.html" 'caf&eacute;\n'
[[ ! -e $work/tree/c.txt.BAK ]] || fail "c.txt was converted"
[[ ! -e $folder/Veltorin.ini ]] || fail "No at \"Save settings?\" wrote the settings file"
echo "PASS: converted through the window, placed centred; $screenshot"
