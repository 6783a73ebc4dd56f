# halvexctl scan through the kernel: 1 and 8 virtual boards on vhci-hcd, the
# boards holding the highest IDs. Each bridge is asked once, then only the
# IDs that answered are opened: the figures are the seconds a whole scan
# takes, through the tty build and (1 board; 8 take about 45 s under TCG,
# too long for the group's time limit) the libftdi build.
. "$(dirname "$0")/../lib.sh"

server=$HALVEX_BUILD/tools/virtual-board/halvex-virtual-board
ctl=$HALVEX_BUILD/tools/halvexctl/halvexctl
modprobe vhci-hcd
modprobe ftdi_sio
ports=$(grep -c '^hs' /sys/devices/platform/vhci_hcd.0/status 2>/dev/null || echo 8)

for n in 1 8; do
  if [ "$n" -gt "$ports" ]; then
    note "vhci-hcd has $ports USB 2.0 ports: no scan of $n boards"
    continue
  fi
  bus=""
  for ((i = 0; i < n; i++)); do bus="$bus${bus:+;}board:$((127 - i)),serial=SCAN$i"; done
  "$server" --attach --boards "$bus" 2>"$HALVEX_RESULTS/scan-server-$n.log" &
  served=$!
  check "ftdi_sio makes ttys of the $n bridges" wait_for 30 sh -c "[ \$(ls /sys/bus/usb-serial/drivers/ftdi_sio | grep -c '^ttyUSB') -eq $n ]"
  builds="ftdi tty"
  [ "$n" -gt 1 ] && builds=tty
  for build in $builds; do
    lib=$HALVEX_BUILD
    [ "$build" = tty ] && lib=$HALVEX_BUILD/tty
    start=$(date +%s.%N)
    found=$(LD_LIBRARY_PATH=$lib "$ctl" --json scan | python3 -c 'import json, sys; print(len(json.load(sys.stdin)["boards"]))')
    end=$(date +%s.%N)
    if [ "$found" = "$n" ]; then pass "scan through the $build build finds the $n boards"; else fail "scan through the $build build finds the $n boards" "found $found"; fi
    figure "scan_${build}_${n}_boards" "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')" s
  done
  kill "$served"
  wait "$served" 2>/dev/null
  wait_for 30 sh -c "[ \$(ls /sys/bus/usb-serial/drivers/ftdi_sio | grep -c '^ttyUSB') -eq 0 ]" || true
done
finish
