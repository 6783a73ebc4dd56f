#!/usr/bin/env bash
# The default Linux build (the libftdi1 driver) through a real Linux kernel:
# Debian's kernel booted in QEMU (tests/kernel/boot.sh) runs the check
# groups of tests/kernel/checks against virtual boards on its USB bus and
# reports each check by name. Two guests (HALVEX_KERNEL_GUESTS) share the
# groups: a guest spends most of its time waiting on time-outs and the
# board's wire, so two fit on two cores. The kernel is fetched once into a
# cache; each guest's results are in build/kernel/stage/guest-N, the figures
# of all in build/kernel/stage/figures.txt. Fails, saying why, where QEMU
# cannot run.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset dev >/dev/null
cmake --build --preset dev
stage=build/kernel/stage
rm -rf "$stage"
mkdir -p "$stage/queue"
kernel=$(bash tests/kernel/boot.sh --fetch)
export HALVEX_KERNEL_DIR=$kernel
echo "kernel: $(cat "$kernel/release") from ${kernel##*/}"
guests=${HALVEX_KERNEL_GUESTS:-2}
pids=()
for n in $(seq 1 "$guests"); do
  mkdir -p "$stage/guest-$n"
  bash tests/kernel/boot.sh --timeout "${HALVEX_KERNEL_TIMEOUT:-1500}" --results "$stage/guest-$n" \
    --share "$stage/queue" tests/kernel/guest.sh 2>&1 | sed -u "s/^/[$n] /" &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
for n in $(seq 1 "$guests"); do
  # A guest whose boot failed has no verdict of its own in checks.txt.
  [ -s "$stage/guest-$n/status" ] && [ "$(cat "$stage/guest-$n/status")" = 0 ] || status=1
done
cat "$stage"/guest-*/figures.txt >"$stage/figures.txt" 2>/dev/null || true
passed=$(cat "$stage"/guest-*/checks.txt 2>/dev/null | grep -c '^PASS ' || true)
failed=$(cat "$stage"/guest-*/checks.txt 2>/dev/null | grep -c '^FAIL ' || true)
grep -h '^FAIL ' "$stage"/guest-*/checks.txt 2>/dev/null || true
echo "kernel stage: $passed passed, $failed failed"
[ "$status" -eq 0 ] && [ "$failed" -eq 0 ]
