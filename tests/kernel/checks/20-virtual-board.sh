# The virtual board itself against the real kernel: attached to vhci-hcd by
# the server, enumerated with its descriptors and strings, bound by ftdi_sio,
# its EEPROM read and decoded by libftdi, a reply through the tty; served on
# TCP to the standard usbip client, detached and attached again, a hostile
# client refused while a board is in use; a read time-out's unlink; and
# unplug-after as a real unplug.
. "$(dirname "$0")/../lib.sh"

server=$HALVEX_BUILD/tools/virtual-board/halvex-virtual-board
helper=$HALVEX_SOURCE/tests/kernel/vboard.py
ctl=$HALVEX_BUILD/tools/halvexctl/halvexctl
modprobe vhci-hcd
modprobe ftdi_sio

# The sysfs directory of the USB device with this serial number. Builtins
# only: every program started costs the guest a good part of a second.
device_of() {
  local f s
  for f in /sys/bus/usb/devices/*/serial; do
    read -r s <"$f" 2>/dev/null || continue
    [ "$s" = "$1" ] && echo "${f%/serial}" && return 0
  done
  return 1
}
present() { device_of "$1" >/dev/null; }
absent() { ! device_of "$1" >/dev/null; }
tty_of() {
  local port s
  for port in /sys/bus/usb-serial/devices/ttyUSB*; do
    read -r s <"$port/../../serial" 2>/dev/null || continue
    [ "$s" = "$1" ] && echo "${port##*/}"
  done
}

# --- attached by the server itself
log=$HALVEX_RESULTS/vboard-attach.log
"$server" --attach --boards 'device:PORTBOX,serial=VBOTHER;board:3,serial=VB3' 2>"$log" &
attached=$!
cleanup "kill $attached 2>/dev/null; wait $attached"
check "the kernel enumerates both devices the server attaches" wait_for 15 sh -c "$(declare -f device_of present); present VB3 && present VBOTHER"
dev=$(device_of VB3)
check "it is an FT232R: 0403:6001, release 0600, full speed" \
  test "$(cat "$dev/idVendor"):$(cat "$dev/idProduct") $(cat "$dev/bcdDevice") $(cat "$dev/speed")" = "0403:6001 0600 12"
check "its strings: FTDI, PORTBOX, VB3" test "$(cat "$dev/manufacturer") $(cat "$dev/product") $(cat "$dev/serial")" = "FTDI PORTBOX VB3"
check "ftdi_sio binds it" wait_for 5 test -n "$(tty_of VB3)"
tty=$(tty_of VB3)
check "ftdi_sio reads the chip's latency timer: 16 ms" test "$(cat "/sys/bus/usb-serial/devices/$tty/latency_timer")" = 16
reply=$(python3 "$helper" ask "$tty")
if [ "$reply" = 0301 ]; then
  pass "board 3 answers '@' through the tty"
else
  fail "board 3 answers '@' through the tty" "reply: '$reply'"
fi
check "libftdi reads and decodes the EEPROM (checksum, identity, strings)" \
  sh -c "[ \"\$(python3 '$helper' eeprom VB3)\" = '0403 6001 FTDI PORTBOX VB3' ] || python3 '$helper' eeprom VB3"
# A device that looks like a board but has no firmware behind it: DioOpen
# asks it and waits for the read time-out.
check "halvexctl scan finds board 3 past the silent device" sh -c "'$ctl' scan | grep -q VB3"
# A read that gives up before the latency timer runs out: the kernel unlinks
# the transfer, and the chip's status-only packet comes to the next one.
read -r first second length <<<"$(python3 "$helper" timeout VBOTHER 2>&1)"
if [ "$first" = -7 ] && [ "$second" = 0 ] && [ "$length" = 2 ]; then
  pass "a bulk IN read that times out is unlinked; the next gets the status bytes"
else
  fail "a bulk IN read that times out is unlinked; the next gets the status bytes" "results: $first $second $length"
fi

# The end of the connection: the server says what it carried.
kill "$attached"
wait "$attached" 2>/dev/null
unlinked=$(sed -n 's/.*board 1-1: [0-9]* transfers, \([0-9]*\) unlinked.*/\1/p' "$log")
if [ "${unlinked:-0}" -gt 0 ] && ! grep -q 'connection closed' "$log"; then
  pass "the server answered the kernel's unlink ($unlinked), and the connection stayed"
else
  fail "the server answered the kernel's unlink, and the connection stayed" "$(cat "$log")"
fi

# --- TCP and the standard client
tcplog=$HALVEX_RESULTS/vboard-tcp.log
"$server" --port 0 --boards 'board:5,serial=VB5;board:6,serial=VB6' >"$HALVEX_RESULTS/vboard-tcp.out" 2>"$tcplog" &
served=$!
cleanup "kill $served 2>/dev/null; wait $served"
wait_for 5 grep -q port "$HALVEX_RESULTS/vboard-tcp.out"
port=$(sed -n 's/.* port \([0-9]*\),.*/\1/p' "$HALVEX_RESULTS/vboard-tcp.out")
check "usbip list shows both boards" sh -c "usbip --tcp-port $port list -r 127.0.0.1 | grep -q '1-2: .*0403:6001'"
check "usbip attach imports board 5" usbip --tcp-port "$port" attach -r 127.0.0.1 -b 1-1
check "board 5 enumerates over TCP" wait_for 15 present VB5
check "halvexctl scan opens board 5 over USB/IP" wait_for 5 sh -c "'$ctl' scan | grep -q VB5"
vhci_port=$(usbip port 2>/dev/null | awk '/^Port/ {p=$2} /127.0.0.1.*1-1/ {print p; exit}' | tr -d :)
check "usbip detach unplugs it" usbip detach -p "$vhci_port"
check "board 5 leaves the bus" wait_for 5 absent VB5
check "the server saw the detach and goes on" sh -c "grep -q 'board 1-1 detached' '$tcplog' && kill -0 $served"
check "attached again (a replug)" usbip --tcp-port "$port" attach -r 127.0.0.1 -b 1-1
check "board 5 is back" wait_for 15 present VB5
check "a client's 4 GB transfer ends its connection" sh -c "[ \"\$(python3 '$helper' oversized $port 1-2)\" = closed ]"
check "with one line saying why, and the server goes on" sh -c "[ \$(grep -c 'over the limit' '$tcplog') -eq 1 ] && kill -0 $served"
check "board 5 still answers" wait_for 5 sh -c "'$ctl' scan | grep -q VB5"

# --- unplug-after: a real unplug, then the server ends
"$server" --attach --boards 'board:7,serial=VB7,unplug-after=1.5' 2>"$HALVEX_RESULTS/vboard-unplug.log" &
unplugging=$!
cleanup "kill $unplugging 2>/dev/null"
check "a board with unplug-after appears" wait_for 10 present VB7
check "and leaves the bus by itself" wait_for 10 absent VB7
for _ in $(seq 50); do kill -0 "$unplugging" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$unplugging" 2>/dev/null; then
  fail "the server then ends by itself" "still running"
else
  wait "$unplugging"
  status=$?
  if [ "$status" -eq 0 ]; then pass "the server then ends by itself, status 0"; else fail "the server then ends by itself, status 0" "status $status"; fi
fi
finish
