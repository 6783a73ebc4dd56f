#!/usr/bin/env bash
# How long `halvexctl scan` takes on the simulated bus in real time
# (HALVEX_SIM's `timing`) with 1, 8 and 16 boards, against one search of the
# bus for each of the 128 IDs (scan --search). The boards hold the highest
# IDs, the worst case for a search from ID 0 up.
#   bash bench/scan.sh [BUILD_DIR]     default build/dev; five runs a figure, the median
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/dev}
ctl=$build/tools/halvexctl/halvexctl
[ -x "$ctl" ] || { echo "scan.sh: no $ctl; build first" >&2; exit 2; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
run() {  # bus, scan arguments...
  local bus=$1
  shift
  for _ in 1 2 3 4 5; do
    local start end
    start=$(date +%s.%N)
    LD_LIBRARY_PATH=$build/sim HALVEX_SIM="$bus" "$ctl" scan "$@" >/dev/null
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
  done | median
}
printf '%-7s %-22s %-22s\n' boards "scan (s)" "scan --search (s)"
for n in 1 8 16; do
  bus=timing
  for ((i = 0; i < n; i++)); do bus="$bus;board:$((127 - i))"; done
  printf '%-7s %-22.3f %-22.3f\n' "$n" "$(run "$bus")" "$(run "$bus" --search)"
done
