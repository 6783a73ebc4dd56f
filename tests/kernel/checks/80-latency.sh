# Figures: time per exchange (DioRead: 1 byte out, 2 back) through the real
# stack against the wire floor (3 bytes of 10 bits at 38400 baud, 781 us),
# with the chip's latency timer at 2 ms (what the library sets) and 16 ms
# (the chip's own default; the library's request is changed by a preload).
. "$(dirname "$0")/../lib.sh"

check "board 0 is attached" vboard_attach 1 "board:0"
figure wire_floor_us 781 us
# bench_figure NAME N: N reads of board 0 through the probe; figures NAME_*.
bench_figure() {
  if probe "bench 0 $2" 120 && [[ $PROBE_LINE =~ -\>\ ([0-9]+)\ ([0-9]+)\ ([0-9]+)\ us,\ ([0-9]+)\ failed ]]; then
    pass "$2 exchanges ($1)"
    figure "${1}_mean_us" "${BASH_REMATCH[1]}" us
    figure "${1}_min_us" "${BASH_REMATCH[2]}" us
    figure "${1}_max_us" "${BASH_REMATCH[3]}" us
    [ "${BASH_REMATCH[4]}" = 0 ] || fail "every exchange succeeds ($1)" "${BASH_REMATCH[4]} failed"
  else
    fail "$2 exchanges ($1)" "${PROBE_LINE:-no answer}"
  fi
}
for ms in 2 16; do
  probe_start HALVEX_KERNEL_LATENCY_MS=$ms LD_PRELOAD="$HALVEX_BUILD/tests/kernel/kernel_latency_shim.so"
  expect "DioOpen(0) with the latency timer at $ms ms" "open 0" 0
  bench_figure "exchange_latency_${ms}ms" 200
  expect "DioClose(0)" "close 0" 1
  probe_stop
done
finish
