// The driver operations themselves, called directly, against the same
// simulated chips: what each promises to the library about statuses, counts
// and time-outs, including what the library's entry points cannot show.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "driver/d2xx.h"
#include "testbed.h"

namespace {

using ftdi_test::Clock;
using std::chrono::milliseconds;

class DriverOperations : public ftdi_test::Testbed {
 protected:
  void TearDown() override {
    for (FT_HANDLE handle : open_) FT_Close(handle);
    Testbed::TearDown();
  }
  // Lists the devices, as the library does before it opens one, and opens
  // the device at this index with short time-outs.
  FT_HANDLE Open(int index, uint32_t timeoutMs = 100) {
    uint32_t count = 0;
    EXPECT_EQ(FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    FT_HANDLE handle = nullptr;
    EXPECT_EQ(FT_Open(index, &handle), FT_OK);
    if (handle != nullptr) {
      open_.push_back(handle);
      FT_SetTimeouts(handle, timeoutMs, timeoutMs);
    }
    return handle;
  }
  void Closed(FT_HANDLE handle) { std::erase(open_, handle); }

  std::vector<FT_HANDLE> open_;
};

TEST_F(DriverOperations, ListCountsWhatOpenCanOpenByIndex) {
  uint32_t count = 99;
  ASSERT_EQ(FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
  EXPECT_EQ(count, 0u);

  Attach(2, 1);
  Attach(3, 2);
  ASSERT_EQ(FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
  EXPECT_EQ(count, 2u);
  FT_HANDLE first = Open(0);
  FT_HANDLE second = Open(1);
  EXPECT_NE(first, nullptr);
  EXPECT_NE(second, nullptr);
  EXPECT_NE(first, second);

  for (int index : {2, -1}) {  // beyond the count, negative
    FT_HANDLE handle = reinterpret_cast<FT_HANDLE>(0x1);
    EXPECT_NE(FT_Open(index, &handle), FT_OK) << "index " << index;
    EXPECT_EQ(handle, nullptr) << "no handle was opened at index " << index;
  }
}

TEST_F(DriverOperations, DeviceHeldByAnotherHandleCannotBeUsedOrDisturbed) {
  ftdi_test::SimulatedFt232r &chip = Attach(2, 1);
  FT_HANDLE holder = Open(0);
  ASSERT_EQ(FT_SetBaudRate(holder, 38400), FT_OK);
  const unsigned resets = chip.Settings().resets;

  // A second handle reads the strings but gets nothing else from the device.
  FT_HANDLE other = Open(0);
  ASSERT_NE(other, nullptr);
  char serial[16];
  char description[64];
  EXPECT_EQ(FT_GetDeviceInfo(other, nullptr, nullptr, serial, description, nullptr), FT_OK);
  EXPECT_STREQ(description, "PORTBOX");
  EXPECT_NE(FT_SetBaudRate(other, 9600), FT_OK);
  uint8_t identity = '@';
  uint32_t count = 99;
  EXPECT_NE(FT_Write(other, &identity, 1, &count), FT_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(chip.Settings().baud, 38400u);
  EXPECT_EQ(chip.Settings().resets, resets);
  EXPECT_EQ(FT_Close(other), FT_OK);
  Closed(other);

  uint8_t reply[2] = {};
  ASSERT_EQ(FT_Write(holder, &identity, 1, &count), FT_OK);
  EXPECT_EQ(FT_Read(holder, reply, 2, &count), FT_OK);
  EXPECT_EQ(count, 2u) << "the holder's link goes on";
  EXPECT_TRUE(chip.Claimed());
}

// Files this process has open.
std::size_t OpenFiles() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST_F(DriverOperations, ALinkSetUpThatFailsLeavesNoFileOpenWhenTriedAgain) {
  ftdi_test::SimulatedFt232r &chip = Attach(2, 1);
  FT_HANDLE handle = Open(0);
  // The active configuration cannot be read: libftdi gives up with its own
  // handle to the device still open.
  umockdev_testbed_set_attribute(testbed_, chip.SysPath().c_str(), "bConfigurationValue", "x");
  const std::size_t files = OpenFiles();
  for (int attempt = 0; attempt < 3; ++attempt) {  // each use of the handle tries the set-up again
    EXPECT_NE(FT_SetLatencyTimer(handle, 2), FT_OK);
    EXPECT_EQ(OpenFiles(), files) << "attempt " << attempt << " left a file to the device open";
    EXPECT_TRUE(chip.SerialDriverBound());
    EXPECT_FALSE(chip.Claimed());
  }
  umockdev_testbed_set_attribute(testbed_, chip.SysPath().c_str(), "bConfigurationValue", "1");
  EXPECT_EQ(FT_SetLatencyTimer(handle, 2), FT_OK);
  EXPECT_EQ(FT_Close(handle), FT_OK);
  Closed(handle);
  EXPECT_TRUE(chip.SerialDriverBound());
}

// A device plugged in or pulled out during a search does not move the
// others: FT_Open's index is that of the last listing.
TEST_F(DriverOperations, IndicesHoldFromTheListingUntilTheNextOne) {
  Attach(5, 1);
  Attach(7, 2);
  uint32_t count = 0;
  ASSERT_EQ(FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
  ASSERT_EQ(count, 2u);
  const auto serialAt = [this](int index) {
    FT_HANDLE handle = nullptr;
    if (FT_Open(index, &handle) != FT_OK) return std::string("(not opened)");
    char serial[16] = {};
    char description[64] = {};
    FT_GetDeviceInfo(handle, nullptr, nullptr, serial, description, nullptr);
    FT_Close(handle);
    return std::string(serial);
  };
  const std::string first = serialAt(0);
  const std::string second = serialAt(1);
  ASSERT_NE(first, second);
  // Devices plugged in on either side of the listed ones, in the middle of the search.
  Attach(3, 3);
  Attach(9, 4);
  EXPECT_EQ(serialAt(0), first);
  EXPECT_EQ(serialAt(1), second);
  EXPECT_EQ(serialAt(2), "(not opened)") << "no device was listed at index 2";
  // Pulled out: its index opens nothing, the other keeps its own.
  chips_[0]->Unplug();
  const bool firstWasAddress5 = first == "HX000005";
  EXPECT_EQ(serialAt(firstWasAddress5 ? 0 : 1), "(not opened)");
  EXPECT_EQ(serialAt(firstWasAddress5 ? 1 : 0), "HX000007");
  // The next listing counts what is attached now.
  ASSERT_EQ(FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
  EXPECT_EQ(count, 3u);
}

TEST_F(DriverOperations, AChipResetThatFailsGivesTheSerialDriverBack) {
  ftdi_test::SimulatedFt232r &chip = Attach(2, 1);
  FT_HANDLE handle = Open(0);
  chip.StallReset(true);
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_NE(FT_SetLatencyTimer(handle, 2), FT_OK) << "libftdi's set-up resets the chip";
    EXPECT_FALSE(chip.Claimed());
    EXPECT_TRUE(chip.SerialDriverBound()) << "attempt " << attempt << ": the serial driver was not given back";
  }
  chip.StallReset(false);
  EXPECT_EQ(FT_SetLatencyTimer(handle, 2), FT_OK);
  EXPECT_FALSE(chip.SerialDriverBound());
  EXPECT_EQ(FT_Close(handle), FT_OK);
  Closed(handle);
  EXPECT_TRUE(chip.SerialDriverBound());
}

TEST_F(DriverOperations, AReadTransferThatFailsKeepsTheBytesThatArrived) {
  ftdi_test::SimulatedFt232r &chip = Attach(2, 1);
  FT_HANDLE handle = Open(0, 1000);
  uint8_t request = 'A';
  uint32_t count = 0;
  ASSERT_EQ(FT_Write(handle, &request, 1, &count), FT_OK);
  ASSERT_EQ(count, 1u);
  ASSERT_EQ(board(0).model().Pending(), 4u) << "the version waits in the chip";
  chip.FailNextRead();
  uint8_t reply[4] = {};
  uint32_t received = 99;
  EXPECT_EQ(FT_Read(handle, reply, 4, &received), FT_IO_ERROR) << "the transfer that carried them failed";
  EXPECT_EQ(received, 0u);
  EXPECT_EQ(FT_Read(handle, reply, 4, &received), FT_OK);
  ASSERT_EQ(received, 4u) << "the bytes of the failed transfer are read next";
  EXPECT_EQ(std::vector<uint8_t>(reply, reply + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST_F(DriverOperations, DeviceInfoHoldsTheStringsCutToTheirBuffers) {
  struct Case {
    std::string description, serial;
    std::string wantDescription, wantSerial;
  };
  const std::string longDescription(70, 'D');
  const Case cases[] = {
      {"PORTBOX", "HX1", "PORTBOX", "HX1"},
      {longDescription, "ABCDEFGHIJKLMNOPQRST", longDescription.substr(0, 63), "ABCDEFGHIJKLMNO"},
  };
  int address = 2;
  for (const Case &c : cases) Attach(address++, 1, c.description, c.serial);
  for (int i = 0; i < 2; ++i) {
    FT_HANDLE handle = Open(i);
    ASSERT_NE(handle, nullptr);
    struct {
      char serial[16];
      char guard1[8];
      char description[64];
      char guard2[8];
    } info;
    std::memset(&info, 0x7E, sizeof info);
    uint32_t type = 0;
    uint32_t usbId = 0;
    ASSERT_EQ(FT_GetDeviceInfo(handle, &type, &usbId, info.serial, info.description, nullptr), FT_OK);
    EXPECT_EQ(usbId, 0x04036001u);
    // Enumeration order is the bus's; find the case by its serial's start.
    const Case &c = cases[info.serial[0] == 'H' ? 0 : 1];
    EXPECT_EQ(std::string(info.serial), c.wantSerial);
    EXPECT_EQ(std::string(info.description), c.wantDescription);
    EXPECT_EQ(std::string(info.guard1, 8), std::string(8, 0x7E)) << "nothing written past the serial buffer";
    EXPECT_EQ(std::string(info.guard2, 8), std::string(8, 0x7E)) << "nothing written past the description buffer";
  }
}

TEST_F(DriverOperations, WriteTheChipStopsTakingIsOkWithTheCountAccepted) {
  ftdi_test::SimulatedFt232r &chip = Attach(2, 1);
  FT_HANDLE handle = Open(0);
  uint8_t request[] = {'I', 0x11, 0x22};
  chip.AcceptOnly(2);
  uint32_t written = 99;
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(FT_Write(handle, request, 3, &written), FT_OK);
  EXPECT_GE(Clock::now() - start, milliseconds(100)) << "it waited the write time-out";
  EXPECT_EQ(written, 2u);

  EXPECT_EQ(FT_Write(handle, request, 3, &written), FT_OK);
  EXPECT_EQ(written, 3u);
}

TEST_F(DriverOperations, ReadReturnsWhatArrivedByTheTimeoutAndKeepsWhatItWasNotAskedFor) {
  ftdi_test::SimulatedFt232r &chip = Attach(2, 1);
  FT_HANDLE handle = Open(0);
  uint8_t version = 'A';  // the board answers with four bytes
  uint32_t count = 0;
  uint8_t reply[8] = {};

  board(0).LetThrough(1);
  ASSERT_EQ(FT_Write(handle, &version, 1, &count), FT_OK);
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(FT_Read(handle, reply, 2, &count), FT_OK);
  EXPECT_GE(Clock::now() - start, milliseconds(100)) << "it waited the read time-out";
  ASSERT_EQ(count, 1u) << "the one byte that arrived";
  EXPECT_EQ(reply[0], 0x01);

  // The other three come in one packet; a read of one takes the first, and
  // the rest are there for the next reads without waiting.
  board(0).LetThrough(std::nullopt);
  EXPECT_EQ(FT_Read(handle, reply, 1, &count), FT_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(reply[0], 0x02);
  const std::size_t reads = chip.ReadsSubmitted();
  for (uint8_t want : {0x03, 0x04}) {
    EXPECT_EQ(FT_Read(handle, reply, 1, &count), FT_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(reply[0], want);
  }
  EXPECT_EQ(chip.ReadsSubmitted(), reads) << "bytes already here are read without asking the chip";
  EXPECT_EQ(FT_Read(handle, reply, 1, &count), FT_OK);
  EXPECT_EQ(count, 0u) << "nothing more came";
}

// A long reply as the chip sends it: packets each led by the two status
// bytes, several to a transfer at full speed (64 bytes), one at high speed
// (512), and status-only packets while the board is still answering. Every
// packet's status bytes are taken out, not only the first's.
class ReplyAcrossPackets : public DriverOperations, public ::testing::WithParamInterface<ftdi_test::ChipType> {};

TEST_P(ReplyAcrossPackets, ReadsWholeWithEveryPacketsStatusBytesTakenOut) {
  ftdi_test::SimulatedFt232r &chip = Attach(2, 1, "PORTBOX", "", GetParam());
  FT_HANDLE handle = Open(0, 1000);
  ASSERT_EQ(FT_SetLatencyTimer(handle, 2), FT_OK);
  // 300 version requests in one write: 1200 reply bytes, 01 02 03 04 each.
  std::vector<uint8_t> requests(300, 'A');
  uint32_t count = 0;
  // The first 700 reach the chip now, the rest 100 ms later: meanwhile the
  // chip has nothing and sends its status bytes alone.
  board(0).LetThrough(700);
  ASSERT_EQ(FT_Write(handle, requests.data(), static_cast<uint32_t>(requests.size()), &count), FT_OK);
  ASSERT_EQ(count, requests.size());
  std::thread release([&] {
    std::this_thread::sleep_for(milliseconds(100));
    board(0).LetThrough(std::nullopt);
  });
  std::vector<uint8_t> reply(1200, 0xEE);
  const FT_STATUS status = FT_Read(handle, reply.data(), static_cast<uint32_t>(reply.size()), &count);
  release.join();
  ASSERT_EQ(status, FT_OK);
  ASSERT_EQ(count, reply.size());
  for (std::size_t i = 0; i < reply.size(); ++i) {
    ASSERT_EQ(reply[i], i % 4 + 1) << "byte " << i << " of the reply";
  }
  const halvex::vboard::PacketCounts packets = chip.Counts();
  EXPECT_GT(packets.statusOnly, 0u) << "status-only packets came between the reply's parts";
  if (GetParam() == ftdi_test::ChipType::Ft232r) {
    EXPECT_GT(packets.multiPacketTransfers, 0u) << "transfers of several 64-byte packets";
  }
}

INSTANTIATE_TEST_SUITE_P(, ReplyAcrossPackets,
                         ::testing::Values(ftdi_test::ChipType::Ft232r, ftdi_test::ChipType::Ft232h,
                                           ftdi_test::ChipType::Ft2232h),
                         [](const auto &param) {
                           switch (param.param) {
                             case ftdi_test::ChipType::Ft232h: return "FT232H";
                             case ftdi_test::ChipType::Ft2232h: return "FT2232H";
                             default: return "FT232R";
                           }
                         });

TEST_F(DriverOperations, ModemStatusHasTheLinesInTheLowByte) {
  Attach(2, 1);
  FT_HANDLE handle = Open(0);
  for (uint32_t lines : {0x00u, 0x10u, 0x20u, 0x40u, 0x80u, 0xF0u}) {
    board(0).SetModemLines(lines);
    uint32_t status = 0xFFFFFFFF;
    ASSERT_EQ(FT_GetModemStatus(handle, &status), FT_OK);
    EXPECT_EQ(status & 0xFFu, lines) << "lines 0x" << std::hex << lines;
  }
}

// Every operation on a handle, with the library's arguments.
const std::vector<std::pair<const char *, std::function<FT_STATUS(FT_HANDLE)>>> kOperations = {
    {"SetLatencyTimer", [](FT_HANDLE h) { return FT_SetLatencyTimer(h, 2); }},
    {"SetFlowControl", [](FT_HANDLE h) { return FT_SetFlowControl(h, FT_FLOW_NONE, 0, 0); }},
    {"SetBaudRate", [](FT_HANDLE h) { return FT_SetBaudRate(h, 38400); }},
    {"SetDataCharacteristics",
     [](FT_HANDLE h) { return FT_SetDataCharacteristics(h, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE); }},
    {"SetDtr", [](FT_HANDLE h) { return FT_SetDtr(h); }},
    {"Write",
     [](FT_HANDLE h) {
       uint8_t byte = '@';
       uint32_t n = 0;
       return FT_Write(h, &byte, 1, &n);
     }},
    {"Read",
     [](FT_HANDLE h) {
       uint8_t bytes[2];
       uint32_t n = 0;
       return FT_Read(h, bytes, 2, &n);
     }},
    {"GetModemStatus",
     [](FT_HANDLE h) {
       uint32_t status = 0;
       return FT_GetModemStatus(h, &status);
     }},
    {"GetDeviceInfo",
     [](FT_HANDLE h) {
       char serial[16];
       char description[64];
       return FT_GetDeviceInfo(h, nullptr, nullptr, serial, description, nullptr);
     }},
};

TEST_F(DriverOperations, EveryOperationSucceedsOnAnOpenChip) {
  Attach(2, 1);
  FT_HANDLE handle = Open(0);
  for (const auto &[name, operation] : kOperations) EXPECT_EQ(operation(handle), FT_OK) << name;
}

TEST_F(DriverOperations, EveryOperationFailsOnAnUnpluggedChipAndOnNoHandle) {
  ftdi_test::SimulatedFt232r &chip = Attach(2, 1);
  FT_HANDLE handle = Open(0);
  ASSERT_EQ(FT_SetLatencyTimer(handle, 2), FT_OK);
  chip.Unplug();
  for (const auto &[name, operation] : kOperations) {
    EXPECT_NE(operation(handle), FT_OK) << name << " after the unplug";
    EXPECT_NE(operation(nullptr), FT_OK) << name << " without a handle";
  }
  EXPECT_NE(FT_Close(handle), FT_OK);
  Closed(handle);
  EXPECT_NE(FT_Close(nullptr), FT_OK);

  uint32_t count = 99;
  ASSERT_EQ(FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
  EXPECT_EQ(count, 0u);
}

}  // namespace
