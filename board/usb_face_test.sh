#!/usr/bin/env bash
# The shared simulated board on the emulated USB bus, driven by ordinary USB
# programs (lsusb, fxload, pyusb, raw usbdevfs requests), each a process of its
# own inside usblab-usb, with a board process and folders of the test's own.
#   usb_face_test.sh BIN_DIR FIRMWARE_DIR SOURCE_DIR WRAPPER PIPECOUNT_OVER_USB USB_HOSTILE
# Exits 77 (skipped) only where umockdev's preload library cannot start.
set -u
bin=$1 firmware=$2 source=$3 wrapper=$4 pipecount=$5 hostile=$6
work=$(mktemp -d)
export XDG_RUNTIME_DIR=$work/run XDG_STATE_HOME=$work/state USBLAB_BOARD_CONFIG=/dev/null
mkdir -m 700 "$work/run"
folder=$work/run/usblab
trap '"$bin/usblab-board" stop >/dev/null 2>&1; rm -rf "$work"' EXIT
checks=$source/board/testing/usb_checks.py
node=/dev/bus/usb/001/002

if ! out=$("$wrapper" sh -c 'case "$LD_PRELOAD" in *umockdev*) exit 0 ;; esac; exit 1' 2>&1); then
  echo "skipped: umockdev's preload library cannot start here: $out"
  exit 77
fi

failures=0
# One case: a fresh power-up of the board, then the command inside usblab-usb.
run() {
  local name=$1
  shift
  "$bin/usblab-board" reset >/dev/null 2>&1
  if out=$("$wrapper" "$bin/usblab-usb" -- "$@" 2>&1); then
    echo "ok   $name"
  else
    echo "FAIL $name"
    failures=$((failures + 1))
  fi
  echo "$out" | sed 's/^/       /'
}

run "lsusb -v shows the chip's descriptors" sh -c '
  out=$(lsusb -v -d 0547:2131 2>/dev/null) || exit 1
  echo "$out" | grep -E "idVendor|idProduct|wTotalLength|bAlternateSetting"
  echo "$out" | grep -q "wTotalLength *0x00da" &&
  for a in 0 1 2; do echo "$out" | grep -q "bAlternateSetting *$a" || exit 1; done'

sdcc -mmcs51 -I "$source/contract" -o "$work/portc.ihx" "$source/docs/examples/portc.c" >/dev/null ||
  { echo "FAIL sdcc cannot build docs/examples/portc.c"; failures=$((failures + 1)); }
run "fxload downloads an SDCC image, then pyusb reads port C as it drives it" sh -c "
  fxload -t an21 -D $node -I $work/portc.ihx &&
  /usr/bin/python3 $source/docs/examples/readc.py | tee /dev/stderr | grep -q 'port C = 0x5A'"

run "a bulk round trip with Bulk1.obj (pyusb)" /usr/bin/python3 "$checks" bulk "$firmware/Bulk1.obj"
run "the synchronous CONTROL and BULK requests" /usr/bin/python3 "$checks" sync "$node" "$firmware/Bulk1.obj"
run "a read no firmware answers times out" /usr/bin/python3 "$checks" timeout "$node"
# A kit program of the test build needs the sanitizer's runtime first, as the wrapper gives it.
asan=$(sed -n 's/.*LD_PRELOAD=\([^:]*libasan[^:]*\):.*/\1/p' "$wrapper" 2>/dev/null)
run "pipecount's logic through the kit's libusb backend (USBLAB_BOARD=usb)" \
  sh -c "LD_PRELOAD=\"${asan:+$asan:}\$LD_PRELOAD\" USBLAB_BOARD=usb exec \"$pipecount\" \"$firmware\""
sdcc -mmcs51 -I "$source/contract" -o "$work/arm_later.ihx" "$source/board/testing/arm_later.c" >/dev/null ||
  { echo "FAIL sdcc cannot build board/testing/arm_later.c"; failures=$((failures + 1)); }
run "hostile requests get the kernel's errno; URBs of killed programs go; a read waits for its data" \
  sh -c "fxload -t an21 -D $node -I $work/arm_later.ihx &&
         LD_PRELOAD=\"${asan:+$asan:}\$LD_PRELOAD\" exec \"$hostile\" $node --gtest_brief=1"
run "a reset during a transfer: ENODEV, then a new node" \
  /usr/bin/python3 "$checks" unplug "$bin/usblab-board" "$folder"

[ $failures -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
