// halvexctl doctor: for a person whose board is not found. Lists the FTDI
// USB-serial bridges libusb sees and, for each, whether this user may open
// it, whether the kernel's serial driver holds it, and whether the udev rule
// that grants access is installed; prints the fix for each problem found.
#ifndef HALVEXCTL_DOCTOR_H
#define HALVEXCTL_DOCTOR_H

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace halvexctl {

struct DoctorReport {
  std::vector<std::string> lines;                                  // for a person
  nlohmann::ordered_json json = nlohmann::ordered_json::object();  // for --json
  int problems = 0;
};

// rulesDirs: where to look for the udev rule; empty for udev's own
// directories.
DoctorReport RunDoctor(const std::vector<std::string> &rulesDirs);

// The same for the tty driver (the kernel's ftdi_sio, /dev/ttyUSBn): the
// ttys the driver sees and which belong to boards, whether this user may
// open each (permissions, the dialout group), whether another process holds
// it, and its latency timer (the kernel's 16 ms, or 2 ms by the udev rule).
// rulesDirs as above.
DoctorReport RunTtyDoctor(const std::vector<std::string> &rulesDirs);

// The USB/IP virtual host controller ("vhci_hcd.0") through which the kernel
// reaches the USB device of this sysfs name ("3-1", "1-1.2"); empty when the
// device is on a controller of this machine or is not there. Such a device
// is plugged into another machine (or served by a program on this one), and
// every exchange with it crosses the network.
std::string UsbIpController(const std::string &sysName);

}  // namespace halvexctl

#endif  // HALVEXCTL_DOCTOR_H
