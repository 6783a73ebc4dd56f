#!/usr/bin/env bash
# Runs inside the guest (tests/kernel/boot.sh tests/kernel/guest.sh): every
# check group in checks/, or the ones named (by file name, with or without
# .sh), each in its own bash under a time limit; totals at the end. Exits 1
# when a check failed or a group did not end well. With HALVEX_SHARE set,
# several guests share the groups: each runs those it claims first (a
# directory made in $HALVEX_SHARE/claimed).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export HALVEX_SOURCE=${HALVEX_SOURCE:-$PWD}
export HALVEX_RESULTS=${HALVEX_RESULTS:-/tmp}
limit=${HALVEX_GROUP_TIMEOUT:-300}
: >"$HALVEX_RESULTS/checks.txt"
: >"$HALVEX_RESULTS/figures.txt"
: >"$HALVEX_RESULTS/finished.txt"

groups=()
if [ $# -eq 0 ]; then
  # The long groups (those that ask for a longer limit) first, so that
  # guests sharing the groups end at about the same time.
  groups=($(grep -l '^# limit: ' "$here"/checks/*.sh) $(grep -L '^# limit: ' "$here"/checks/*.sh))
else
  for name in "$@"; do groups+=("$here/checks/${name%.sh}.sh"); done
fi
broken=0
[ -z "${HALVEX_SHARE:-}" ] || mkdir -p "$HALVEX_SHARE/claimed"
for group in "${groups[@]}"; do
  name=$(basename "$group" .sh)
  if [ -n "${HALVEX_SHARE:-}" ] && ! mkdir "$HALVEX_SHARE/claimed/$name" 2>/dev/null; then
    continue
  fi
  echo "--- $name"
  start=$SECONDS
  # A group may ask for a longer limit with a line "# limit: SECONDS".
  group_limit=$(sed -n 's/^# limit: \([0-9]\+\)$/\1/p' "$group" | head -n1)
  group_limit=${group_limit:-$limit}
  HALVEX_GROUP=$name timeout -k 5 "$group_limit" bash "$group"
  status=$?
  why=""
  if [ "$status" -eq 124 ]; then
    why="did not end within $group_limit s"
  elif ! grep -qx "$name" "$HALVEX_RESULTS/finished.txt"; then
    why="ended (status $status) before its finish"
  elif [ "$status" -ne 0 ] && ! grep -q "^FAIL $name: " "$HALVEX_RESULTS/checks.txt"; then
    why="ended with status $status"
  fi
  if [ -n "$why" ]; then
    echo "FAIL $name: the group $why"
    echo "FAIL $name: the group $why" >>"$HALVEX_RESULTS/checks.txt"
  fi
  echo "--- $name: $((SECONDS - start)) s"
done
passed=$(grep -c '^PASS ' "$HALVEX_RESULTS/checks.txt")
failed=$(grep -c '^FAIL ' "$HALVEX_RESULTS/checks.txt")
echo "kernel: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
