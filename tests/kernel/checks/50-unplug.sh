# A real unplug (the server's connection closed, the kernel disconnects the
# device) in the middle of a call and in the middle of a 65535-byte upload:
# the call fails within its time-outs, nothing hangs, the board is gone for
# DioOpen; plugged in again, it opens again.
. "$(dirname "$0")/../lib.sh"

# unplug_during NAME DESCRIPTION COMMAND: opens board 5 of DESCRIPTION,
# starts COMMAND and unplugs the board a second later.
unplug_during() {
  local what=$1
  check "board 5 is attached ($what)" vboard_attach 1 "$2"
  probe_start
  expect "DioOpen(5) ($what)" "open 5" 5
  echo "$3" >&"${PROBE_CO[1]}"
  sleep 1
  check "the board is unplugged ($what)" vboard_stop
  probe_answer 20
  if [ "$PROBE_RESULT" = 0 ]; then
    pass "the call in progress fails ($what)"
  else
    fail "the call in progress fails ($what)" "${PROBE_LINE:-no answer within 20 s}"
  fi
  note "$3, unplugged after 1 s: ${PROBE_LINE:-no answer}"
  # The driver's close reports the vanished device; the slot is freed all
  # the same, so DioOpen searches again (-3) rather than finding it in use.
  expect "DioClose(5) reports the vanished device ($what)" "close 5" 0
  expect "DioOpen(5) of the unplugged board returns -3 ($what)" "open 5" -3
  check "plugged in again ($what)" vboard_attach 1 "board:5"
  expect "DioOpen(5) opens the board again ($what)" "open 5" 5
  expect "and it answers ($what)" "version 5" 16908291
  expect "DioClose(5) ($what)" "close 5" 1
  probe_stop
  vboard_stop
}
# The board drops the reply, so DioGetVersion is waiting for it.
unplug_during "mid-call" "board:5,drop=2" "version 5"
# 65535 bytes take about 17 s on the wire at 38400 baud.
unplug_during "mid-upload" "board:5" "upload 5 65535"
finish
