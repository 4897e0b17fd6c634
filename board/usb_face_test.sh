#!/usr/bin/env bash
# The shared simulated board on the emulated USB bus, driven by ordinary USB
# programs (lsusb, fxload, pyusb, raw usbdevfs requests), each a process of its
# own inside usblab-usb, with a board process and folders of the test's own.
#   usb_face_test.sh BIN_DIR FIRMWARE_DIR SOURCE_DIR WRAPPER PIPECOUNT_OVER_USB USB_HOSTILE USB_FACE_FUZZ
# Exits 77 (skipped) only where umockdev's preload library cannot start.
set -u
bin=$1 firmware=$2 source=$3 wrapper=$4 pipecount=$5 hostile=$6 fuzz=$7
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
run "a random run of 20,000 requests and URBs: every one comes back, the node answers after" \
  sh -c "LD_PRELOAD=\"${asan:+$asan:}\$LD_PRELOAD\" exec \"$fuzz\" $node 20000"
for round in 1 2 3; do
  run "a program that ends with URBs in flight, then usblab-usb ends with its status (round $round)" \
    /usr/bin/python3 "$checks" leave "$node"
done
run "pyusb: a read in flight completes when the firmware arms the endpoint later" \
  sh -c "fxload -t an21 -D $node -I $work/arm_later.ihx && /usr/bin/python3 $checks later"
# What lsusb, lsusb -t and usb-devices read of the device (sysfs and its requests).
cat >"$work/described" <<EOF
#!/bin/bash
vid=\$1 pid=\$2
lsusb -t 2>&1 | tee /dev/stderr | grep -q "No such file" && { echo "lsusb -t missed a file"; exit 1; }
lsusb -t | grep -q "Bus 01.Port 1: Dev 1, Class=root_hub" || { echo "no root hub"; exit 1; }
lsusb -t | grep -Eq "Port 1: Dev [0-9]+, If 0, " || { echo "no device under it"; exit 1; }
usb-devices >$work/devices || { echo "usb-devices failed"; exit 1; }
cat $work/devices >&2
grep -q "^P:  Vendor=\$vid ProdID=\$pid" $work/devices && grep -q "^T:  Bus=01 Lev=01 Prnt=01" $work/devices &&
  grep -q "^I:  If#= 0 Alt= 0" $work/devices || { echo "usb-devices lacks the device"; exit 1; }
lsusb -v -d "\$vid:\$pid" >$work/verbose 2>&1
grep -E "iManufacturer|iProduct|iSerial|Device Status|cannot" $work/verbose >&2
grep -q "cannot" $work/verbose && exit 1
grep -q "Device Status: *0x0000" $work/verbose
EOF
chmod +x "$work/described"
run "lsusb -t, usb-devices and lsusb -v on the chip's own device" "$work/described" 0547 2131
run "the same on the README's own device after ReNumeration, with its strings" sh -c "
  fxload -t an21 -D $node -I $bin/../examples/own_device.ihx || exit 1
  for i in \$(seq 50); do [ -e /dev/bus/usb/001/003 ] && break; sleep 0.1; done
  $work/described 1209 0001 || exit 1
  grep -q 'S:  Manufacturer=usblab' $work/devices && grep -q 'E:  Ad=82(I) Atr=02(Bulk) MxPS=  64' $work/devices &&
    grep -q 'iProduct *2 usblab example device' $work/verbose"
# The serial example (docs/serial-lines.md), its block run as written: the kit's folder as
# the current one, ./usblab usb being usblab-usb under the wrapper, and the
# image in this test's folder instead of /tmp.
awk '/greets with `printf`/ { found = 1 } found && /^```$/ { if (inside) exit; inside = 1; next } inside' \
  "$source/docs/serial-lines.md" | sed -e "s|/tmp/|$work/|g" -e "s|\./usblab usb --|\"$wrapper\" \"$bin/usblab-usb\" --|" \
  >"$work/serial_example.sh"
"$bin/usblab-board" reset >/dev/null 2>&1
if out=$(cd "$source" && sh "$work/serial_example.sh" 2>&1) && grep -q 'Hello from the 8051 at 9600 baud' <<<"$out"; then
  echo "ok   the serial example prints the firmware's greeting"
else
  echo "FAIL the serial example prints the firmware's greeting"
  failures=$((failures + 1))
fi
echo "$out" | sed 's/^/       /'
run "a reset during a transfer: ENODEV, then a new node" \
  /usr/bin/python3 "$checks" unplug "$bin/usblab-board" "$folder"

[ $failures -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
