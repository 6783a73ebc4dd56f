# Sixteen boards on the bus at once: all attached, all opened by one
# program and driven in turn, listed by halvexctl scan.
# limit: 900
. "$(dirname "$0")/../lib.sh"

boards=""
for id in $(seq 0 15); do boards+="${boards:+;}board:$id"; done
check "16 boards are attached, each bound to ftdi_sio" vboard_attach 16 "$boards"
controllers() {
  local d
  for d in /sys/bus/usb/devices/*; do
    [ "$(cat "$d/idVendor" 2>/dev/null)" = 0403 ] && readlink -f "$d" | grep -o 'vhci_hcd\.[0-9]*'
  done | sort | uniq -c | tr -s ' \n' ' '
}
note "bridges per controller:$(controllers)"
probe_start
opened=0
# DioOpen tries the bridges in the order libusb lists them (the order of
# /sys/bus/usb/devices), setting up the link of every other board it meets
# on its way. Opened in that order, each search meets only boards already
# open, which refuse at once.
order=()
# (read, not cat: a process started under emulation costs a tenth of a
# second, and the bus has some fifty entries.)
for name in $(ls -f /sys/bus/usb/devices); do
  read -r serial 2>/dev/null <"/sys/bus/usb/devices/$name/serial" || continue
  [[ $serial =~ ^HXSIM0([0-9][0-9])$ ]] && order+=($((10#${BASH_REMATCH[1]})))
done
note "bus order of the boards: ${order[*]}"
times=""
for id in "${order[@]}"; do
  probe "open $id" 60 && [ "$PROBE_RESULT" = "$id" ] && opened=$((opened + 1))
  times+=" ${PROBE_MS:-?}"
done
note "each DioOpen, in that order, took (ms):$times"
check "one program opens all 16" test "$opened" -eq 16
driven=0
for id in $(seq 0 15); do probe "drive $id" && [ "$PROBE_RESULT" = 1 ] && driven=$((driven + 1)); done
check "each is driven in turn: directions, a write and a read back" test "$driven" -eq 16
expect "DioCloseAll() closes them" "closeall" 1
probe_stop
check "ftdi_sio has all 16 back" wait_for 10 at_least 16
start=$EPOCHREALTIME
"$HALVEXCTL" scan >"$HALVEX_RESULTS/scan-16.txt" 2>&1
seconds=$(awk -v a="$start" -v b="$EPOCHREALTIME" "BEGIN { printf \"%.1f\", b - a }")
check "halvexctl scan lists the 16 boards" grep -q '^16 boards answered' "$HALVEX_RESULTS/scan-16.txt"
figure scan_16_boards_s "$seconds" s
finish
