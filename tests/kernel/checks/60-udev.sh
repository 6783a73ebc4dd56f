# A user other than root, with systemd-udevd running: without the shipped
# rule the board's node is root's and halvexctl doctor names the fix; with
# the rule installed a board plugged in is the plugdev group's, and a member
# opens it (detaching ftdi_sio) and closes it (giving it back).
. "$(dirname "$0")/../lib.sh"

user=halvexuser
# A user of its own (the overlay's /etc is the guest's), in group plugdev.
adduser_plugdev() {
  grep -q "^$user:" /etc/passwd && return 0
  echo "$user:x:4242:100::/nonexistent:/bin/sh" >>/etc/passwd &&
    sed -i "/^plugdev:/ { s/:\$/:$user/; t; s/\$/,$user/ }" /etc/group &&
    id -nG "$user" | grep -qw plugdev
}
check "a user in group plugdev" adduser_plugdev
as_user() { setpriv --reuid="$user" --regid=100 --init-groups env LD_LIBRARY_PATH="$HALVEX_BUILD" "$@"; }
# udev with the rules of udev and systemd alone, as on a machine with
# nothing else installed that gives FTDI bridges away (this machine may have
# such rules of other packages).
only_udev_rules() {
  mkdir -p /tmp/udev-rules &&
    dpkg -L udev systemd | grep '/udev/rules\.d/.*\.rules$' | xargs cp -t /tmp/udev-rules &&
    mount --bind /tmp/udev-rules /usr/lib/udev/rules.d
}
check "udev's rules are its own and systemd's" only_udev_rules
cleanup umount /usr/lib/udev/rules.d
rm -f /etc/udev/rules.d/60-halvex.rules
udevd=$(command -v systemd-udevd || echo /lib/systemd/systemd-udevd)
check "systemd-udevd runs" "$udevd" --daemon
cleanup udevadm control --exit
# The node of the bridge with this serial number.
node_of() {
  local name
  name=$(bridge_of "$1") || return 1
  printf '/dev/bus/usb/%03d/%03d\n' "$(cat "/sys/bus/usb/devices/$name/busnum")" \
    "$(cat "/sys/bus/usb/devices/$name/devnum")"
}

check "board 6 is plugged in without the rule" vboard_attach 1 "board:6"
check "udev has handled it" udevadm settle -t 30
node=$(node_of HXSIM006)
note "without the rule: $node is $(stat -c '%A %U:%G' "$node")"
check "without the rule the user may not write the node" as_user test ! -w "$node"
out=$(as_user "$PROBE" "open 6" 2>&1)
check "without the rule the user's DioOpen(6) returns -3" grep -q '^open 6 -> -3 ' <<<"$out"
as_user "$HALVEXCTL" doctor >"$HALVEX_RESULTS/doctor-without-rule.txt" 2>&1
check "without the rule halvexctl doctor names the rule to install" \
  grep -q 'install -m 644 drivers/ftdi/60-halvex.rules /etc/udev/rules.d/' "$HALVEX_RESULTS/doctor-without-rule.txt"
vboard_stop

mkdir -p /etc/udev/rules.d
install -m 644 "$HALVEX_SOURCE/drivers/ftdi/60-halvex.rules" /etc/udev/rules.d/
cleanup rm -f /etc/udev/rules.d/60-halvex.rules
# A udevd started afresh has the rule for certain; a reload is applied
# only from some later event on.
check "systemd-udevd is restarted with the rule" sh -c 'udevadm control --exit && "$1" --daemon' - "$udevd"
check "board 6 is plugged in with the rule installed" vboard_attach 1 "board:6"
check "udev has handled it" udevadm settle -t 30
node=$(node_of HXSIM006)
plugdev_node() { [ "$(stat -c '%a %G' "$node")" = "660 plugdev" ] || { udevadm info "$node"; false; }; }
check "the node is group plugdev, mode 660" wait_for 10 plugdev_node
check "udevadm test applies the rule to the bridge" \
  sh -c 'udevadm test "$(udevadm info -q path -n "$1")" 2>&1 | grep -q "60-halvex.rules"' - "$node"
PROBE_AS=(setpriv --reuid="$user" --regid=100 --init-groups)
probe_start LD_LIBRARY_PATH="$HALVEX_BUILD"
expect "the user opens board 6" "open 6" 6
expect "and it answers" "version 6" 16908291
detached() { ! tty_of HXSIM006; }
check "ftdi_sio is detached while the user has it open" detached
expect "the user's DioClose(6)" "close 6" 1
probe_stop
PROBE_AS=()
check "ftdi_sio is bound again after the user's DioClose" wait_for 5 tty_of HXSIM006
as_user "$HALVEXCTL" doctor >"$HALVEX_RESULTS/doctor-with-rule.txt" 2>&1
check "with the rule halvexctl doctor finds no problem for the user" grep -q 'no problem found' "$HALVEX_RESULTS/doctor-with-rule.txt"
finish
