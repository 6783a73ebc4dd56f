// halvexctl doctor on a umockdev testbed: simulated FT232R bridges that
// libusb enumerates and opens as it would real ones.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "doctor.h"
#include "testbed.h"

namespace {

// Each test shapes a simulated bus, runs the doctor once and searches its report for the text
// lines, the problem count and the JSON fields. The shaping is done by attaching a bridge, copying
// the udev rule into a temporary directory, binding a serial driver or narrowing the mode of the
// device node. The fixture owns that directory for the length of one test and hands it to the
// doctor as the place to look for rules. Tests about refused access also run the doctor under
// another user id, since root passes mode bits.
class Doctor : public ftdi_test::Testbed {
 protected:
  // mkdtemp writes the final name over the X's, so the path has to be a writable array. It makes
  // the directory with mode 0700, which is why CloseNode has to widen it before another user can
  // look inside.
  void SetUp() override {
    Testbed::SetUp();
    char dir[] = "/tmp/halvexctl-rules-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    rulesDir_ = dir;
  }
  // rmdir takes only an empty directory, so the rule file goes first. In a test that never
  // installed the rule, remove just fails and nothing depends on its result.
  void TearDown() override {
    std::remove((rulesDir_ + "/60-halvex.rules").c_str());
    rmdir(rulesDir_.c_str());
    Testbed::TearDown();
  }
  void InstallRule() {
    std::ifstream in(HALVEX_UDEV_RULE);
    std::ofstream out(rulesDir_ + "/60-halvex.rules");
    out << in.rdbuf();
  }
  halvexctl::DoctorReport Run() { return halvexctl::RunDoctor({rulesDir_}); }
  // The device node of the chip at this address, closed to everyone but its owner.
  void CloseNode(int address) {
    // The node's name pads the address to three digits: address 4 on bus 1 is
    // /dev/bus/usb/001/004, looked up under the testbed's root.
    char node[64];
    std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03d", address);
    // The rest of the test bed stays open to the user who is refused the node.
    ASSERT_EQ(std::system(("chmod -R a+rwX '" + root_ + "' '" + rulesDir_ + "'").c_str()), 0);
    // This has to follow the recursive chmod above, which would otherwise open the node again.
    ASSERT_EQ(chmod((root_ + node).c_str(), 0600), 0) << root_ + node;
  }
  // The kernel's serial driver bound to the chip's interface, with its tty,
  // as sysfs shows them.
  void BindSerialDriver(int address) {
    // Call this after Attach for the same address, which also serves as the port number here: 4
    // gives 1-4 and its interface 1-4:1.0. The empty line in the record separates the interface
    // from its tty, and the escaped \n is part of the attribute's value, while the real newline
    // after it ends the record's line.
    char record[512];
    std::snprintf(record, sizeof record,
                  "P: /devices/pci0000:00/0000:00:14.0/usb1/1-%d/1-%d:1.0\n"
                  "E: SUBSYSTEM=usb\n"
                  "E: DEVTYPE=usb_interface\n"
                  "E: DRIVER=ftdi_sio\n"
                  "L: driver=../../../../../../bus/usb/drivers/ftdi_sio\n"
                  "A: bInterfaceNumber=00\\n\n"
                  "\n"
                  "P: /devices/pci0000:00/0000:00:14.0/usb1/1-%d/1-%d:1.0/ttyUSB0\n"
                  "E: SUBSYSTEM=usb-serial\n",
                  address, address, address, address);
    GError *error = nullptr;
    ASSERT_TRUE(umockdev_testbed_add_from_string(testbed_, record, &error)) << (error ? error->message : "?");
  }
  // Runs the doctor as a user other than the node's owner.
  halvexctl::DoctorReport RunAsAnotherUser() {
    if (geteuid() != 0) return Run();
    // Only the effective user changes, so the process can still return to root afterwards. Without
    // that return, TearDown and later tests would run as user 65534.
    EXPECT_EQ(seteuid(65534), 0);
    halvexctl::DoctorReport report = Run();
    EXPECT_EQ(seteuid(0), 0);
    return report;
  }

  std::string rulesDir_;
};

// Joins the lines so that one substring search covers the report and a failed count can print all
// of it.
std::string Text(const halvexctl::DoctorReport &report) {
  std::string text;
  for (const auto &line : report.lines) text += line + "\n";
  return text;
}

using ::testing::HasSubstr;
using ::testing::Not;

TEST_F(Doctor, NoBridgeOnTheBusIsAProblemWithItsFix) {
  const auto report = Run();
  EXPECT_EQ(report.problems, 1) << Text(report);
  EXPECT_THAT(Text(report), HasSubstr("libusb sees no FTDI USB-serial bridge (vendor 0403)"));
  EXPECT_THAT(Text(report), HasSubstr("lsusb -d 0403:"));
}

TEST_F(Doctor, ABoardThatOpensWithTheRuleInstalledIsFine) {
  // Address 3 has to come back in three places: as device 3, as node 003 and in the serial
  // HX000003.
  Attach(3, 5);
  InstallRule();
  const auto report = Run();
  const std::string text = Text(report);
  EXPECT_EQ(report.problems, 0) << text;
  EXPECT_THAT(text, HasSubstr("bridge 0403:6001 on bus 1, device 3 (/dev/bus/usb/001/003)"));
  EXPECT_THAT(text, HasSubstr("this user may open it: yes"));
  EXPECT_THAT(text, HasSubstr("description \"PORTBOX\", serial HX000003"));
  EXPECT_THAT(text, HasSubstr("kernel serial driver: the kernel's serial driver"));
  EXPECT_THAT(text, HasSubstr("halvex detaches it while the board is open"));
  EXPECT_THAT(text, HasSubstr("udev rule: " + rulesDir_ + "/60-halvex.rules"));
  const auto &bridge = report.json.at("devices").at(0);
  EXPECT_EQ(bridge.at("may_open"), true);
  EXPECT_EQ(bridge.at("description"), "PORTBOX");
  EXPECT_EQ(bridge.at("board"), true);
}

TEST_F(Doctor, ABridgeOfAnotherDescriptionIsNoBoard) {
  Attach(2, 9, "FT232R USB UART");
  InstallRule();
  const auto report = Run();
  EXPECT_THAT(Text(report), HasSubstr("not a halvex board: a board's bridge describes itself as \"PORTBOX\""));
  EXPECT_EQ(report.json.at("devices").at(0).at("board"), false);
}

TEST_F(Doctor, ABridgeThisUserMayNotOpenGetsTheRuleAsItsFix) {
  Attach(4, 1);
  CloseNode(4);
  const auto report = RunAsAnotherUser();
  const std::string text = Text(report);
  EXPECT_THAT(text, HasSubstr("this user may open it: no"));
  EXPECT_THAT(text, HasSubstr("problem: no udev rule gives this user access to the bridge"));
  EXPECT_THAT(text, HasSubstr("sudo install -m 644 drivers/ftdi/60-halvex.rules /etc/udev/rules.d/"));
  EXPECT_THAT(text, HasSubstr("udev rule: none gives access to FTDI bridges"));
  EXPECT_GE(report.problems, 1);
  EXPECT_EQ(report.json.at("devices").at(0).at("may_open"), false);
}

TEST_F(Doctor, ASerialDriverHoldingABridgeThisUserMayNotOpenIsAProblem) {
  Attach(4, 1);
  // Both strings expected below, ftdi_sio and ttyUSB0, come from the record added here.
  BindSerialDriver(4);
  CloseNode(4);
  const auto report = RunAsAnotherUser();
  const std::string text = Text(report);
  EXPECT_THAT(text, HasSubstr("kernel serial driver: ftdi_sio holds it as /dev/ttyUSB0"));
  EXPECT_THAT(text, HasSubstr("problem: the kernel's serial driver holds the bridge, and this user may not detach it"));
  const auto &bridge = report.json.at("devices").at(0);
  EXPECT_EQ(bridge.at("kernel_driver"), "ftdi_sio");
  EXPECT_EQ(bridge.at("tty"), "/dev/ttyUSB0");
}

TEST_F(Doctor, WithTheRuleInstalledAClosedNodeWantsAReplug) {
  Attach(4, 1);
  CloseNode(4);
  // The rule is now in the directory, but nothing applies it to the node, which stays at 0600. The
  // doctor has to tell this apart from a missing rule and must not advise installing it again.
  InstallRule();
  const auto report = RunAsAnotherUser();
  const std::string text = Text(report);
  EXPECT_THAT(text, HasSubstr("problem: the udev rule is installed but the node does not grant access yet"));
  EXPECT_THAT(text, Not(HasSubstr("sudo install -m 644")));
}

}  // namespace
