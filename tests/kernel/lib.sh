# Sourced by the check groups in checks/: runs checks by name and reports
# each one. Inside the guest, as root, from the source tree.
#
#   check NAME COMMAND [ARG...]   passes when COMMAND (run in this shell) exits 0; its output is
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
_check_start=$EPOCHREALTIME

_report() {  # _report PASS|FAIL NAME SECONDS
  echo "$1 $HALVEX_GROUP: $2 ($3 s)"
  echo "$1 $HALVEX_GROUP: $2" >>"$HALVEX_RESULTS/checks.txt"
}
# Seconds since an $EPOCHREALTIME, to a tenth, without a process.
_since() {
  local us=$((${EPOCHREALTIME/./} - ${1/./}))
  echo "$((us / 1000000)).$((us / 100000 % 10))"
}
pass() {
  _passed=$((_passed + 1))
  _report PASS "$1" "$(_since "${_check_start:-$EPOCHREALTIME}")"
  _check_start=$EPOCHREALTIME
}
fail() {
  _failed=$((_failed + 1))
  _report FAIL "$1" "$(_since "${_check_start:-$EPOCHREALTIME}")"
  _check_start=$EPOCHREALTIME
  [ $# -lt 2 ] || printf '%s\n' "$2" | sed 's/^/    /'
}
# The command runs in this shell, so what it starts or sets (a server, a
# variable, a cleanup) stays; its output goes to a file, shown on failure.
check() {
  local name=$1 status
  shift
  "$@" >/tmp/halvex-check.out 2>&1
  status=$?
  if [ "$status" -eq 0 ]; then
    pass "$name"
  else
    fail "$name" "$(tail -n 40 /tmp/halvex-check.out)"
  fi
  return "$status"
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

# --- virtual boards and the library under test
VBOARD=${HALVEX_VIRTUAL_BOARD:-$HALVEX_BUILD/tools/virtual-board/halvex-virtual-board}
PROBE=$HALVEX_BUILD/tests/kernel/kernel_probe
HALVEXCTL=$HALVEX_BUILD/tools/halvexctl/halvexctl
export LD_LIBRARY_PATH=$HALVEX_BUILD  # libhalvex.so.1 of the build under test, not the simulator's

# The FTDI bridges the kernel has enumerated, and those ftdi_sio has bound.
bridges() { grep -lx 0403 /sys/bus/usb/devices/*/idVendor 2>/dev/null | wc -l; }
bound() { ls /sys/bus/usb/drivers/ftdi_sio 2>/dev/null | grep -c ':1\.0$'; }
# The sysfs name ("1-2") of the bridge with this serial number.
bridge_of() {
  local found
  found=$(grep -lx -- "$1" /sys/bus/usb/devices/*/serial 2>/dev/null) || return 1
  found=${found%%$'\n'*}
  found=${found%/serial}
  echo "${found##*/}"
}
# The tty ("ttyUSB0") ftdi_sio gives the bridge with this serial number;
# fails when none.
tty_of() {
  local name tty
  name=$(bridge_of "$1") || return 1
  for tty in "/sys/bus/usb/devices/$name/$name:1.0"/ttyUSB*; do
    [ -e "$tty" ] && { echo "${tty##*/}"; return 0; }
  done
  return 1
}

# vboard_attach COUNT DESCRIPTION: one server of the boards DESCRIPTION
# describes (as HALVEX_SIM does), attached to the local vhci-hcd; waits until
# the kernel has COUNT bridges more, each bound to ftdi_sio. VBOARD_PID is
# the server; stopping it is unplugging every board it serves.
vboard_attach() {
  local want=$(($(bound) + $1))
  "$VBOARD" --attach --boards "$2" >>"$HALVEX_RESULTS/$HALVEX_GROUP.vboard.log" 2>&1 &
  VBOARD_PID=$!
  cleanup vboard_stop "$VBOARD_PID"
  wait_for 30 at_least "$want"
}
at_least() { [ "$(bound)" -ge "$1" ]; }
# vboard_stop [PID]: stops the server and waits until its bridges are gone.
vboard_stop() {
  local pid=${1:-$VBOARD_PID} before
  before=$(bridges)
  kill "$pid" 2>/dev/null || return 0
  wait_for 5 gone "$pid" || kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  [ "$before" -eq 0 ] || wait_for 10 fewer_than "$before"
}
gone() { ! kill -0 "$1" 2>/dev/null; }
fewer_than() { [ "$(bridges)" -lt "$1" ]; }

# The probe (probe.c) as a coprocess: probe_start [VAR=VALUE...], then
# `probe COMMAND [SECONDS]` sends one command and sets PROBE_RESULT and
# PROBE_MS from its answer (fails when none came within SECONDS, default
# 15). PROBE_AS, an array, is a command the probe runs under (another user).
probe_start() {
  coproc PROBE_CO { exec ${PROBE_AS[@]+"${PROBE_AS[@]}"} env "$@" "$PROBE" 2>&1; }
  PROBE_PID=$PROBE_CO_PID
  cleanup probe_stop
}
probe() {
  PROBE_LINE="" PROBE_RESULT="" PROBE_MS=""
  echo "$1" >&"${PROBE_CO[1]}" || return 1
  probe_answer "${2:-15}"
}
# probe_answer SECONDS: reads the answer to a command sent earlier.
probe_answer() {
  IFS= read -r -t "$1" PROBE_LINE <&"${PROBE_CO[0]}" || return 1
  if [[ $PROBE_LINE =~ \ -\>\ ([^ ]*)\ in\ ([0-9]+)\ ms$ ]]; then
    PROBE_RESULT=${BASH_REMATCH[1]}
    PROBE_MS=${BASH_REMATCH[2]}
  fi
}
# expect NAME COMMAND WANT [SECONDS]: a check that the probe's COMMAND
# returns WANT.
expect() {
  if probe "$2" "${4:-15}" && [ "$PROBE_RESULT" = "$3" ]; then
    pass "$1"
  else
    fail "$1" "$2: wanted $3, got ${PROBE_LINE:-no answer within ${4:-15} s}"
  fi
}
probe_stop() {
  [ -n "${PROBE_PID:-}" ] || return 0
  { echo quit >&"${PROBE_CO[1]}"; } 2>/dev/null
  sleep 0.2
  kill "$PROBE_PID" 2>/dev/null
  wait "$PROBE_PID" 2>/dev/null
  PROBE_PID=""
}
