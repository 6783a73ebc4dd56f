// halvexctl doctor under the tty driver, on a umockdev testbed: bridges as
// sysfs shows them once the kernel's FTDI serial driver has bound them, each
// tty a pseudo-terminal.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <gmock/gmock.h>

#include "doctor.h"
#include "support/umockdev_fixture.h"
#include "testbed.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using tty_test::AddBridge;
using tty_test::Bridge;

class TtyDoctor : public umockdev_test::Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    char dir[] = "/tmp/halvexctl-rules-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    rulesDir_ = dir;
  }
  void TearDown() override {
    if (holder_ > 0) std::system(("kill " + std::to_string(holder_) + " 2>/dev/null").c_str());
    std::remove((rulesDir_ + "/60-halvex.rules").c_str());
    rmdir(rulesDir_.c_str());
    Fixture::TearDown();
  }
  halvexctl::DoctorReport Run() { return halvexctl::RunTtyDoctor({rulesDir_}); }
  static std::string Text(const halvexctl::DoctorReport &report) {
    std::string text;
    for (const auto &line : report.lines) text += line + "\n";
    return text;
  }
  // The tty's node as udev leaves it without the rule: root, group dialout
  // (or whatever group is given), 0660.
  void Restrict(unsigned tty, gid_t group) {
    ASSERT_EQ(std::system(("chmod -R a+rwX '" + root_ + "' '" + rulesDir_ + "'").c_str()), 0);
    const std::string node = root_ + "/dev/ttyUSB" + std::to_string(tty);  // the pseudo-terminal it leads to
    ASSERT_EQ(chown(node.c_str(), 0, group), 0);
    ASSERT_EQ(chmod(node.c_str(), 0660), 0);
  }
  // Runs the doctor as a user in no group.
  halvexctl::DoctorReport RunAsAnotherUser() {
    EXPECT_EQ(setgroups(0, nullptr), 0);
    EXPECT_EQ(setresgid(65534, 65534, 0), 0);
    EXPECT_EQ(setresuid(65534, 65534, 0), 0);
    halvexctl::DoctorReport report = Run();
    EXPECT_EQ(setresuid(0, 0, 0), 0);
    EXPECT_EQ(setresgid(0, 0, 0), 0);
    return report;
  }

  std::string rulesDir_;
  int holder_ = 0;
};

TEST_F(TtyDoctor, NoSerialDriverOrNoTtyIsAProblemWithItsFix) {
  auto report = Run();
  EXPECT_EQ(report.problems, 1) << Text(report);
  EXPECT_THAT(Text(report), HasSubstr("sudo modprobe ftdi_sio"));

  AddBridge(testbed_, {.driver = "pl2303"});  // a port of another serial driver
  report = Run();
  EXPECT_EQ(report.problems, 1) << Text(report);
  EXPECT_THAT(Text(report), HasSubstr("the kernel's FTDI serial driver holds no tty"));
  EXPECT_THAT(Text(report), HasSubstr("ls /dev/ttyUSB*"));
}

TEST_F(TtyDoctor, ABoardAtTheKernelsDefaultLatencyIsFoundWithTheLineThatSetsTwo) {
  AddBridge(testbed_, {.bus = 1, .devpath = "4.2", .tty = 3});
  AddBridge(testbed_, {.bus = 1, .devpath = "1", .tty = 0, .product = "FT232R USB UART", .devnum = 3});
  const auto report = Run();
  const std::string text = Text(report);
  EXPECT_EQ(report.problems, 0) << text;
  EXPECT_THAT(text,
              HasSubstr("ttyUSB0: bridge 0403:6001 on bus 1, port 1, interface 0, description \"FT232R USB UART\""));
  EXPECT_THAT(text, HasSubstr("not a halvex board"));
  EXPECT_THAT(text, HasSubstr("ttyUSB3: bridge 0403:6001 on bus 1, port 4.2, interface 0, description \"PORTBOX\", "
                              "serial HX01"));
  EXPECT_THAT(text, HasSubstr("this user may open it: yes"));
  EXPECT_THAT(text, HasSubstr("in use: no"));
  EXPECT_THAT(text, HasSubstr("latency timer: 16 ms (the kernel's default)"));
  EXPECT_THAT(text, HasSubstr("ATTR{latency_timer}=\"2\""));
  EXPECT_THAT(text, HasSubstr("udev rule: none sets the latency timer"));
  EXPECT_LT(text.find("ttyUSB0:"), text.find("ttyUSB3:")) << "in the order the driver lists them";
  const auto &ttys = report.json.at("ttys");
  EXPECT_EQ(ttys.size(), 2u);
  EXPECT_EQ(ttys.at(0).at("board"), false);
  EXPECT_EQ(ttys.at(1).at("tty"), "/dev/ttyUSB3");
  EXPECT_EQ(ttys.at(1).at("board"), true);

  // With the rule installed the board's timer is 2 ms.
  std::ifstream in(HALVEX_UDEV_RULE);
  std::ofstream(rulesDir_ + "/60-halvex.rules") << in.rdbuf();
  EXPECT_THAT(Text(Run()), HasSubstr("udev rule: " + rulesDir_ + "/60-halvex.rules"));
}

TEST_F(TtyDoctor, ATtyOfAGroupThisUserIsNotInWantsTheGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  AddBridge(testbed_, {});
  const group *dialout = getgrnam("dialout");
  ASSERT_NE(dialout, nullptr);
  Restrict(0, dialout->gr_gid);
  const auto report = RunAsAnotherUser();
  const std::string text = Text(report);
  EXPECT_THAT(text, HasSubstr("/dev/ttyUSB0: mode 660, group dialout"));
  EXPECT_THAT(text, HasSubstr("this user may open it: no"));
  EXPECT_THAT(text, HasSubstr("problem: /dev/ttyUSB0 is open to group dialout, and this user is not in it"));
  EXPECT_THAT(text, HasSubstr("sudo usermod -aG dialout \"$USER\""));
}

TEST_F(TtyDoctor, ATtyHeldByAnotherProcessIsAProblem) {
  AddBridge(testbed_, {.latency = "2"});
  // flock(1) takes the lock halvex takes, on a descriptor that sleep then
  // holds, so that the holder is the one process TearDown kills (a sleep
  // left behind by a killed flock would keep the test's output open).
  const std::string pidFile = rulesDir_ + "/holder";
  ASSERT_EQ(std::system(
                ("sh -c 'exec 9<>/dev/ttyUSB0 && flock -n 9 && exec sleep 30' & echo $! > '" + pidFile + "'").c_str()),
            0);
  std::ifstream(pidFile) >> holder_;
  std::remove(pidFile.c_str());
  halvexctl::DoctorReport report;
  for (int i = 0; i < 100 && report.problems == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    report = Run();
  }
  const std::string text = Text(report);
  EXPECT_THAT(text, HasSubstr("problem: /dev/ttyUSB0 is held by "));
  EXPECT_THAT(text, HasSubstr("a board serves one process at a time"));
  EXPECT_THAT(text, Not(HasSubstr("the kernel's default")));
}

}  // namespace
