#!/usr/bin/env bash
# Takes the README's pictures: starts each tool on the simulated boards under a
# virtual X display, does what a user does first, and writes docs/<tool>.png.
#   docs/screenshots.sh [--out DIR] [--build DIR] [tool...]   (all tools when none is named)
# Needs Xvfb, xdotool and ImageMagick's import, and the tools built (in build/dev
# unless --build names another build folder).
# The tools run on virtual time with a fixed state folder and docs/screenshots.conf,
# so two runs give the same pictures.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=$here
build=$root/build/dev
while [ $# -gt 0 ]; do
  case $1 in
    --out) out=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) break ;;
  esac
done
tools=("$@")
if [ ${#tools[@]} -eq 0 ]; then
  for main in "$root"/tools/*/main.cpp; do tools+=("$(basename "$(dirname "$main")")"); done
  tools+=(board)  # the board window
fi
mkdir -p "$out"

work=$(mktemp -d)
# Xvfb picks a free display number itself and writes it to fd 3: two runs at
# once never share a display. -noreset: an X server resets when its last
# client leaves, refusing connections meanwhile, which a loaded machine made
# the next tool's window see.
Xvfb -displayfd 3 -noreset -screen 0 1440x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 3>"$work/display" &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
display=""
for _ in $(seq 50); do
  [ -s "$work/display" ] && display=":$(head -1 "$work/display")" &&
    DISPLAY=$display xdotool getmouselocation >/dev/null 2>&1 && break
  sleep 0.1
done
if ! DISPLAY=$display xdotool getmouselocation >/dev/null 2>&1; then
  echo "screenshots: no virtual display could start (see $work/xvfb.log)" >&2
  exit 3
fi
export DISPLAY=$display

# Clicks at a point of the window, in its own coordinates.
click() { xdotool mousemove --window "$wid" "$1" "$2" click 1; sleep 0.3; }
# Puts the pointer in the screen's far corner, out of every window: no button
# is drawn hovered, whichever step came before.
pointer_away() {
  local size
  size=$(xdotool getdisplaygeometry)
  xdotool mousemove $((${size% *} - 1)) $((${size#* } - 1))
}

caption_of() {
  case $1 in
    descprobe) echo "EZ-USB Test1" ;;
    portread) echo "EZ-USB Test2" ;;
    portwrite) echo "EZ-USB Test3" ;;
    i2cmem) echo "I2C EEPROM" ;;
    scopeplus | scopebasic) echo "USB Scope" ;;
    bitscope) echo "USB-Logic Scope" ;;
    pipecount) echo "Bulktest1" ;;
    pipepanel) echo "Bulktest2" ;;
    expanderpanel) echo "PCF8574 USB" ;;
    ioboard) echo "Velmora USB" ;;
    ioctlbench) echo "Quillon" ;;
    board) echo "usblab board" ;;
    *) return 1 ;;
  esac
}

# What a user does first in each tool.
act() {
  case $1 in
    descprobe | portread) click 100 44 ;;
    portwrite) click 244 96; click 76 44; click 76 96; click 244 44 ;;
    scopeplus | scopebasic) click 72 300 ;;
    bitscope) click 88 212 ;;
    pipecount) click 68 52; click 68 52; click 68 52; click 204 52 ;;
    pipepanel | expanderpanel) click 214 52; xdotool key End; sleep 1 ;;
    ioboard) click 208 124; click 40 124; sleep 1 ;;
    ioctlbench) click 400 42; click 393 257 ;;
    board) click 189 170; sleep 0.5 ;;  # the expander's switch SW5, flipped down
    *) ;;
  esac
}

status=0
for tool in "${tools[@]}"; do
  caption=$(caption_of "$tool") || { echo "screenshots: no such tool: $tool" >&2; status=2; continue; }
  state="$work/state-$tool"
  mkdir -p "$state"
  pointer_away
  conf=$here/screenshots.conf
  [ -f "$here/screenshots-$tool.conf" ] && conf=$here/screenshots-$tool.conf
  # The board window is a client of a board process: one of its own here.
  program=$tool
  [ "$tool" = board ] && program=usblab-boardview
  mkdir -p -m 700 "$work/run-$tool"
  (cd "$build/firmware" && XDG_STATE_HOME=$state USBLAB_BOARD_CONFIG=$conf USBLAB_BOARD=private \
     XDG_RUNTIME_DIR=$work/run-$tool USBLAB_VIRTUAL_TIME=1 LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb \
     exec "../bin/$program") \
    >"$work/$tool.log" 2>&1 &
  pid=$!
  wid=$(timeout 20 xdotool search --sync --name "^$caption\$" | head -1) || true
  if [ -z "$wid" ]; then
    echo "screenshots: $tool showed no window \"$caption\" (see its log below)" >&2
    cat "$work/$tool.log" >&2
    kill $pid 2>/dev/null || true
    status=1
    continue
  fi
  sleep 0.5
  act "$tool"
  pointer_away
  sleep 0.5
  import -window "$wid" "$out/$tool.png"
  echo "screenshots: $tool, window \"$(xdotool getwindowname "$wid")\": $out/$tool.png"
  kill $pid 2>/dev/null || true
  wait $pid 2>/dev/null || true
  XDG_RUNTIME_DIR=$work/run-$tool "$build/bin/usblab-board" stop >/dev/null 2>&1 || true
done
exit $status
