#!/usr/bin/env bash
# Every test of halvex: installs what is missing, then runs each stage in
# tools/test-stages in order. A stage that fails stops the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup-debian.sh
passed=0
for stage in tools/test-stages/*.sh; do
  echo "=== ${stage##*/}"
  start=$SECONDS
  bash "$stage"
  echo "=== ${stage##*/} passed in $((SECONDS - start)) s"
  passed=$((passed + 1))
done
echo "stages: $passed passed, 0 failed"
