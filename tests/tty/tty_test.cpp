// The tty driver on a umockdev testbed: sysfs as the kernel's FTDI serial
// driver shows its ports, and each tty a pseudo-terminal whose far end the
// test holds, with the simulator's board model answering there. The real
// ftdi_sio is the kernel stage's; this is the sysfs walk, the error paths
// and what the driver leaves behind. Runs under umockdev-wrapper.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "driver/d2xx.h"
#include "halvex.h"
#include "sim/board_model.h"
#include "support/umockdev_fixture.h"
#include "testbed.h"

namespace {

using halvex::sim::BoardConfig;
using halvex::sim::BoardModel;
using halvex::sim::Port;
using Clock = std::chrono::steady_clock;
using tty_test::AddBridge;
using tty_test::Bridge;

// The board model at the far end of a tty: what the driver writes reaches
// it, and its replies come back, unless held.
class FarEnd {
 public:
  FarEnd(int fd, uint8_t deviceId) : fd_(fd), model_(Config(deviceId)) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~FarEnd() {
    stop_ = true;
    thread_.join();
  }
  void Hold(bool hold) { hold_ = hold; }
  uint8_t Latch(Port port) {
    std::lock_guard lock(mutex_);
    return model_.Latch(port);
  }
  uint64_t Requests() {
    std::lock_guard lock(mutex_);
    return model_.RequestsParsed();
  }

 private:
  static BoardConfig Config(uint8_t deviceId) {
    BoardConfig config;
    config.deviceId = deviceId;
    config.idByte2 = 0x42;
    config.firmwareVersion = 0x01020304;
    return config;
  }
  void Serve() {
    Clock::time_point last = Clock::now();
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      const bool readable = poll(&p, 1, 2) > 0 && (p.revents & POLLIN) != 0;
      // No one has the tty open yet.
      if (!readable && (p.revents & POLLHUP) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      std::lock_guard lock(mutex_);
      const Clock::time_point now = Clock::now();
      model_.Advance(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now - last).count()));
      last = now;
      uint8_t bytes[256];
      if (readable) {
        const ssize_t n = read(fd_, bytes, sizeof bytes);
        if (n > 0) model_.Receive(bytes, static_cast<std::size_t>(n));
      }
      if (!hold_ && model_.Pending() > 0) {
        const std::size_t n = model_.TakeReply(bytes, sizeof bytes);
        if (write(fd_, bytes, n) != static_cast<ssize_t>(n)) ADD_FAILURE() << "the reply did not reach the tty";
      }
    }
  }

  int fd_;
  std::mutex mutex_;
  BoardModel model_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> hold_{false};
  std::thread thread_;
};

class TtyDriver : public umockdev_test::Fixture {
 protected:
  void TearDown() override {
    DioCloseAll();
    for (FT_HANDLE handle : open_) FT_Close(handle);
    ends_.clear();
    Fixture::TearDown();
  }

  void Add(const Bridge &b) { ports_.push_back(AddBridge(testbed_, b)); }
  // A bridge with a board of this device ID at the far end of its tty.
  FarEnd &AddBoard(const Bridge &b, uint8_t deviceId) {
    Add(b);
    const int fd = umockdev_testbed_get_dev_fd(testbed_, ("/dev/ttyUSB" + std::to_string(b.tty)).c_str());
    EXPECT_GE(fd, 0);
    ends_.push_back(std::make_unique<FarEnd>(fd, deviceId));
    return *ends_.back();
  }
  // The port's latency_timer attribute as the driver left it.
  std::string Latency(std::size_t bridge) {
    std::ifstream in(root_ + "/sys" + ports_.at(bridge) + "/latency_timer");
    std::string text;
    std::getline(in, text);
    return text;
  }
  // Lists the ttys, as the library does before it opens one, and opens the
  // device at this index with short time-outs.
  FT_HANDLE Open(int index, uint32_t timeoutMs = 100) {
    uint32_t count = 0;
    EXPECT_EQ(FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    FT_HANDLE handle = nullptr;
    EXPECT_EQ(FT_Open(index, &handle), FT_OK) << "index " << index;
    if (handle != nullptr) {
      open_.push_back(handle);
      FT_SetTimeouts(handle, timeoutMs, timeoutMs);
    }
    return handle;
  }
  void Closed(FT_HANDLE handle) { std::erase(open_, handle); }
  // The serial number of the device FT_Open opens at this index, without
  // listing again; the status when it opens none.
  static std::string SerialAt(int index) {
    FT_HANDLE handle = nullptr;
    const FT_STATUS status = FT_Open(index, &handle);
    if (status != FT_OK) return "status " + std::to_string(status);
    char serial[16] = {};
    char description[64] = {};
    const FT_STATUS info = FT_GetDeviceInfo(handle, nullptr, nullptr, serial, description, nullptr);
    FT_Close(handle);
    return info == FT_OK ? std::string(serial) : "info status " + std::to_string(info);
  }
  // The bridge's port and tty leave sysfs, as when it is pulled out.
  void Remove(std::size_t bridge) {
    const std::string port = "/sys" + ports_.at(bridge);
    const std::string name = port.substr(port.rfind('/') + 1);
    umockdev_testbed_remove_device(testbed_, (port + "/tty/" + name).c_str());
    umockdev_testbed_remove_device(testbed_, port.c_str());
  }
  std::string Description(int index) {
    FT_HANDLE handle = Open(index);
    char serial[16] = "?";
    char description[64] = "?";
    EXPECT_EQ(FT_GetDeviceInfo(handle, nullptr, nullptr, serial, description, nullptr), FT_OK);
    return std::string(description) + "/" + serial;
  }
  // Sets the tty to what a terminal program would: cooked, echo, 9600 baud.
  void Cook(unsigned tty) {
    const int fd = open(("/dev/ttyUSB" + std::to_string(tty)).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    t.c_lflag |= ICANON | ECHO | ISIG;
    t.c_iflag |= ICRNL | IXON;
    t.c_oflag |= OPOST | ONLCR;
    cfsetspeed(&t, B9600);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
    close(fd);
  }
  // The tty's settings as another opener sees them (root passes TIOCEXCL).
  termios Settings(unsigned tty) {
    termios t{};
    const int fd = open(("/dev/ttyUSB" + std::to_string(tty)).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(tcgetattr(fd, &t), 0);
    close(fd);
    return t;
  }

  std::vector<std::string> ports_;
  std::vector<std::unique_ptr<FarEnd>> ends_;
  std::vector<FT_HANDLE> open_;
};

TEST_F(TtyDriver, PortsAreListedByBusAndPortPathWhateverTheirTtyNumbers) {
  uint32_t count = 99;
  ASSERT_EQ(FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
  EXPECT_EQ(count, 0u) << "no usb-serial bus at all";

  Add({.bus = 2, .devpath = "1", .tty = 0, .product = "bus 2", .devnum = 2});
  Add({.bus = 1, .devpath = "1.10", .tty = 1, .product = "1.10", .devnum = 3});
  Add({.bus = 1, .devpath = "1.9", .tty = 2, .product = "1.9", .interface = 1, .devnum = 4});
  Add({.bus = 1, .devpath = "1.9", .tty = 3, .product = "1.9", .interface = 0, .devnum = 4});
  Add({.bus = 1, .devpath = "1", .tty = 4, .product = "other driver", .driver = "pl2303", .devnum = 5});
  Add({.bus = 1, .devpath = "3", .tty = 5, .product = "3", .devnum = 6});

  ASSERT_EQ(FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
  ASSERT_EQ(count, 5u) << "the port of another serial driver is no FTDI device";
  const std::vector<std::string> expected = {"1.9/HX01", "1.9/HX01", "1.10/HX01", "3/HX01", "bus 2/HX01"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Description(i), expected[static_cast<std::size_t>(i)]) << "index " << i;

  // The two ports of one chip, by interface: a byte through index 0 reaches
  // ttyUSB3, the first interface's.
  for (int index : {0, 1}) {
    uint8_t byte = static_cast<uint8_t>('0' + index);
    uint32_t written = 0;
    ASSERT_EQ(FT_Write(Open(index), &byte, 1, &written), FT_OK);
  }
  for (const char *node : {"/dev/ttyUSB3", "/dev/ttyUSB2"}) {
    const int far = umockdev_testbed_get_dev_fd(testbed_, node);
    pollfd p{far, POLLIN, 0};
    char byte = 0;
    ASSERT_EQ(poll(&p, 1, 1000), 1) << node;
    ASSERT_EQ(read(far, &byte, 1), 1);
    EXPECT_EQ(byte, node[11] == '3' ? '0' : '1') << node;
  }

  for (int index : {5, -1}) {
    FT_HANDLE handle = reinterpret_cast<FT_HANDLE>(0x1);
    EXPECT_EQ(FT_Open(index, &handle), FT_DEVICE_NOT_FOUND) << "index " << index;
    EXPECT_EQ(handle, nullptr);
  }
}

// A board plugged in or pulled out while the library searches moves no
// other: FT_Open's index is that of the last listing.
TEST_F(TtyDriver, IndicesHoldFromTheListingUntilTheNextOne) {
  Add({.devpath = "2", .tty = 0, .serial = "A", .devnum = 2});
  Add({.devpath = "4", .tty = 1, .serial = "B", .devnum = 3});
  Add({.devpath = "6", .tty = 2, .serial = "C", .devnum = 4});
  uint32_t count = 0;
  ASSERT_EQ(FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
  ASSERT_EQ(count, 3u);
  const std::string notFound = "status " + std::to_string(FT_DEVICE_NOT_FOUND);

  // Plugged in before the first and between the first two, by port path.
  Add({.devpath = "1", .tty = 3, .serial = "X", .devnum = 5});
  Add({.devpath = "3", .tty = 4, .serial = "Y", .devnum = 6});
  EXPECT_EQ(SerialAt(0), "A");
  EXPECT_EQ(SerialAt(1), "B");
  EXPECT_EQ(SerialAt(2), "C");
  EXPECT_EQ(SerialAt(3), notFound) << "no device was listed at index 3";

  // A pulled out; B pulled out and another bridge plugged into its socket,
  // which the kernel numbers anew and gives B's tty name.
  Remove(0);
  const std::string port = "/sys" + ports_[1];
  const std::string usb = port.substr(0, port.rfind('/', port.rfind('/') - 1));
  umockdev_testbed_set_attribute(testbed_, usb.c_str(), "devnum", "7");
  umockdev_testbed_set_attribute(testbed_, usb.c_str(), "serial", "Z");
  EXPECT_EQ(SerialAt(0), notFound) << "the listed tty is gone";
  EXPECT_EQ(SerialAt(1), notFound) << "ttyUSB1 is another device now";
  EXPECT_EQ(SerialAt(2), "C");

  // The next listing counts what is attached now.
  ASSERT_EQ(FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(SerialAt(0), "X");
  EXPECT_EQ(SerialAt(2), "Z");
}

TEST_F(TtyDriver, DescriptionAndSerialAreCutToTheirBuffersWithTheNul) {
  Add({.product = std::string(70, 'D'), .serial = std::string(20, 'S')});
  Add({.devpath = "2", .tty = 1, .serial = "", .devnum = 3});
  FT_HANDLE handle = Open(0);
  char serial[17];
  char description[65];
  std::memset(serial, 'x', sizeof serial);
  std::memset(description, 'x', sizeof description);
  uint32_t type = 0;
  uint32_t usbId = 0;
  ASSERT_EQ(FT_GetDeviceInfo(handle, &type, &usbId, serial, description, nullptr), FT_OK);
  EXPECT_EQ(std::string(description), std::string(63, 'D'));
  EXPECT_EQ(std::string(serial), std::string(15, 'S'));
  EXPECT_EQ(serial[16], 'x') << "nothing past the 16 bytes";
  EXPECT_EQ(description[64], 'x') << "nothing past the 64 bytes";
  EXPECT_EQ(usbId, 0x04036001u);
  EXPECT_EQ(type, 5u) << "an FT232R by its release number";

  EXPECT_EQ(Description(1), "PORTBOX/") << "a device without a serial number";
}

TEST_F(TtyDriver, BoardOpensWithTheLinkSettingsAndItsTtyIsGivenBackAsItWas) {
  AddBoard({}, 5);
  // The tty as another program left it: cooked, 9600 baud.
  Cook(0);
  const termios before = Settings(0);

  ASSERT_EQ(DioOpen(5), 5);
  const termios link = Settings(0);
  EXPECT_EQ(cfgetospeed(&link), B38400);
  EXPECT_EQ(cfgetispeed(&link), B38400);
  EXPECT_EQ(link.c_cflag & (CSIZE | CSTOPB | PARENB | CRTSCTS), static_cast<tcflag_t>(CS8)) << "8N1, no flow control";
  EXPECT_EQ(link.c_iflag & (IXON | IXOFF), 0u);
  EXPECT_EQ(link.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw";
  EXPECT_EQ(link.c_oflag & OPOST, 0u) << "raw";
  EXPECT_EQ(Latency(0), "2");

  int32_t id = 0;
  int32_t second = 0;
  EXPECT_EQ(DioGetID(5, &id, &second), 1);
  EXPECT_EQ(second, 0x42);
  EXPECT_EQ(DioGetVersion(5), 0x01020304);
  EXPECT_EQ(DioSetDirA(5, 0xFF), 1);
  EXPECT_EQ(DioWriteA(5, 0x5A), 1);
  EXPECT_EQ(ends_[0]->Latch(Port::A), 0x5A);
  uint16_t status = 0xFFFF;
  EXPECT_EQ(DioPGStatus(5, &status), 0) << "a pseudo-terminal has no modem lines to read";
  EXPECT_EQ(status, 0xFFFF);

  ASSERT_EQ(DioClose(5), 1);
  const termios after = Settings(0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(Latency(0), "16") << "the latency timer as it was found";
  EXPECT_EQ(DioOpen(5), 5) << "a closed board opens again";
}

TEST_F(TtyDriver, DevicesThatAreNoBoardsAreNeverOpened) {
  Add({.product = "FT232R USB UART"});
  const int far = umockdev_testbed_get_dev_fd(testbed_, "/dev/ttyUSB0");
  AddBoard({.devpath = "2", .tty = 1, .devnum = 3}, 3);
  Cook(0);
  const termios before = Settings(0);

  ASSERT_EQ(DioOpen(3), 3);
  const termios after = Settings(0);
  EXPECT_EQ(after.c_lflag, before.c_lflag) << "the other tty keeps its settings";
  EXPECT_EQ(Latency(0), "16");
  pollfd p{far, POLLIN, 0};
  poll(&p, 1, 50);
  EXPECT_EQ(p.revents & POLLIN, 0) << "nothing was written to the other tty";
}

TEST_F(TtyDriver, LatencyAlreadyAtTwoIsLeftAloneAndNoWayToSetItDoesNotStopTheOpen) {
  AddBoard({.latency = "2"}, 1);
  AddBoard({.devpath = "2", .tty = 1, .latency = "", .devnum = 3}, 2);
  FT_HANDLE handle = Open(0);
  EXPECT_EQ(FT_SetLatencyTimer(handle, 2), FT_OK);
  EXPECT_EQ(FT_SetLatencyTimer(handle, 0), FT_INVALID_PARAMETER);
  EXPECT_EQ(FT_Close(handle), FT_OK);
  Closed(handle);
  EXPECT_EQ(Latency(0), "2");

  // No latency_timer to write, and a pseudo-terminal has no low-latency
  // flag: the setting fails, and the library opens the board all the same.
  handle = Open(1);
  EXPECT_NE(FT_SetLatencyTimer(handle, 2), FT_OK);
  EXPECT_EQ(FT_Close(handle), FT_OK);
  Closed(handle);
  EXPECT_EQ(DioOpen(2), 2);
  EXPECT_EQ(DioGetVersion(2), 0x01020304);
}

TEST_F(TtyDriver, ATtyThisUserMayNotOpenIsSkippedAsAnOpenFailure) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  AddBoard({}, 4);
  AddBoard({.devpath = "2", .tty = 1, .devnum = 3}, 4);
  ASSERT_EQ(std::system(("chmod -R a+rwX '" + root_ + "'").c_str()), 0);
  ASSERT_EQ(chmod("/dev/ttyUSB0", 0600), 0);
  ASSERT_EQ(chmod("/dev/ttyUSB1", 0666), 0);

  ASSERT_EQ(setresuid(65534, 65534, 0), 0);
  uint32_t count = 0;
  const FT_STATUS listed = FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY);
  FT_HANDLE handle = reinterpret_cast<FT_HANDLE>(0x1);
  const FT_STATUS refused = FT_Open(0, &handle);
  const int32_t opened = DioOpen(4);
  ASSERT_EQ(setresuid(0, 0, 0), 0);

  EXPECT_EQ(listed, FT_OK);
  EXPECT_EQ(count, 2u) << "the tty this user may not open is listed too";
  EXPECT_EQ(refused, FT_DEVICE_NOT_OPENED);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(opened, 4) << "the board at the next index";
  EXPECT_EQ(ends_[0]->Requests(), 0u);
  EXPECT_GT(ends_[1]->Requests(), 0u);
}

TEST_F(TtyDriver, ABoardHeldByAnotherHandleCannotBeUsedUntilItIsClosed) {
  FarEnd &board = AddBoard({}, 1);
  FT_HANDLE holder = Open(0);
  ASSERT_EQ(FT_SetBaudRate(holder, 38400), FT_OK);

  FT_HANDLE other = Open(0);
  ASSERT_NE(other, nullptr) << "listing and describing a held board is fine";
  char serial[16];
  char description[64];
  EXPECT_EQ(FT_GetDeviceInfo(other, nullptr, nullptr, serial, description, nullptr), FT_OK);
  EXPECT_EQ(FT_SetBaudRate(other, 9600), FT_DEVICE_NOT_OPENED);
  uint8_t request = '@';
  uint32_t count = 99;
  EXPECT_EQ(FT_Write(other, &request, 1, &count), FT_DEVICE_NOT_OPENED);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(cfgetospeed(&static_cast<const termios &>(Settings(0))), B38400) << "the holder's settings stand";
  EXPECT_EQ(board.Requests(), 0u);

  EXPECT_EQ(FT_Close(holder), FT_OK);
  Closed(holder);
  EXPECT_EQ(FT_Write(other, &request, 1, &count), FT_OK);
  EXPECT_EQ(count, 1u) << "once the holder has let go";
}

TEST_F(TtyDriver, ReadsReturnWhatArrivedWithinTheTimeOut) {
  FarEnd &board = AddBoard({}, 6);
  FT_HANDLE handle = Open(0, 200);
  uint8_t request = 'A';  // four bytes of version
  uint32_t count = 0;
  uint8_t reply[8] = {};

  ASSERT_EQ(FT_Write(handle, &request, 1, &count), FT_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(FT_Read(handle, reply, 4, &count), FT_OK);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(reply[0], 0x01);
  EXPECT_EQ(reply[3], 0x04);

  // Six asked, four come: the read waits out its time-out and says so.
  ASSERT_EQ(FT_Write(handle, &request, 1, &count), FT_OK);
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(FT_Read(handle, reply, 6, &count), FT_OK);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  EXPECT_EQ(count, 4u);
  EXPECT_GE(waited, 190);

  board.Hold(true);
  ASSERT_EQ(FT_Write(handle, &request, 1, &count), FT_OK);
  EXPECT_EQ(FT_Read(handle, reply, 4, &count), FT_OK);
  EXPECT_EQ(count, 0u) << "nothing arrived";
  board.Hold(false);
  EXPECT_EQ(FT_Read(handle, reply, 4, &count), FT_OK);
  EXPECT_EQ(count, 4u) << "a late reply waits in the queue for the next read";
}

TEST_F(TtyDriver, AnUnpluggedBoardFailsEveryCallAndStillCloses) {
  AddBoard({}, 2);
  ASSERT_EQ(DioOpen(2), 2);
  ASSERT_EQ(DioGetVersion(2), 0x01020304);
  // The tty hangs up: its far end goes away.
  const int far = umockdev_testbed_get_dev_fd(testbed_, "/dev/ttyUSB0");
  ends_.clear();
  const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
  ASSERT_EQ(dup2(nothing, far), far);
  close(nothing);
  Remove(0);

  const Clock::time_point start = Clock::now();
  EXPECT_EQ(DioGetVersion(2), 0);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2)) << "a tty that is gone is an error, not a time-out";
  EXPECT_EQ(DioClose(2), 1);
  EXPECT_EQ(DioOpen(2), -3);
}

TEST_F(TtyDriver, HandlesThatAreNotOpenAreRefused) {
  Add({});
  FT_HANDLE handle = Open(0);
  ASSERT_EQ(FT_Close(handle), FT_OK);
  Closed(handle);
  uint32_t count = 0;
  uint8_t byte = 0;
  int unrelated = 0;
  for (FT_HANDLE bad : {handle, static_cast<FT_HANDLE>(nullptr), static_cast<FT_HANDLE>(&unrelated)}) {
    EXPECT_EQ(FT_Write(bad, &byte, 1, &count), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_Read(bad, &byte, 1, &count), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_SetTimeouts(bad, 1, 1), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_Close(bad), FT_INVALID_HANDLE);
  }
}

}  // namespace
