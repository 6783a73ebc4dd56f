# A board on another machine: the virtual board serving TCP, reached through
# the standard usbip client, with loopback delayed by netem (each way); time
# per exchange at 0, 1 and 5 ms, and the one-way delay at which the
# library's 1000 ms time-outs start to fail.
. "$(dirname "$0")/../lib.sh"

log=$HALVEX_RESULTS/$HALVEX_GROUP.server.log
"$VBOARD" --port 0 --boards "board:0" >"$log" 2>&1 &
server=$!
cleanup vboard_stop "$server"
serving() { grep -q ' port [0-9]' "$log"; }
check "the virtual board serves TCP on a port of its choosing" wait_for 10 serving
port=$(sed -n 's/.* port \([0-9]*\),.*/\1/p' "$log")
check "usbip list shows its board" sh -c 'usbip --tcp-port "$1" list -r 127.0.0.1 | grep -q "1-1"' - "$port"
check "usbip attach imports it" usbip --tcp-port "$port" attach -r 127.0.0.1 -b 1-1
check "the kernel enumerates it and ftdi_sio binds it" wait_for 30 at_least 1
check "usbip port shows where it comes from" sh -c 'usbip port | grep -q "127.0.0.1:$1"' - "$port"
check "halvexctl doctor says the board is reached over USB/IP" \
  sh -c '"$1" doctor | grep -q "reached over USB/IP"' - "$HALVEXCTL"

netem() {  # netem MS: one-way delay on loopback (0: none)
  tc qdisc del dev lo root 2>/dev/null
  [ "$1" = 0 ] || tc qdisc add dev lo root netem delay "${1}ms"
}
cleanup netem 0
probe_start
expect "DioOpen(0) over USB/IP" "open 0" 0
for ms in 0 1 5; do
  count=$((ms == 0 ? 200 : ms == 1 ? 100 : 40))
  check "loopback delayed by $ms ms each way" netem "$ms"
  if probe "bench 0 $count" 120 && [[ $PROBE_LINE =~ -\>\ ([0-9]+)\ ([0-9]+)\ ([0-9]+)\ us,\ ([0-9]+)\ failed ]] &&
      [ "${BASH_REMATCH[4]}" = 0 ]; then
    pass "$count exchanges at $ms ms each way"
    figure "usbip_delay_${ms}ms_mean_us" "${BASH_REMATCH[1]}" us
  else
    fail "$count exchanges at $ms ms each way" "${PROBE_LINE:-no answer}"
  fi
done
# A transfer that the library's 1000 ms time-out cancels is given back by
# vhci-hcd only when the server has answered the unlink, and the server
# answers the transfer first: an exchange on an open board gets slower with
# the delay but does not fail.
netem 1000
expect "an exchange at 1000 ms each way still succeeds" "version 0" 16908291 60
figure usbip_exchange_at_1000ms_ms "$PROBE_MS" ms
netem 0
expect "DioClose(0)" "close 0" 1
# DioOpen reads the strings and sets the link up with control transfers,
# which libusb fails once their time-out passes: opened at rising delays
# until one fails.
last_ok=0 first_failed=""
for ms in 250 450 500 550; do
  netem "$ms"
  probe "open 0" 60
  note "one-way ${ms} ms: DioOpen(0) -> ${PROBE_RESULT:-no answer} in ${PROBE_MS:-?} ms"
  if [ "$PROBE_RESULT" = 0 ]; then
    last_ok=$ms
    probe "close 0" 30
  else
    first_failed=$ms
    break
  fi
done
netem 0
figure usbip_open_last_delay_ok_ms "$last_ok" ms
figure usbip_open_first_delay_failed_ms "${first_failed:-none}" ms
check "DioOpen fails once the delay each way passes about half its time-outs" test -n "$first_failed"
expect "DioOpen(0) at no delay again" "open 0" 0
probe "close 0" 30
probe_stop
check "usbip detach gives the board back" usbip detach -p 0
finish
