# The demo and the libftdi1 driver's behaviour through the real kernel
# stack: usbfs transfers, ftdi_sio detached and given back, time-outs that
# the kernel cancels with an unlink.
. "$(dirname "$0")/../lib.sh"

check "the default bus is attached" vboard_attach 3 ""
other=$(tty_of FTSIM000)
# The other bridge's tty is held open through the whole demo: had the
# library taken the bridge from ftdi_sio even for a moment, the tty would be
# hung up and stay so.
exec 3<>"/dev/$other"
check "the demo runs to the end with every result as promised" \
  sh -c '"$HALVEX_BUILD/examples/demo" >"$HALVEX_RESULTS/demo.txt" 2>&1 || { tail -n 30 "$HALVEX_RESULTS/demo.txt"; exit 1; }'
check "the demo used the libftdi1 build" sh -c 'ldd "$HALVEX_BUILD/examples/demo" | grep -q "$HALVEX_BUILD/libhalvex.so.1"'
check "the bridge of another description kept ftdi_sio and its open tty all along" stty -F "/dev/$other"
exec 3>&-
boards() { tty_of HXSIM000 && tty_of HXSIM001; }
check "the boards' bridges have ftdi_sio back after the demo" boards
vboard_stop

# A reply that never comes (the board drops it) and a write the chip takes
# only in part: the call fails after its time-outs, the link goes on.
check "a board that drops its second reply and takes its fourth write in part" \
  vboard_attach 1 "board:4,drop=2,partial=4"
probe_start
expect "DioOpen(4) opens it" "open 4" 4
expect "a reply that never comes fails DioGetVersion" "version 4" 0 15
note "DioGetVersion without a reply returned after $PROBE_MS ms (three read time-outs of 1000 ms)"
expect "the link goes on: DioGetVersion answers" "version 4" 16908291
expect "a write taken in part fails DioWrite" "write 4 0x11 0x22" 0 15
note "DioWrite taken in part returned after $PROBE_MS ms"
expect "the link goes on after it: DioGetID" "id 4" 4 15
expect "DioClose(4)" "close 4" 1
probe_stop
finish
