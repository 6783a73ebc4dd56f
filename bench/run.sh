#!/usr/bin/env bash
# Builds the benchmarks in build/bench and runs them:
#   bash bench/run.sh           everything: the allocation and system-call
#                               checks, the instruction counts, the full timed
#                               suite, the simulated bus in real time (about
#                               six minutes)
#   bash bench/run.sh --quick   the checks, the instruction counts and short
#                               smoke runs of the timed parts (seconds)
# Extra arguments after the mode go to halvex_bench (e.g.
# --benchmark_filter=DioRead --benchmark_repetitions=5).
set -euo pipefail
cd "$(dirname "$0")/.."
mode=full
if [ "${1:-}" = "--quick" ]; then
  mode=quick
  shift
fi
build=build/bench
# RelWithDebInfo: the optimisation of the developer build, and symbols for
# the system-call stacks.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVEX_BUILD_TESTS=OFF \
  -DHALVEX_BUILD_EXAMPLES=ON >/dev/null
available=$(cmake --build "$build" --target help)
has() { grep -q "^$1:" <<<"$available"; }
targets=(halvex_instructions halvex_alloc_check)
for optional in halvex_bench halvex_sim_timing halvex_ftdi_latency demo; do
  if has "$optional"; then targets+=("$optional"); fi
done
cmake --build "$build" --target "${targets[@]}"

echo "--- allocations"
"$build/bench/halvex_alloc_check"

echo "--- system calls of every entry point over the no-op driver"
bash bench/syscalls.sh --opens "$build/bench/halvex_alloc_check"
if has demo; then
  echo "--- system calls of the demo on the simulated bus"
  bash bench/syscalls.sh --opens "$build/examples/demo"
fi

echo "--- instructions per run (callgrind)"
bash bench/callgrind.sh "$build/bench/halvex_instructions"

if has halvex_sim_timing; then
  echo "--- the simulated bus in real time against the wire"
  if [ "$mode" = quick ]; then
    "$build/bench/halvex_sim_timing" 10 160
  else
    "$build/bench/halvex_sim_timing" 1000 65535
  fi
fi

if has halvex_ftdi_latency; then
  echo "--- the libftdi layer: from a reply's arrival to FT_Read's return"
  if [ "$mode" = quick ]; then
    umockdev-wrapper "$build/bench/halvex_ftdi_latency" 5
  else
    umockdev-wrapper "$build/bench/halvex_ftdi_latency" 200
  fi
fi

if ! has halvex_bench; then
  echo "--- halvex_bench not built: Google Benchmark (libbenchmark-dev) is missing"
  exit 0
fi
echo "--- time per run"
if [ "$mode" = quick ]; then
  "$build/bench/halvex_bench" --benchmark_filter='^(DioWrite|DioRead|DioOpen\+DioClose/1)/' \
    --benchmark_min_time=0.01 "$@"
else
  "$build/bench/halvex_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true "$@"
fi
