#!/usr/bin/env bash
# The wire trace from halvex.dll under wine: demo.exe traced on the simulator
# built as ftd2xx.dll, then replayed from that trace with the same results.
#   check-trace.sh <wine> <demo.exe> <work directory>
set -euo pipefail
wine=$1 demo=$2 work=$3
mkdir -p "$work"
cd "$work"
rm -f demo.trace
results() { tr -d '\r' | grep '^  Dio'; }
HALVEX_TRACE=demo.trace "$wine" "$demo" | results >traced.txt
head -n 1 demo.trace | tr -d '\r' | grep -Eq '^halvex-trace 1 halvex [0-9]+\.[0-9]+\.[0-9]+$' ||
  { echo "check-trace: no trace header in $work/demo.trace" >&2; exit 1; }
grep -q '> DioWriteA(0, 0x3c)' demo.trace || { echo "check-trace: DioWriteA not traced" >&2; exit 1; }
grep -Eq 'FT_Write h=0x[0-9a-f]+ n=2 \[51 3c\] -> 0 written=2' demo.trace ||
  { echo "check-trace: the write of DioWriteA not traced" >&2; exit 1; }
[ "$(wc -l <traced.txt)" -eq 90 ] || { echo "check-trace: the traced demo gave $(wc -l <traced.txt) results" >&2; exit 1; }
HALVEX_SIM=replay:demo.trace "$wine" "$demo" 2>replay.err | results >replayed.txt
if ! diff -u traced.txt replayed.txt || [ -s replay.err ]; then
  cat replay.err >&2
  echo "check-trace: the replay under wine differs from the traced run" >&2
  exit 1
fi
echo "check-trace: $(wc -l <demo.trace) lines traced, 90 results replayed alike"
