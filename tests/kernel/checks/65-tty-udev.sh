# The udev rule's tty lines on the real kernel: with udevd running and the
# rule installed, a board's bridge gets the 2 ms latency timer as ftdi_sio
# binds it, its tty group dialout, and another FTDI device keeps the
# kernel's 16 ms; doctor then finds nothing to fix.
. "$(dirname "$0")/../lib.sh"

server=$HALVEX_BUILD/tools/virtual-board/halvex-virtual-board
ctl=$HALVEX_BUILD/tools/halvexctl/halvexctl
udevd=/lib/systemd/systemd-udevd
modprobe vhci-hcd
modprobe ftdi_sio
if [ ! -x "$udevd" ]; then
  fail "udevd is installed" "no $udevd"
  finish
fi

mkdir -p /run/udev /etc/udev/rules.d
install -m 644 "$HALVEX_SOURCE/drivers/ftdi/60-halvex.rules" /etc/udev/rules.d/60-halvex.rules
cleanup rm -f /etc/udev/rules.d/60-halvex.rules
"$udevd" &
daemon=$!
cleanup "kill $daemon; wait $daemon"
check "udevd answers" wait_for 10 udevadm control --ping

"$server" --attach --boards 'device:USB Serial Converter;board:0,serial=UDEV0' 2>"$HALVEX_RESULTS/tty-udev-server.log" &
served=$!
cleanup "kill $served; wait $served"
check "ftdi_sio makes ttys of both bridges" wait_for 20 sh -c "[ \$(ls /sys/bus/usb-serial/drivers/ftdi_sio | grep -c '^ttyUSB') -eq 2 ]"

# The tty of the bridge whose USB device has this product string.
tty_of() {
  local port
  for port in /sys/bus/usb-serial/devices/ttyUSB*; do
    [ "$(cat "$port/../../product" 2>/dev/null)" = "$1" ] && basename "$port"
  done
}
board=$(tty_of PORTBOX)
other=$(tty_of "USB Serial Converter")
check "the board's latency timer is 2 ms" wait_for 10 sh -c "[ \$(cat /sys/bus/usb-serial/devices/$board/latency_timer) = 2 ]"
check "the other bridge keeps the kernel's 16 ms" sh -c "[ \$(cat /sys/bus/usb-serial/devices/$other/latency_timer) = 16 ]"
check "the board's tty is the dialout group's" wait_for 10 sh -c "stat -c '%G %a' /dev/$board | grep -qx 'dialout 660'"
doctor=$("$ctl" doctor --driver tty 2>&1)
if printf '%s\n' "$doctor" | grep -q 'no problem found' && printf '%s\n' "$doctor" | grep -q 'latency timer: 2 ms' &&
  printf '%s\n' "$doctor" | grep -q 'udev rule: /etc/udev/rules.d/60-halvex.rules'; then
  pass "halvexctl doctor finds nothing to fix"
else
  fail "halvexctl doctor finds nothing to fix" "$doctor"
fi
finish
