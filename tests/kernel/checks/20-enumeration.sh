# The virtual boards on the kernel's USB bus: the default bus (a bridge of
# another description, boards 0 and 1) enumerated through vhci-hcd, each
# bridge an FT232R to ftdi_sio, and halvexctl doctor seeing them.
. "$(dirname "$0")/../lib.sh"

check "the virtual board is built" test -x "$VBOARD"
check "the kernel enumerates the three bridges and ftdi_sio binds each" vboard_attach 3 ""
board=$(bridge_of HXSIM000)
check "board 0's bridge is 0403:6001, release 6.00, product PORTBOX" \
  test "$(cat /sys/bus/usb/devices/$board/{idVendor,idProduct,bcdDevice,product} | tr '\n' ' ')" = "0403 6001 0600 PORTBOX "
check "ftdi_sio takes it for an FT232R" sh -c 'dmesg | grep -q "Detected FT232R"'
ttys() { tty_of FTSIM000 && tty_of HXSIM000 && tty_of HXSIM001; }
check "each bridge has its tty" ttys
doctor=$("$HALVEXCTL" doctor 2>&1)
check "halvexctl doctor finds no problem as root" grep -q "no problem found" <<<"$doctor"
check "halvexctl doctor says the bridges are reached over USB/IP" \
  test "$(grep -c 'reached over USB/IP (vhci_hcd.0)' <<<"$doctor")" -eq 3
check "halvexctl doctor tells the other bridge is no board" grep -q 'not a halvex board' <<<"$doctor"
scan=$("$HALVEXCTL" scan 2>&1)
check "halvexctl scan lists boards 0 and 1" grep -q '^2 boards answered' <<<"$scan"
check "halvexctl scan says they are reached over USB/IP" grep -q '^note: boards 0, 1 reached over USB/IP' <<<"$scan"
finish
