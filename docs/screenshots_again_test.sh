#!/usr/bin/env bash
# A picture does not depend on what was taken before it: i2cmem's taken alone
# and taken after portwrite's (whose last click leaves the pointer where
# i2cmem's "Programmieren" button comes up) are the same file. Skips (77)
# only when no virtual display can start.
#   screenshots_again_test.sh BUILD_DIR
set -uo pipefail
build=$1
alone=$(mktemp -d) after=$(mktemp -d)
trap 'rm -rf "$alone" "$after"' EXIT
for run in "$alone i2cmem" "$after portwrite i2cmem"; do
  set -- $run
  out=$1
  shift
  log=$("$(dirname "$0")/screenshots.sh" --out "$out" --build "$build" "$@" 2>&1)
  status=$?
  echo "$log"
  [ $status -eq 3 ] && { echo "SKIPPED: no virtual X display could start here"; exit 77; }
  [ $status -eq 0 ] || { echo "FAIL: the script ended with $status"; exit 1; }
done
if cmp "$alone/i2cmem.png" "$after/i2cmem.png"; then
  echo "i2cmem.png is the same file alone and after portwrite"
else
  echo "FAIL: i2cmem.png differs when taken after portwrite"
  exit 1
fi
