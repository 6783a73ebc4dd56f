// The ttys of the kernel's FTDI serial driver (ftdi_sio), as sysfs shows
// them: one place for the walk, shared by the tty driver and halvexctl
// doctor. Nothing here opens a tty or allocates.
//
// Every port of ftdi_sio is /sys/bus/usb-serial/devices/ttyUSBn, a child of
// its USB interface, itself a child of the USB device whose attributes
// (busnum, devpath, product, serial, idVendor, idProduct, bcdDevice) tell the
// bridge. The ports are listed by USB bus, then the device's port path
// ("1.4.2" numerically), then the interface number, so the same bridges in
// the same sockets always come out in the same order, whatever ttyUSB
// numbers the kernel handed out.
#ifndef HALVEX_DRIVERS_TTY_TTY_PORTS_H
#define HALVEX_DRIVERS_TTY_TTY_PORTS_H

#include <cstddef>

namespace halvex::tty {

// The kernel's FTDI serial driver, by the name sysfs gives it.
inline constexpr char kSerialDriver[] = "ftdi_sio";
// Where the kernel's USB serial drivers list their ports.
inline constexpr char kSerialDevices[] = "/sys/bus/usb-serial/devices";
// Most ports a walk reports; more are left out.
inline constexpr int kMaxPorts = 64;
// Most levels of hubs in a USB port path.
inline constexpr int kMaxDepth = 7;

struct TtyPort {
  char name[32];  // "ttyUSB0": the node is /dev/<name>
  unsigned bus;
  unsigned path[kMaxDepth];  // the port path, hub by hub
  int depth;
  unsigned interface;  // the bridge's interface: 0, or 0 to 3 on multi-port chips
  unsigned number;     // n of ttyUSBn, the last tie-breaker
};

// Fills ports with the ttys bound by ftdi_sio, in the order above; returns
// how many (at most max), or -1 when sysfs cannot be read at all.
int ListPorts(TtyPort *ports, int max);

// "/sys/bus/usb-serial/devices/<name>" with `below` appended ("" for the
// port itself, "/.." for its interface, "/../.." for its USB device).
// False when it does not fit.
bool PortPath(const char *name, const char *below, char *out, std::size_t size);

// The attribute `attribute` of the port's sysfs directory `below` (as for
// PortPath), without its trailing newline, cut to size - 1 bytes and
// NUL-terminated. False, with out empty, when it cannot be read.
bool ReadPortAttribute(const char *name, const char *below, const char *attribute, char *out, std::size_t size);

// The node of the tty: "/dev/<name>".
bool NodePath(const char *name, char *out, std::size_t size);

}  // namespace halvex::tty

#endif  // HALVEX_DRIVERS_TTY_TTY_PORTS_H
