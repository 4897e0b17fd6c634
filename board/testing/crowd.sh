#!/bin/bash
# Twelve tools at once on the one shared board for a minute, as a crowd of
# users would drive them: scopeplus sweeping on "Auto", the other tools'
# buttons clicked in turn every 0.3 s, and i2cmem programming 2,000 bytes at
# 0x6000 and, half a minute later, at 0x7000. Prints which tools ended (none
# should) and whether every byte i2cmem was given is in the EEPROM (or its
# window said the job failed: see the picture). Needs Xvfb and xdotool.
#   board/testing/crowd.sh [BUILD]     (default build/dev; pictures: build/crowd*.png)
set -u
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build/dev}")
kit=$PWD
screen=1920x1200x24
. ui/bench/display.sh
cleanup_more() { for t in "${tools[@]}"; do pkill -KILL -x "$t"; done; }
user=$work/user
mkdir -p "$user" && cd "$user"
head -c 2000 /dev/urandom > p1.bin
head -c 2000 /dev/urandom > p2.bin
tools=(i2cmem expanderpanel ioboard portread descprobe portwrite scopeplus scopebasic ioctlbench bitscope pipecount pipepanel)
places=(0,0 360,0 690,0 960,0 1200,0 1440,0 0,430 600,430 1190,430 0,800 620,800 920,800)
declare -A W
for i in "${!tools[@]}"; do
  t=${tools[$i]}
  "$build/bin/$t" > "$work/$t.log" 2>&1 &
  W[$t]=$(xdotool search --sync --onlyvisible --pid $! | tail -1)
  xdotool windowmove "${W[$t]}" "${places[$i]%,*}" "${places[$i]#*,}"
done
sleep 1
click() { xdotool mousemove --window "${W[$1]}" "$2" "$3" click 1; }
program() {  # START, the file's row in the dialog
  xdotool mousemove --window "${W[i2cmem]}" 128 42 click --repeat 3 1 key ctrl+a type "$1"
  click i2cmem 248 48
  sleep 3  # the file dialog opens
  xdotool mousemove 135 "$2" click --repeat 2 --delay 80 1
}
click scopeplus 184 300  # Auto
program '$6000' 71
start=$(date +%s) n=0
while [ $(($(date +%s) - start)) -lt 60 ]; do
  case $((n % 6)) in
    0) click scopebasic 72 300 ;;
    1) click bitscope 88 212 ;;
    2) click pipecount 68 52; click pipecount 204 52 ;;
    3) click portread 100 44 ;;
    4) click descprobe 100 44 ;;
    5) click portwrite 244 44 ;;
  esac
  n=$((n + 1))
  [ $n -eq 30 ] && import -window root "$kit/build/crowd-first.png"  # the first job's word
  [ $n -eq 100 ] && program '$7000' 89
  sleep 0.3
done
import -window root "$kit/build/crowd.png"
for t in "${tools[@]}"; do pgrep -x "$t" >/dev/null || echo "ended: $t"; done
for t in "${tools[@]}"; do pkill -TERM -x "$t"; done  # mid-job, some of them
sleep 2
for t in "${tools[@]}"; do pgrep -x "$t" >/dev/null && echo "still running 2 s after SIGTERM: $t"; done
"$build/bin/usblab-board" stop >/dev/null
eeprom=$XDG_STATE_HOME/usblab/eeprom-24c256-a0.bin

for job in "p1.bin 0x6000" "p2.bin 0x7000"; do
  set -- $job
  wrong=$(cmp -l -i 0:$(($2)) -n 2000 "$1" "$eeprom" | wc -l)
  echo "$2: $((2000 - wrong)) of 2,000 bytes there"
done
