#!/usr/bin/env bash
# The fuzz targets under libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, for a bounded time over the committed corpus.
# HALVEX_FUZZ_SECONDS sets the whole time (default 60); docs/reliability.md
# tells how to run longer and how to replay a crash.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/fuzz  # the fuzz preset's
seconds=${HALVEX_FUZZ_SECONDS:-60}
cmake --preset fuzz >/dev/null

# Each target with its share of the time; new inputs go to a scratch
# directory, the committed corpus is only read.
targets=(fuzz_api fuzz_sim_config fuzz_usbip)
shares=(65 20 15)
cmake --build --preset fuzz  # the preset builds the fuzz targets alone

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1
figures="$build/figures.txt"
: >"$figures"
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  corpus=${target#fuzz_}
  time=$((seconds * shares[i] / 100))
  [ "$time" -ge 1 ] || time=1  # 0 would be libFuzzer's "no limit"
  mkdir -p "$scratch/$corpus"
  echo "--- $target for $time s"
  if ! "$build/tests/fuzz/$target" -max_total_time="$time" -print_final_stats=1 -timeout=10 -max_len=2048 \
      -artifact_prefix="$build/" "$scratch/$corpus" "tests/fuzz/corpus/$corpus" >"$build/$target.log" 2>&1; then
    tail -n 80 "$build/$target.log"
    echo "$target found a fault; the input is in $build/ (crash-*), replay it as docs/reliability.md says"
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$target.log")
  echo "$target: $runs executions in $time s" | tee -a "$figures"
done
