# The wire trace where users make it, and its replay where they send it: the
# demo traced on virtual boards through the real kernel, by the tty build
# (ftdi_sio) and the libftdi build (usbfs), and each trace played back on the
# simulator build, without the boards, with the same results.
. "$(dirname "$0")/../lib.sh"

server=$HALVEX_BUILD/tools/virtual-board/halvex-virtual-board
demo=$HALVEX_BUILD/examples/demo
modprobe vhci-hcd
modprobe ftdi_sio

"$server" --attach --boards 'device:USB Serial Converter;board:0;board:1' 2>"$HALVEX_RESULTS/trace-server.log" &
served=$!
cleanup "kill $served; wait $served"
check "ftdi_sio makes ttys of the three bridges" \
  wait_for 20 sh -c "[ \$(ls /sys/bus/usb-serial/drivers/ftdi_sio | grep -c '^ttyUSB') -eq 3 ]"

# tty first: the libftdi build takes the bridges from ftdi_sio.
for build in tty ftdi; do
  lib=$HALVEX_BUILD/$build
  [ "$build" = ftdi ] && lib=$HALVEX_BUILD
  trace=$HALVEX_RESULTS/demo-$build.trace
  traced=$HALVEX_RESULTS/demo-$build.out
  replayed=$HALVEX_RESULTS/demo-$build-replayed.out
  check "the demo runs traced through the $build build" \
    sh -c "LD_LIBRARY_PATH='$lib' HALVEX_TRACE='$trace' '$demo' >'$traced'"
  check "the $build build's trace holds DioWriteA(0, 0x3C) and its bytes on the wire" \
    sh -c "grep -q '> DioWriteA(0, 0x3c)' '$trace' && grep -Eq 'FT_Write h=0x[0-9a-f]+ n=2 \[51 3c\] -> 0 written=2' '$trace'"
  check "the $build build's trace, replayed on the simulator build, gives the same 90 results" \
    sh -c "HALVEX_SIM='replay:$trace' LD_LIBRARY_PATH='$HALVEX_BUILD/sim' '$demo' >'$replayed' 2>'$replayed.err' &&
           ! [ -s '$replayed.err' ] && grep '^  Dio' '$traced' >'$traced.calls' && grep '^  Dio' '$replayed' >'$replayed.calls' &&
           [ \$(wc -l <'$traced.calls') -eq 90 ] && diff '$traced.calls' '$replayed.calls'"
  note "$build: $(wc -l <"$trace") trace lines"
done
finish
