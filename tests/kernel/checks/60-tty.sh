# The tty driver (tty/libhalvex.so.1) through the kernel's own ftdi_sio:
# virtual boards on vhci-hcd, the ttys ftdi_sio makes of them, the demo, the
# latency timer as the chip sees it (by sysfs as root, by the low-latency
# flag as a dialout user), a board held by one process against another, an
# unplug, and the time per exchange against the libftdi build.
. "$(dirname "$0")/../lib.sh"

tty_lib=$HALVEX_BUILD/tty/libhalvex.so.1
ftdi_lib=$HALVEX_BUILD/libhalvex.so.1
server=$HALVEX_BUILD/tools/virtual-board/halvex-virtual-board
helper=$HALVEX_SOURCE/tests/kernel/tty.py
ctl=$HALVEX_BUILD/tools/halvexctl/halvexctl
modprobe vhci-hcd
modprobe ftdi_sio

# The tty of the bridge with this serial number.
tty_of() {
  local port
  for port in /sys/bus/usb-serial/devices/ttyUSB*; do
    [ "$(cat "$port/../../serial" 2>/dev/null)" = "$1" ] && basename "$port"
  done
}
ttys() { ls /sys/bus/usb-serial/drivers/ftdi_sio 2>/dev/null | grep -c '^ttyUSB'; }

"$server" --attach --boards 'device:USB Serial Converter;board:0,serial=TTY0;board:1,serial=TTY1' \
  2>"$HALVEX_RESULTS/tty-server.log" &
served=$!
cleanup "kill $served; wait $served"
check "ftdi_sio makes ttys of the three bridges" wait_for 20 sh -c "[ \$(ls /sys/bus/usb-serial/drivers/ftdi_sio | grep -c '^ttyUSB') -eq 3 ]"
tty0=$(tty_of TTY0)
note "board 0 is /dev/$tty0"

check "the demo runs through tty/libhalvex.so.1" env LD_LIBRARY_PATH="$HALVEX_BUILD/tty" "$HALVEX_BUILD/examples/demo"
check "halvexctl scan finds both boards through the tty driver" \
  sh -c "LD_LIBRARY_PATH='$HALVEX_BUILD/tty' '$ctl' scan | grep -q TTY1"

# Holds board 0 open in a second process; "open" once it is.
start_holder() {
  coproc HOLDER { exec "$@" python3 "$helper" hold "$tty_lib" 0; }
  read -r -t 10 holder_said <&"${HOLDER[0]}"
}
stop_holder() {
  echo >&"${HOLDER[1]}"
  wait "$HOLDER_PID" 2>/dev/null
}

# As root the library writes the timer through sysfs, and gives back the
# kernel's on close.
start_holder
chip=$(python3 "$helper" latency TTY0)
sysfs=$(cat "/sys/bus/usb-serial/devices/$tty0/latency_timer")
if [ "$holder_said" = open ] && [ "$chip" = 2 ] && [ "$sysfs" = 2 ]; then
  pass "while the board is open, its chip's latency timer is 2 ms"
else
  fail "while the board is open, its chip's latency timer is 2 ms" "holder: $holder_said, chip: $chip, sysfs: $sysfs"
fi

second=$(python3 "$helper" open "$tty_lib" 0)
if [ "$second" = -3 ]; then pass "a second process cannot open the board"; else fail "a second process cannot open the board" "DioOpen gave $second"; fi
doctor=$(LD_LIBRARY_PATH="$HALVEX_BUILD/tty" "$ctl" doctor 2>&1)
if printf '%s\n' "$doctor" | grep -q "problem: /dev/$tty0 is held by process [0-9]* (python3)"; then
  pass "halvexctl doctor names the process that holds the board"
else
  fail "halvexctl doctor names the process that holds the board" "$doctor"
fi
stop_holder
check "once it has let go, another process opens the board" sh -c "[ \$(python3 '$helper' open '$tty_lib' 0) = 0 ]"
chip=$(python3 "$helper" latency TTY0)
if [ "$chip" = 16 ]; then pass "closed, the chip's latency timer is the kernel's 16 ms again"; else fail "closed, the chip's latency timer is the kernel's 16 ms again" "chip: $chip"; fi

# A user of the dialout group may not write sysfs: the library raises the
# tty's low-latency flag, and ftdi_sio sets the chip to 1 ms.
chgrp dialout "/dev/$tty0"
chmod 660 "/dev/$tty0"
start_holder setpriv --reuid=nobody --regid=nogroup --groups=dialout --
chip=$(python3 "$helper" latency TTY0)
if [ "$holder_said" = open ] && [ "$chip" = 1 ]; then
  pass "a dialout user opens the board, and its chip's latency timer is 1 ms"
else
  fail "a dialout user opens the board, and its chip's latency timer is 1 ms" "holder: $holder_said, chip: $chip"
fi
stop_holder
chip=$(python3 "$helper" latency TTY0)
if [ "$chip" = 16 ]; then pass "closed, the flag is down and the timer 16 ms again"; else fail "closed, the flag is down and the timer 16 ms again" "chip: $chip"; fi
doctor=$(setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$ctl" doctor --driver tty 2>&1)
if printf '%s\n' "$doctor" | grep -q "problem: /dev/$tty0 is open to group dialout, and this user is not in it"; then
  pass "halvexctl doctor tells a user outside dialout to join it"
else
  fail "halvexctl doctor tells a user outside dialout to join it" "$doctor"
fi
doctor=$("$ctl" doctor --driver tty 2>&1)
if printf '%s\n' "$doctor" | grep -q "latency timer: 16 ms (the kernel's default)"; then
  pass "halvexctl doctor tells of the 16 ms latency timer"
else
  fail "halvexctl doctor tells of the 16 ms latency timer" "$doctor"
fi

# Time per exchange (DioGetVersion: one byte out, four back) on the same
# virtual board, through the tty driver and through libftdi.
if us=$(python3 "$helper" exchanges "$tty_lib" 1 200 2>&1); then
  figure tty_exchange_us "$us" us
  pass "200 exchanges through the tty driver"
else
  fail "200 exchanges through the tty driver" "$us"
fi
if us=$(python3 "$helper" exchanges "$ftdi_lib" 1 200 2>&1); then
  figure ftdi_exchange_us "$us" us
  pass "200 exchanges through the libftdi driver"
else
  fail "200 exchanges through the libftdi driver" "$us"
fi
check "the libftdi driver gave the tty back" wait_for 10 sh -c "[ \$(ls /sys/bus/usb-serial/drivers/ftdi_sio | grep -c '^ttyUSB') -eq 3 ]"

kill "$served"
wait "$served" 2>/dev/null
check "the boards leave" wait_for 10 sh -c "[ \$(ls /sys/bus/usb-serial/drivers/ftdi_sio | grep -c '^ttyUSB') -eq 0 ]"

# A board unplugged while open: the call fails at once rather than after
# three time-outs, the close succeeds, and the board is gone.
"$server" --attach --boards 'board:2,serial=TTY2,unplug=3' 2>>"$HALVEX_RESULTS/tty-server.log" &
served=$!
cleanup "kill $served; wait $served"
check "ftdi_sio makes a tty of the board to unplug" wait_for 20 sh -c "[ \$(ls /sys/bus/usb-serial/drivers/ftdi_sio | grep -c '^ttyUSB') -eq 1 ]"
out=$(python3 "$helper" unplug "$tty_lib" 2 2>&1)
if printf '%s\n' "$out" | grep -q '^open 2$' && printf '%s\n' "$out" | grep -q '^version 0x00000000 after 0\.' &&
  printf '%s\n' "$out" | grep -q '^close 1$' && printf '%s\n' "$out" | grep -q '^reopen -3$'; then
  pass "an unplugged board fails its call at once, closes, and is gone"
else
  fail "an unplugged board fails its call at once, closes, and is gone" "$out"
fi
finish
