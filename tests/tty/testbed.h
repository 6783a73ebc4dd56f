// Bridges as sysfs shows them once the kernel's FTDI serial driver has bound
// them, on a umockdev testbed: the USB device, its interface, the
// usb-serial port and the tty, whose node is a pseudo-terminal with its far
// end in the test's hands. For the tty driver's tests and halvexctl doctor's.
#ifndef HALVEX_TESTS_TTY_TESTBED_H
#define HALVEX_TESTS_TTY_TESTBED_H

#include <gtest/gtest.h>
#include <umockdev.h>

#include <filesystem>
#include <string>

namespace tty_test {

struct Bridge {
  unsigned bus = 1;
  std::string devpath = "1";  // the port path: "1", "1.4", "2.10"
  unsigned tty = 0;           // ttyUSBn
  std::string product = "PORTBOX";
  std::string serial = "HX01";  // empty: the device has none
  std::string latency = "16";   // empty: no latency_timer attribute
  unsigned interface = 0;
  std::string driver = "ftdi_sio";
  unsigned devnum = 2;
};

// Adds the bridge (its USB device only once, for the second port of a
// chip); returns the sysfs path of its usb-serial port, below /sys.
inline std::string AddBridge(UMockdevTestbed *testbed, const Bridge &b) {
  const std::string bus = std::to_string(b.bus);
  const std::string usb = "/devices/pci0000:00/0000:00:14.0/usb" + bus + "/" + bus + "-" + b.devpath;
  const std::string iface = usb + "/" + bus + "-" + b.devpath + ":1." + std::to_string(b.interface);
  const std::string name = "ttyUSB" + std::to_string(b.tty);
  std::string record;
  if (!std::filesystem::exists(std::string(umockdev_testbed_get_root_dir(testbed)) + "/sys" + usb)) {
    record = "P: " + usb + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: busnum=" + bus +
             "\\n\nA: devnum=" + std::to_string(b.devnum) + "\\n\nA: devpath=" + b.devpath +
             "\\n\nA: idVendor=0403\\n\nA: idProduct=6001\\n\nA: bcdDevice=0600\\n\nA: product=" + b.product + "\\n\n";
    if (!b.serial.empty()) record += "A: serial=" + b.serial + "\\n\n";
    record += "\n";
  }
  record += "P: " + iface + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceNumber=0" +
            std::to_string(b.interface) + "\\n\n\nP: " + iface + "/" + name +
            "\nE: SUBSYSTEM=usb-serial\nL: driver=../../../../../../../bus/usb-serial/drivers/" + b.driver + "\n";
  if (!b.latency.empty()) record += "A: latency_timer=" + b.latency + "\\n\n";
  record += "\nP: " + iface + "/" + name + "/tty/" + name + "\nN: " + name + "\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/" +
            name + "\n";
  GError *error = nullptr;
  EXPECT_TRUE(umockdev_testbed_add_from_string(testbed, record.c_str(), &error)) << (error ? error->message : "?");
  if (error != nullptr) g_error_free(error);
  return iface + "/" + name;
}

}  // namespace tty_test

#endif  // HALVEX_TESTS_TTY_TESTBED_H
