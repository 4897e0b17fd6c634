#!/usr/bin/env bash
# The Debian packages end to end, as a user gets them: lintian finds no error
# or warning; apt-get installs them; every tool starts from the menu's command line
# (its .desktop entry's Exec) under a virtual display, and pipecount's first
# action finds its image in the installed image folder; removal leaves none of
# the package's files behind.
#   packaging/package_test.sh build/package/*.deb
# It installs into the system, so it runs as root or with sudo that asks no
# password, and it leaves alone a machine where usblab is installed already
# (exit 77: skipped).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
# shellcheck source=apt.sh
source packaging/apt.sh
APT_SUDO_FLAGS=-n
debs=()
for f in "$@"; do debs+=("$(readlink -f "$f")"); done
if [ "$(id -u)" -ne 0 ] && ! sudo -n true 2>/dev/null; then
  echo "package test: skipped, it needs root or sudo to install the package"
  exit 77
fi
packages=()
for deb in "${debs[@]}"; do packages+=("$(dpkg-deb -f "$deb" Package)"); done
for p in "${packages[@]}"; do
  if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" = "install ok installed" ]; then
    echo "package test: skipped, $p is installed on this machine already"
    exit 77
  fi
done

echo "== lintian"
findings=$(lintian --tag-display-limit 0 "${debs[@]}" 2>&1 | grep -E '^(E|W): ' || true)
if [ -n "$findings" ]; then
  echo "$findings"
  exit 1
fi

echo "== install"
apt_get install -y "${debs[@]}" >/dev/null
files=$(for deb in "${debs[@]}"; do dpkg-deb -c "$deb"; done | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./|/|')
scratch=$(mktemp -d)
xvfb=""
installed=1
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  XDG_RUNTIME_DIR=$scratch/run usblab board stop >/dev/null 2>&1 || true
  rm -rf "$scratch"
  # A failed run takes the packages away again too.
  if [ "$installed" -eq 1 ]; then
    apt_get purge -y "${packages[@]}" >/dev/null 2>&1 || true
  fi
}
trap cleanup EXIT
mkdir -p "$scratch/run" "$scratch/state" "$scratch/config" "$scratch/work"
chmod 700 "$scratch/run"
export XDG_RUNTIME_DIR=$scratch/run XDG_STATE_HOME=$scratch/state XDG_CONFIG_HOME=$scratch/config
cd "$scratch/work"  # no images here: the installed ones must be found
[ "$(command -v usblab)" = /usr/bin/usblab ]
[ -f /usr/share/man/man1/usblab.1.gz ] && gzip -t /usr/share/man/man1/usblab.1.gz

echo "== the example host program on the installed library"
g++ -std=c++20 "$repo/docs/examples/host/read_portc.cpp" $(pkg-config --cflags --libs usblab) -o read_portc
got=$(./read_portc "$repo/build/dev/examples/portc.ihx")
[ "$got" = "port C = 0x5A (usblab $(pkg-config --modversion usblab))" ] || { echo "read_portc: $got"; exit 1; }
echo "$got"

echo "== every tool from its menu entry"
Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 3>"$scratch/display" &
xvfb=$!
unset QT_QPA_PLATFORM  # the suite runs offscreen; a user's menu starts real windows
for _ in $(seq 50); do
  [ -s "$scratch/display" ] && export DISPLAY=":$(head -1 "$scratch/display")" &&
    xdotool getdisplaygeometry >/dev/null 2>&1 && break
  sleep 0.1
done
failed=0
for entry in /usr/share/applications/usblab-*.desktop; do
  tool=$(basename "$entry" .desktop)
  tool=${tool#usblab-}
  exec_line=$(sed -n 's/^Exec=//p' "$entry")
  caption=$(sed -n 's/^Name=//p' "$entry" | sed 's/ ([^()]*)$//')
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ -f "/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || { echo "$tool: no icon $icon"; failed=1; }
  env USBLAB_TRACE="$scratch/$tool.jsonl" $exec_line >"$scratch/$tool.log" 2>&1 &
  pid=$!
  wid=$(timeout 30 xdotool search --sync --name "^$caption\$" 2>/dev/null | head -1 || true)
  if [ -z "$wid" ]; then
    echo "$tool: no window \"$caption\" ($exec_line)"
    cat "$scratch/$tool.log"
    failed=1
  elif [ "$tool" = pipecount ]; then
    # Three blocks out and one in: Bulk1.obj, from the installed folder, counts them.
    for x in 68 68 68 204; do xdotool mousemove --window "$wid" "$x" 52 click 1; sleep 0.5; done
    image=$(od -An -tx1 -v -N16 /usr/share/usblab/firmware/Bulk1.obj | tr -d " \n")
    grep -q "\"payload\":\"$image" "$scratch/$tool.jsonl" ||
      { echo "pipecount: Bulk1.obj was not downloaded from the installed folder"; failed=1; }
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pkill -f "/usr/lib/usblab/$tool" 2>/dev/null || true
  echo "$tool: ${wid:+window }${wid:-none}"
done
usblab board stop >/dev/null
[ "$failed" -eq 0 ]

echo "== remove"
cd /
apt_get purge -y "${packages[@]}" >/dev/null
installed=0
left=0
for f in $files; do
  if [ -e "$f" ]; then echo "left behind: $f"; left=1; fi
done
for d in /usr/lib/usblab /usr/share/usblab /usr/include/usblab /usr/share/doc/usblab \
         /usr/share/doc/libusblab0 /usr/share/doc/libusblab-dev; do
  if [ -e "$d" ]; then echo "left behind: $d"; left=1; fi
done
[ "$left" -eq 0 ]
echo "package test: passed"
