#!/usr/bin/env bash
# Starts the wizard under a private X server (Xvfb) and saves a PNG of each dialog it can reach
# without a person, driving it with the keyboard (and a few clicks) through xdotool: the drive
# selection page (as started and with a drive chosen), the physical drives dialog, the lost-partition
# search, the lost drives it found, the processing dialog of a scan of one of them with its completion
# message, then the result browser with its hint, a folder marked, the deleted view, the find dialog
# and its match, a hex preview and the saving options.
#
#   tools/screenshots.sh OUTPUT_FOLDER
#
# Uses build/velquor-undelete (built when missing; VQU_BUILD names another build folder) and the
# lost-partition fixture disk, searched through "Open disk image...". Needs Xvfb, xdotool, xwd.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -eq 1 ] || { echo "usage: tools/screenshots.sh OUTPUT_FOLDER" >&2; exit 2; }
out=$1
build=${VQU_BUILD:-build}
program=$build/velquor-undelete
for tool in Xvfb xdotool xwd python3; do
  command -v "$tool" >/dev/null || { echo "screenshots: $tool is missing (tools/install-deps.sh installs it)" >&2; exit 1; }
done
[ -x "$program" ] || cmake --build "$build" --target velquor-undelete
mkdir -p "$out"

work=$(mktemp -d)
xvfb_pid=
program_pid=
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The fixture disk, made large with a sparse tail so that the search runs long enough to be seen.
disk=$work/lost-disk.img
gzip -dc tests/fixtures/lost-mixed.img.gz > "$disk"
truncate -s 16G "$disk"

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -1 "$work/display")

XDG_RUNTIME_DIR=$work "$program" >"$work/program.log" 2>&1 &
program_pid=$!

# The id of the newest window titled exactly $1, once it is on screen.
window() {
  local id
  for _ in $(seq 200); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | tail -1) && [ -n "$id" ] && { echo "$id"; return; }
    sleep 0.1
  done
  echo "screenshots: no window \"$1\" appeared" >&2
  cat "$work/program.log" >&2
  exit 1
}
# Keys to the window titled $1.
keys() {
  local id
  id=$(window "$1")
  shift
  xdotool windowfocus --sync "$id"
  xdotool key --clearmodifiers --delay 80 "$@"
}
# A picture of the window titled $1 as $2.png.
shot() {
  sleep 1.5
  xwd -id "$(window "$1")" -silent | python3 tools/xwd-to-png.py >"$out/$2.png"
  echo "$out/$2.png"
}
# Types a file name into the file dialog that is open and opens it.
open_file() {
  keys "Open disk image" ctrl+a
  xdotool type --delay 5 "$1"
  xdotool key Return
}

shot "Velquor Undelete" 01-drive-selection
keys "Velquor Undelete" alt+d Down Down space
shot "Velquor Undelete" 02-drive-chosen
keys "Velquor Undelete" alt+s
shot "Physical Disk" 03-physical-drives
keys "Physical Disk" alt+i
open_file "$disk"
shot "Lost partitions search" 04-searching
keys "Lost partitions search" Return
window "Velquor Undelete" >/dev/null
shot "Velquor Undelete" 05-lost-drives
keys "Velquor Undelete" alt+d Down Down space
shot "Velquor Undelete" 06-lost-drive-chosen
keys "Velquor Undelete" alt+n
# The completion message waits for OK over the processing dialog: moved aside, both are seen whole.
xdotool windowmove --sync "$(window Information)" 0 0
shot "Velquor Undelete" 07-scan-completed
shot "Information" 08-scan-completed-message
keys "Information" Return

# The result browser, with its hint beside it.
window Information >/dev/null
xdotool windowmove --sync "$(window Information)" 0 0
shot "Velquor Undelete" 09-result-browser
shot "Information" 10-result-browser-hint
keys "Information" Return
browser=$(window "Velquor Undelete")
# Clicks at a place of the window with id $1. The browser's layout at its first size: the tree from
# 10,129 and the list from 234,129, each below a header of about 18 pixels; its buttons have keys.
click_in() {
  xdotool mousemove --window "$1" "$2" "$3" click "${4:-1}"
  sleep 0.5
}
# The first folder under "Root", shown and then marked with Space.
click_in "$browser" 100 160
keys "Velquor Undelete" space
shot "Velquor Undelete" 11-folder-marked
keys "Velquor Undelete" alt+s
shot "Saving Options" 12-saving-options
keys "Saving Options" Escape
keys "Velquor Undelete" alt+d
shot "Velquor Undelete" 13-deleted-view
keys "Velquor Undelete" alt+a
# Find "*.*" with the options shown: the first item is revealed and highlighted, F3 goes on.
keys "Velquor Undelete" ctrl+f
click_in "$(window "Find ")" 317 82
keys "Find " alt+f
xdotool type --delay 20 "*.*"
shot "Find " 14-find-options
keys "Find " Return
shot "Velquor Undelete" 15-find-match
keys "Velquor Undelete" F3
xdotool windowmove --sync "$(window Information)" 0 0
shot "Information" 16-find-next-not-found
keys "Information" Return
# A double click on the first row of the list (a file after the find) opens its preview, a window
# titled with the file's name: the one window that was not there before.
before=$(xdotool search --onlyvisible --name . 2>/dev/null | sort)
xdotool mousemove --window "$browser" 300 162 click --repeat 2 --delay 80 1
sleep 2
preview=$(comm -13 <(echo "$before") <(xdotool search --onlyvisible --name . 2>/dev/null | sort) | tail -1)
if [ -n "$preview" ]; then
  xwd -id "$preview" -silent | python3 tools/xwd-to-png.py >"$out/17-preview.png"
  echo "$out/17-preview.png"
fi
keys "Velquor Undelete" alt+e
for _ in $(seq 100); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
