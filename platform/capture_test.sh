#!/usr/bin/env bash
# The bus capture, as Wireshark's tshark reads it: each tool's first user
# action (docs/screenshots.sh) with USBLAB_CAPTURE set, and i2cmem programming
# a file through its real file dialog. Every capture decodes; descprobe's holds
# the GET_DESCRIPTOR, pipecount's the 0xA0 writes with its image's bytes and
# the bulk transfers on endpoint 2, i2cmem's the I2C writes to the 24C256
# (0xA0) with the file's byte. Skips (77) without tshark or a virtual display.
#   capture_test.sh BUILD_DIR
set -uo pipefail
build=$(readlink -f "$1")
root=$(cd "$(dirname "$0")/.." && pwd)
command -v tshark >/dev/null || { echo "SKIPPED: no tshark"; exit 77; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
# The frames of `file` that match `filter`, one field a line.
frames() { tshark -r "$1" -Y "$2" -T fields -e "${3:-frame.number}" 2>/dev/null; }

for main in "$root"/tools/*/main.cpp; do
  tool=$(basename "$(dirname "$main")")
  for attempt in 1 2 3; do  # a busy machine may be slow to give a display
    USBLAB_CAPTURE=$out/$tool.pcapng "$root/docs/screenshots.sh" --out "$out" --build "$build" "$tool" \
      >"$out/$tool.log" 2>&1
    status=$?
    [ $status -eq 3 ] || break
  done
  [ $status -eq 3 ] && { echo "SKIPPED: no virtual X display could start here"; exit 77; }
  [ $status -eq 0 ] || { cat "$out/$tool.log"; fail "$tool did not run"; }
  [ -s "$out/$tool.pcapng" ] || fail "$tool wrote no capture"
  packets=$(tshark -r "$out/$tool.pcapng" -T fields -e frame.number 2>"$out/$tool.tshark" | wc -l) ||
    { cat "$out/$tool.tshark"; fail "tshark cannot read $tool's capture"; }
  echo "$tool: $packets packets"
done

descriptor=$(frames "$out/descprobe.pcapng" 'usb.urb_type == 83 && usb.setup.bRequest == 6 && usb.bDescriptorType == 1' | wc -l)
[ "$descriptor" -ge 1 ] || fail "descprobe's capture has no GET_DESCRIPTOR (device)"
vendor=$(frames "$out/descprobe.pcapng" 'usb.urb_type == 67 && usb.bDescriptorType == 1' usb.idVendor | head -1)
[ "$vendor" = 0x0547 ] || fail "descprobe's GET_DESCRIPTOR answer names vendor '$vendor'"

image=$(od -An -tx1 -v -N64 "$build/firmware/Bulk1.obj" | tr -d " \n")
download=$(frames "$out/pipecount.pcapng" 'usb.urb_type == 83 && usb.bmRequestType == 0x40 && usb.setup.bRequest == 0xa0 && usb.setup.wValue == 0' usb.data_fragment | head -1)
[ "${download:0:128}" = "$image" ] || fail "pipecount's 0xA0 write to 0 is not Bulk1.obj: ${download:0:32}..."
out_blocks=$(frames "$out/pipecount.pcapng" 'usb.urb_type == 83 && usb.transfer_type == 3 && usb.endpoint_address == 0x02' | wc -l)
in_blocks=$(frames "$out/pipecount.pcapng" 'usb.urb_type == 67 && usb.transfer_type == 3 && usb.endpoint_address == 0x82 && usb.urb_status == 0' | wc -l)
[ "$out_blocks" -eq 3 ] && [ "$in_blocks" -eq 1 ] || fail "pipecount: $out_blocks bulk OUT and $in_blocks IN on endpoint 2"

# i2cmem programs a 1-byte file into the 24C256 through its file dialog.
printf '\x5a' >"$out/one.bin"
Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 3>"$out/display" &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$out"' EXIT
for _ in $(seq 50); do
  [ -s "$out/display" ] && export DISPLAY=":$(head -1 "$out/display")" &&
    xdotool getmouselocation >/dev/null 2>&1 && break
  sleep 0.1
done
mkdir -p "$out/state"
(cd "$build/firmware" && XDG_STATE_HOME=$out/state USBLAB_BOARD=private USBLAB_VIRTUAL_TIME=1 \
   USBLAB_BOARD_CONFIG=/dev/null USBLAB_CAPTURE=$out/i2cmem-program.pcapng QT_QPA_PLATFORM=xcb \
   exec ../bin/i2cmem) >"$out/i2cmem-program.log" 2>&1 &
pid=$!
wid=$(timeout 20 xdotool search --sync --name '^I2C EEPROM$' | head -1)
[ -n "$wid" ] || { cat "$out/i2cmem-program.log"; fail "i2cmem showed no window"; }
sleep 0.5
xdotool mousemove --window "$wid" 248 48 click 1  # "Programmieren": the file dialog
sleep 1.5
xdotool type --delay 10 "$out/one.bin"
xdotool key Return
for _ in $(seq 100); do
  [ "$(frames "$out/i2cmem-program.pcapng" 'i2c.addr == 0x50' | wc -l)" -ge 1 ] && break
  sleep 0.1
done
sleep 0.5
kill $pid 2>/dev/null
wait $pid 2>/dev/null
written=$(frames "$out/i2cmem-program.pcapng" 'i2c.addr == 0x50 && !(i2c.flags & 1)' data.data | head -1)
[ "$written" = a000005a ] || fail "i2cmem's capture shows no I2C write of 5a to 0xA0 at 0 (got '$written')"
echo "descprobe: GET_DESCRIPTOR; pipecount: Bulk1.obj by 0xA0, 3 blocks out and 1 in on EP2; i2cmem: I2C write a0 00 00 5a"
