#!/usr/bin/env bash
# Takes one tool's picture with docs/screenshots.sh and checks it: the window
# was found by its caption, the picture has the window's client size and is
# not blank. Skips (77) only when no virtual display can start.
#   screenshots_test.sh BUILD_DIR
set -uo pipefail
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
log=$("$(dirname "$0")/screenshots.sh" --out "$out" --build "$build" descprobe 2>&1)
status=$?
echo "$log"
if [ $status -eq 3 ]; then
  echo "SKIPPED: no virtual X display could start here"
  exit 77
fi
[ $status -eq 0 ] || { echo "FAIL: the script ended with $status"; exit 1; }
grep -q 'window "EZ-USB Test1"' <<<"$log" || { echo "FAIL: the window's title is not EZ-USB Test1"; exit 1; }
size=$(identify -format '%wx%h' "$out/descprobe.png") || exit 1
[ "$size" = "214x198" ] || { echo "FAIL: the picture is $size, not the window's 214x198"; exit 1; }
colours=$(identify -format '%k' "$out/descprobe.png")
[ "$colours" -ge 8 ] || { echo "FAIL: the picture is blank ($colours colours)"; exit 1; }
echo "descprobe.png: $size, $colours colours"
