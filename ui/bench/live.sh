#!/usr/bin/env bash
# The live tools as whole processes: each is started on a shared board of its
# own under a virtual X display, its first user action done, and its CPU share
# (and its board process's) measured over a fixed window, against a bare Qt
# window doing the same repaints (ui/bench/bare_window.cpp).
#   ui/bench/live.sh [BUILD_DIR]      (default build/bench; needs Xvfb and xdotool)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/bench}" && pwd)
warm=2 window=20

screen=1440x900x24  # room for the board window
. "$root/ui/bench/display.sh"

# CPU time of all of a process's threads in microseconds (the scheduler's own
# count, finer than the 10 ms ticks of /proc/PID/stat).
cpu_us() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ ns += $1 } END { printf "%d", ns / 1000 }'; }
board_pid() { "$build/bin/usblab-board" status 2>/dev/null | sed -n 's/.*pid \([0-9]*\).*/\1/p' | head -1; }
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; sleep 0.3; }

# Measures `pid` (and the board process, if any) over the window; prints "own board" in %.
measure() {
  local pid=$1 board a b c d
  sleep $warm
  board=$(board_pid)
  a=$(cpu_us "$pid"); c=$( [ -n "$board" ] && cpu_us "$board" || echo 0 )
  sleep $window
  b=$(cpu_us "$pid"); d=$( [ -n "$board" ] && cpu_us "$board" || echo 0 )
  awk -v own=$((b - a)) -v brd=$((d - c)) -v w="$window" \
    'BEGIN { printf "%.3f %.3f", own / w / 1e4, brd / w / 1e4 }'
}

run_tool() {  # tool caption action...
  local tool=$1 caption=$2 pid wid
  shift 2
  (cd "$build/firmware" && exec "../bin/$tool") >"$work/$tool.log" 2>&1 &
  pid=$!
  wid=$(timeout 30 xdotool search --sync --name "^$caption\$" | head -1)
  sleep 0.5
  while [ $# -gt 0 ]; do
    case $1 in
      key) xdotool key "$2"; shift 2 ;;
      *) click "$wid" "$1" "$2"; shift 2 ;;
    esac
  done
  measure $pid
  kill $pid 2>/dev/null; wait $pid 2>/dev/null || true
}

run_reference() {
  local pid
  "$build/bin/bare_window" "$@" >/dev/null 2>&1 &
  pid=$!
  timeout 30 xdotool search --sync --name '^bare window$' >/dev/null
  measure $pid
  kill $pid 2>/dev/null; wait $pid 2>/dev/null || true
}

printf '%-18s %7s %8s %8s %10s %11s %12s\n' "live tool" "tool %" "board %" "whole %" "bare Qt %" "tool/bare" "whole/bare"
row() {  # name "tool board" "reference"
  read -r own brd <<<"$2"
  read -r ref _ <<<"$3"
  awk -v n="$1" -v o="$own" -v b="$brd" -v r="$ref" 'BEGIN {
    w = o + b
    printf "%-18s %7.2f %8.2f %8.2f %10.2f %11s %12s\n", n, o, b, w, r,
           (r > 0 ? sprintf("%.2f", o / r) : "-"), (r > 0 ? sprintf("%.2f", w / r) : "-") }'
}
row "pipepanel" "$(run_tool pipepanel Bulktest2 214 52 key End)" "$(run_reference --labels 3 --hz 10)"
# After End its "Output" and "Input" fields stand still: the reference sets its label to the text it has.
row "expanderpanel" "$(run_tool expanderpanel 'PCF8574 USB' 214 52 key End)" "$(run_reference --labels 1 --hz 10 --same 1)"
row "ioboard" "$(run_tool ioboard 'Velmora USB' 208 124 40 124)" "$(run_reference --labels 0 --edits 2 --checks 8 --hz 10)"
scope=$(run_tool scopeplus 'USB Scope' 184 300)
row "scopeplus Auto" "$scope" "$(run_reference --labels 0 --hz 1 --paint 545x273)"
# A sweep runs the 8051 for 200 ms of board time each second.
read -r own brd <<<"$scope"
awk -v o="$own" -v b="$brd" 'BEGIN { printf "scopeplus Auto: %.2f %% of its board time in the whole process (goal 2 %%)\n", (o + b) / 20 * 100 }'

# The board window beside a live tool (pipepanel counting on port C): the
# window repaints its picture at each of its ten looks a second, as the
# reference repaints a paint area of the picture's size; and what the board
# process spends on the looks, against the same minute without the window.
run_boardview() {
  local tool wid pid before after
  (cd "$build/firmware" && exec ../bin/pipepanel) >"$work/pipepanel-load.log" 2>&1 &
  tool=$!
  wid=$(timeout 30 xdotool search --sync --name '^Bulktest2$' | head -1)
  sleep 0.5
  click "$wid" 214 52
  xdotool key End
  read -r _ before <<<"$(measure $tool)"
  "$build/bin/usblab-boardview" >"$work/boardview.log" 2>&1 &
  pid=$!
  timeout 30 xdotool search --sync --name '^usblab board$' >/dev/null
  read -r own after <<<"$(measure $pid)"
  kill $pid $tool 2>/dev/null; wait $pid $tool 2>/dev/null || true
  echo "$own $before $after"
}
read -r own before after <<<"$(run_boardview)"
reference=$(run_reference --labels 1 --hz 10 --paint 860x620)
row "board window" "$own 0" "$reference"
awk -v b="$before" -v a="$after" 'BEGIN { printf "board window: the board process %.3f %% of a core with it, %.3f %% without: %.3f %% for its looks (goal 0.2 %%)\n", a, b, a - b }'

