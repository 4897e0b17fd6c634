#!/usr/bin/env bash
# The device access library as a program of one's own gets it: the build tree
# installed into a scratch prefix, the README's example host program built
# against the installed files only (once with pkg-config, once with CMake's
# find_package), and each build run on the shared simulated board: it
# downloads the port C image and reads 0x5A back.
#   packaging/library_test.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(readlink -f "$1")
scratch=$(mktemp -d)
prefix=$scratch/prefix
cleanup() {
  XDG_RUNTIME_DIR=$scratch/run "$prefix/lib/usblab/usblab-board" stop >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
mkdir -p "$scratch/run" && chmod 700 "$scratch/run"
export XDG_RUNTIME_DIR=$scratch/run XDG_STATE_HOME=$scratch/state USBLAB_BOARD=sim USBLAB_BOARD_CONFIG=/dev/null
image=$build/examples/portc.ihx

echo "== pkg-config"
pc=$(find "$prefix" -name usblab.pc)
export PKG_CONFIG_PATH=$(dirname "$pc")
flags=$(pkg-config --cflags --libs usblab)
libdir=$(readlink -f "$(pkg-config --variable=libdir usblab)")
case $flags in *"$PWD"* | *"$build"*) echo "pkg-config points into the source or build tree: $flags"; exit 1 ;; esac
g++ -std=c++20 docs/examples/host/read_portc.cpp $flags -o "$scratch/read_portc"
echo "== find_package"
cmake -S docs/examples/host -B "$scratch/cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/cmake" >/dev/null

for program in "$scratch/read_portc" "$scratch/cmake/read_portc"; do
  library=$(LD_LIBRARY_PATH=$libdir ldd "$program" | awk '/libusblab/ {print $3}')
  [ "$library" = "$libdir/libusblab.so.0" ] || { echo "$program uses $library"; exit 1; }
  got=$(LD_LIBRARY_PATH=$libdir "$program" "$image" 2>"$scratch/stderr")
  if [ "$got" != "port C = 0x5A (usblab 0.1.0)" ]; then
    echo "$program printed \"$got\""
    cat "$scratch/stderr"
    exit 1
  fi
  echo "$(basename "$(dirname "$program")")/$(basename "$program"): $got"
done
echo "library test: passed"
