# Who holds the board: the library detaches ftdi_sio while a board is open
# and gives it back on DioClose, DioCloseAll and a normal exit; a second
# process cannot take an open board; what kill -9 leaves behind.
. "$(dirname "$0")/../lib.sh"

check "board 3 is attached" vboard_attach 1 "board:3"
check "ftdi_sio holds it before it is opened" tty_of HXSIM003
gone() { ! tty_of HXSIM003 >/dev/null; }

probe_start
expect "DioOpen(3) opens it" "open 3" 3
check "ftdi_sio is detached while it is open" gone
second=$("$PROBE" "open 3" 2>&1)
check "a second process's DioOpen(3) returns -3" grep -q '^open 3 -> -3 ' <<<"$second"
expect "the first process's board keeps working" "version 3" 16908291
expect "DioClose(3)" "close 3" 1
check "ftdi_sio is bound again after DioClose" wait_for 5 tty_of HXSIM003

expect "DioOpen(3) again" "open 3" 3
check "ftdi_sio is detached again" gone
expect "DioCloseAll()" "closeall" 1
check "ftdi_sio is bound again after DioCloseAll" wait_for 5 tty_of HXSIM003

expect "DioOpen(3) before a normal exit" "open 3" 3
probe_stop
check "ftdi_sio is bound again after the process exits without closing" wait_for 5 tty_of HXSIM003

probe_start
expect "DioOpen(3) before kill -9" "open 3" 3
kill -9 "$PROBE_PID"
wait "$PROBE_PID" 2>/dev/null
PROBE_PID=""
sleep 1
if tty_of HXSIM003 >/dev/null; then
  note "after kill -9: ftdi_sio is bound again (the kernel gave it back when usbfs was closed)"
else
  note "after kill -9: ftdi_sio stays detached; /dev/ttyUSB* of the board does not come back by itself"
fi
"$HALVEXCTL" doctor >"$HALVEX_RESULTS/doctor-after-kill.txt" 2>&1
sed -n '/HXSIM003/,/kernel serial driver/p' "$HALVEX_RESULTS/doctor-after-kill.txt" | sed 's/^/       doctor: /'
after=$("$PROBE" "open 3; version 3; close 3" 2>&1)
check "after kill -9 another process opens the board" grep -q '^open 3 -> 3 ' <<<"$after"
check "and its DioClose gives ftdi_sio back" wait_for 5 tty_of HXSIM003
finish
