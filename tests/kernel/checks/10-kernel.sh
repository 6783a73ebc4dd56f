# The guest itself: the kernel's USB/IP host side, the serial driver and
# the traffic shaper load, and loopback is up.
. "$(dirname "$0")/../lib.sh"

check "vhci-hcd loads and offers its controllers" \
  sh -c 'modprobe vhci-hcd && test -e /sys/devices/platform/vhci_hcd.0/attach'
check "ftdi_sio loads" modprobe ftdi_sio
check "netem loads" modprobe sch_netem
check "loopback is up" sh -c 'ip -o link show lo | grep -q "[<,]UP[,>]"'
check "the usbip client is installed" usbip version
check "the library under test is the libftdi1 build" \
  sh -c 'ldd "$HALVEX_BUILD/libhalvex.so.1" | grep -q libftdi1'
note "kernel $(uname -r), $(nproc) CPUs"
finish
