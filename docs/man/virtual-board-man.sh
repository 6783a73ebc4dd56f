#!/usr/bin/env bash
# Writes halvex-virtual-board.1 from the program's own --help and --version
# (help2man), with the sections its help has no room for.
# Usage: virtual-board-man.sh <halvex-virtual-board> <halvex-virtual-board.1>
set -euo pipefail
program=$1 out=$2
include=$(mktemp)
trap 'rm -f "$include"' EXIT
cat >"$include" <<'ROFF'
[EXAMPLES]
.nf
sudo modprobe vhci-hcd
sudo halvex-virtual-board --attach --boards 'board:0;board:1'

halvex-virtual-board --boards 'board:3,serial=LAB3' &
usbip list -r 127.0.0.1
sudo usbip attach -r 127.0.0.1 -b 1-1
.fi
[SECURITY]
USB/IP has no authentication and no encryption: whoever reaches the port can
use the boards. The server listens on 127.0.0.1 unless \-\-listen names
another address, and then warns; reach it from other machines through an SSH
tunnel instead. A malformed, truncated or oversized message ends its
connection with one line on standard error; the server goes on.
[SEE ALSO]
.BR usbip (8),
.BR halvexctl (1);
docs/virtual-board.md and docs/simulator.md in the halvex sources.
ROFF
help2man --no-info --no-discard-stderr --section 1 \
  --name "virtual boards on the USB bus, served over USB/IP" --include "$include" --output "$out" "$program"
