# Sourced by the check groups in checks/: runs checks by name and reports
# each one. Inside the guest, as root, from the source tree.
#
#   check NAME COMMAND [ARG...]   passes when COMMAND exits 0; its output is
#                                 shown only when it fails
#   pass NAME / fail NAME [WHY]   for a check decided by the group itself
#   note TEXT                     a line of the report that is no check
#   figure NAME VALUE [UNIT]      a measured figure, also kept in
#                                 $HALVEX_RESULTS/figures.txt
#   cleanup COMMAND...            run when the group ends, last added first
#   finish                        ends the group: status 1 if a check failed
#
# HALVEX_SOURCE is the source tree, HALVEX_BUILD the build under test
# (default build/dev), HALVEX_GROUP the group's name.
set -uo pipefail
HALVEX_SOURCE=${HALVEX_SOURCE:-$PWD}
HALVEX_BUILD=${HALVEX_BUILD:-$HALVEX_SOURCE/build/dev}
HALVEX_RESULTS=${HALVEX_RESULTS:-/tmp}
HALVEX_GROUP=${HALVEX_GROUP:-$(basename "$0" .sh)}
export HALVEX_SOURCE HALVEX_BUILD HALVEX_RESULTS HALVEX_GROUP
_passed=0
_failed=0
_cleanups=()

pass() {
  _passed=$((_passed + 1))
  echo "PASS $HALVEX_GROUP: $1"
  echo "PASS $HALVEX_GROUP: $1" >>"$HALVEX_RESULTS/checks.txt"
}
fail() {
  _failed=$((_failed + 1))
  echo "FAIL $HALVEX_GROUP: $1"
  echo "FAIL $HALVEX_GROUP: $1" >>"$HALVEX_RESULTS/checks.txt"
  [ $# -lt 2 ] || printf '%s\n' "$2" | sed 's/^/    /'
}
check() {
  local name=$1 out
  shift
  if out=$("$@" 2>&1); then
    pass "$name"
  else
    fail "$name" "$(printf '%s\n' "$out" | tail -n 40)"
  fi
}
note() { echo "     $HALVEX_GROUP: $*"; }
figure() {
  echo "     $HALVEX_GROUP: figure $1 = $2${3:+ $3}"
  echo "$HALVEX_GROUP $1 $2${3:+ $3}" >>"$HALVEX_RESULTS/figures.txt"
}
cleanup() { _cleanups=("$*" "${_cleanups[@]}"); }
_run_cleanups() {
  local c
  for c in "${_cleanups[@]}"; do eval "$c" >/dev/null 2>&1 || true; done
  _cleanups=()
}
trap _run_cleanups EXIT
finish() {
  _run_cleanups
  echo "     $HALVEX_GROUP: $_passed passed, $_failed failed"
  echo "$HALVEX_GROUP" >>"$HALVEX_RESULTS/finished.txt"
  [ "$_failed" -eq 0 ]
  exit
}

# Waits up to SECONDS (fractions allowed) for COMMAND to succeed.
wait_for() {
  local seconds=$1 tries
  shift
  tries=$(awk -v s="$seconds" 'BEGIN { print int(s * 10) + 1 }')
  while [ "$tries" -gt 0 ]; do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
    tries=$((tries - 1))
  done
  "$@"
}
