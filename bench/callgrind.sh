#!/usr/bin/env bash
# Instructions per run of every case, through the library and through the
# baseline that makes the same driver calls directly, counted by callgrind:
# figures that do not depend on the machine's noise.
#
#   bench/callgrind.sh [path/to/halvex_instructions] [case filter]
#
# Each case runs in a window of its own, dumped by callgrind; the cost of an
# empty window of as many runs is taken off.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=${1:-$here/../build/bench/bench/halvex_instructions}
filter=${2:-}
command -v valgrind >/dev/null || { echo "callgrind.sh: valgrind is not installed" >&2; exit 1; }
[ -x "$program" ] || { echo "callgrind.sh: $program not built (see docs/performance.md)" >&2; exit 1; }

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
if ! valgrind --tool=callgrind --callgrind-out-file="$out/cg.%p" "$program" $filter >"$out/log" 2>&1; then
  cat "$out/log" >&2
  exit 1
fi

# Every dump in order: its label ("<case> <library|baseline|empty> <runs> <driver calls>") and its count.
for name in $(cd "$out" && ls cg.*.* | sort -t. -k3,3n); do
  label=$(sed -n 's/^desc: Trigger: Client Request: //p' "$out/$name")
  count=$(sed -n 's/^summary: //p' "$out/$name")
  echo "$label $count"
done | awk '
  $2 == "empty" { if (pending != "") { net[pending] = (raw[pending] - $5) / $3; pending = "" } next }
  {
    key = $1 " " $2; raw[key] = $5; pending = key
    if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1; calls[$1] = $4 }
  }
  END {
    printf "%-30s %7s %12s %12s %10s %8s\n", "case", "driver", "library Ir", "baseline Ir", "own Ir", "ratio"
    for (i = 1; i <= n; i++) {
      c = order[i]; lib = net[c " library"]; base = net[c " baseline"]
      ratio = (calls[c] > 0 && base > 0) ? sprintf("%8.2f", lib / base) : sprintf("%8s", "-")
      printf "%-30s %7d %12.1f %12.1f %10.1f %s\n", c, calls[c], lib, base, lib - base, ratio
    }
    print ""
    print "Ir: instructions per run, counted by callgrind; driver: driver calls per run;"
    print "own Ir: library minus baseline; ratio: library/baseline."
  }'
