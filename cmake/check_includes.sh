#!/usr/bin/env bash
# Checks that each folder includes only what the "Layout" table (docs/contributing.md) lets
# it include. Tests, benchmarks and testing/ folders are exempt (they may also
# include what they check against). Prints every include out of place and
# exits 1 if there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

# folder (the longest matching prefix wins) and the folders it may include.
rules=(
  "contract/|contract/"
  "platform/|platform/ contract/"
  "devaccess/|devaccess/ platform/ contract/"
  "sim/mcs51/|sim/mcs51/ contract/ platform/files.h"
  "sim/|sim/ platform/ contract/"
  "board/|board/ sim/ platform/ contract/"
  "devices/|devices/ sim/ platform/ contract/"
  "firmware/|firmware/ contract/ sim/mcs51/ihex.h"
  "debug/|debug/ platform/ contract/ sim/mcs51/ihex.h"
  "ui/|ui/ platform/"
  "boardview/|boardview/ platform/ contract/ sim/board/signal.h debug/"
  "tools/|tools/ devaccess/ ui/ platform/ contract/"
  "packaging/|packaging/"
)

allowed_for() {
  local file=$1 best="" allowed=""
  for rule in "${rules[@]}"; do
    local folder=${rule%%|*}
    if [[ $file == "$folder"* && ${#folder} -gt ${#best} ]]; then
      best=$folder
      allowed=${rule#*|}
    fi
  done
  echo "$allowed"
}

bad=0
while IFS= read -r file; do
  case $file in
    *_test.cpp | *_bench.cpp | */testing/*) continue ;;
  esac
  allowed=$(allowed_for "$file")
  [ -z "$allowed" ] && continue
  # A tool's main.cpp binds the devices.
  [[ $file == tools/*/main.cpp ]] && allowed="$allowed devices/"
  while IFS= read -r included; do
    [[ $included == */* ]] || continue  # a neighbour by bare name (the images' headers)
    ok=0
    for prefix in $allowed; do
      [[ $included == "$prefix"* ]] && ok=1
    done
    if [ $ok -eq 0 ]; then
      echo "$file includes $included, which its folder may not"
      bad=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files -co --exclude-standard -- '*.h' '*.c' '*.cpp' '*.inc')
exit $bad
