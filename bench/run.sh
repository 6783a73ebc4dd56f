#!/usr/bin/env bash
# Builds the benchmarks in build/bench (Release) and runs them:
#   bash bench/run.sh           everything: allocation and system-call
#                               checks, instruction counts, the full timed
#                               suite
#   bash bench/run.sh --quick   the checks, the instruction counts and a
#                               short smoke run of the timed suite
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
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALVEX_BUILD_TESTS=OFF \
  -DHALVEX_BUILD_EXAMPLES=OFF >/dev/null
targets=(halvex_instructions halvex_alloc_check)
have_bench=0
if cmake --build "$build" --target help | grep -q '^halvex_bench:'; then
  targets+=(halvex_bench)
  have_bench=1
fi
cmake --build "$build" --target "${targets[@]}"

echo "--- allocations"
"$build/bench/halvex_alloc_check"

echo "--- system calls of every entry point over the no-op driver"
bash bench/syscalls.sh "$build/bench/halvex_alloc_check"

echo "--- instructions per run (callgrind)"
bash bench/callgrind.sh "$build/bench/halvex_instructions"

if [ "$have_bench" = 0 ]; then
  echo "--- halvex_bench not built: Google Benchmark (libbenchmark-dev) is missing"
  exit 0
fi
echo "--- time per run"
if [ "$mode" = quick ]; then
  "$build/bench/halvex_bench" --benchmark_filter='^(DioWrite|DioRead|DioOpen\+DioClose/1)/' \
    --benchmark_min_time=0.01 --benchmark_color=false "$@"
else
  "$build/bench/halvex_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
    --benchmark_color=false "$@"
fi
