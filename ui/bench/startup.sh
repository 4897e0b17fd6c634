#!/usr/bin/env bash
# Start-up as a user meets it, whole processes, medians of interleaved rounds:
# - `./usblab run descprobe` to its first window against the tool started
#   directly (goal: at most 1.2 times it plus 0.15 s), the build up to date;
# - ioctlbench to its first window against a bare Qt window (goal: 1.2);
# - mcs51run on a small image against the SDCC toolchain's s51 loading it.
#   ui/bench/startup.sh [BUILD_DIR]   (default build/bench; needs Xvfb)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/bench}" && pwd)
rounds=7

cleanup_more() { "$root/build/dev/bin/usblab-board" stop >/dev/null 2>&1 || true; }
. "$root/ui/bench/display.sh"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# Interleaved rounds of two commands, each to its window: "A-median B-median" in ms.
pair() {  # "window A" "command A" "window B" "command B"
  local i
  : >"$work/a"; : >"$work/b"
  for i in $(seq $rounds); do
    (cd "$work" && eval "\"$build/bin/first_window\" \"$1\" $2") >>"$work/a" 2>/dev/null
    (cd "$work" && eval "\"$build/bin/first_window\" \"$3\" $4") >>"$work/b" 2>/dev/null
  done
  echo "$(median <"$work/a") $(median <"$work/b")"
}
report() {  # what A B goal-text extra-ms
  awk -v what="$1" -v a="$2" -v b="$3" -v goal="$4" -v extra="$5" 'BEGIN {
    printf "%-44s %8.1f ms  against %8.1f ms, ratio %.2f (goal: %s)\n", what, a, b, a / b, goal
    if (extra != "") printf "%-44s %8.1f ms more\n", "", a - b }'
}

"$root/usblab" run descprobe >/dev/null 2>&1 </dev/null & # builds what changed, then is ended below
sleep 0.1
for _ in $(seq 600); do [ -x "$root/build/dev/bin/descprobe" ] && ! pgrep -f "cmake --build" >/dev/null && break; sleep 0.5; done
pkill -f "build/dev/bin/descprobe" 2>/dev/null || true
read -r a b < <(pair "EZ-USB Test1" "$root/usblab run descprobe" "EZ-USB Test1" "$root/build/dev/bin/descprobe")
report "./usblab run descprobe, to its window" "$a" "$b" "1.2 and 0.15 s more" yes
read -r a b < <(pair "Quillon" "$build/bin/ioctlbench" "bare window" "$build/bin/bare_window --labels 3")
report "ioctlbench, to its window" "$a" "$b" "1.2" ""

image=$build/examples/portc.ihx
[ -f "$image" ] || image=$root/build/dev/examples/portc.ihx
if [ -f "$image" ] && command -v s51 >/dev/null; then
  times() {  # command... : ms per run over 20 runs
    local start end
    start=$(date +%s%N)
    for _ in $(seq 20); do "$@" >/dev/null 2>&1 </dev/null; done
    end=$(date +%s%N)
    awk -v ns=$((end - start)) 'BEGIN { printf "%.2f", ns / 20 / 1e6 }'
  }
  for i in $(seq $rounds); do times "$build/bin/mcs51run" "$image" --max 0; echo; done | median >"$work/m"
  for i in $(seq $rounds); do times sh -c "echo quit | s51 -t 8051 $image"; echo; done | median >"$work/s"
  report "mcs51run of a small image, start to end" "$(cat "$work/m")" "$(cat "$work/s")" "about 1 ms" ""
fi
