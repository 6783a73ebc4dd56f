// The simulator's driver operations called directly: the statuses, counts
// and time-outs the library relies on, the link settings the board needs, and
// when the bus is built from HALVEX_SIM.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/d2xx.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ::testing::ElementsAre;

// Each test describes a bus with Use, then drives it through the helpers, which check the status
// of the calls they make. Handles are tracked in open_ because the bus is rebuilt only while none
// is open: one left open would carry its bus into the next test.
class SimDriver : public ::testing::Test {
 protected:
  // Going through "none" matters when two tests use the same text, since an unchanged value would
  // keep the board state of the test before.
  void SetUp() override { Use("none"); }  // the next value builds the bus afresh
  void TearDown() override {
    for (FT_HANDLE h : open_) FT_Close(h);
    unsetenv("HALVEX_SIM");
  }
  // Describes the bus and has the driver read it, as DioOpen would.
  uint32_t Use(const std::string &text) {
    // The variable has to be set before the listing call, which is where a changed value takes
    // effect. If a handle is still open, the count returned is that of the old bus.
    setenv("HALVEX_SIM", text.c_str(), 1);
    uint32_t count = 0;
    EXPECT_EQ(FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    return count;
  }
  FT_HANDLE Open(int index) {
    FT_HANDLE h = nullptr;
    EXPECT_EQ(FT_Open(index, &h), FT_OK) << "index " << index;
    open_.push_back(h);
    return h;
  }
  void Close(FT_HANDLE h) {
    EXPECT_EQ(FT_Close(h), FT_OK);
    // The handle is dropped from the list so that TearDown does not close it a second time.
    std::erase(open_, h);
  }
  // Opened and set up as the library does it.
  FT_HANDLE OpenLinked(int index) {
    FT_HANDLE h = Open(index);
    FT_SetTimeouts(h, 1000, 1000);
    EXPECT_EQ(FT_SetBaudRate(h, 38400), FT_OK);
    EXPECT_EQ(FT_SetDataCharacteristics(h, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE), FT_OK);
    return h;
  }
  static uint32_t Write(FT_HANDLE h, Bytes bytes, FT_STATUS expect = FT_OK) {
    // The start value of 99 shows up in the callers' comparisons if the driver leaves the count
    // unset, also after a failed write, where 0 is expected.
    uint32_t written = 99;
    EXPECT_EQ(FT_Write(h, bytes.data(), uint32_t(bytes.size()), &written), expect);
    return written;
  }
  static Bytes Read(FT_HANDLE h, uint32_t n, FT_STATUS expect = FT_OK) {
    Bytes out(n, 0xEE);
    uint32_t received = 99;
    EXPECT_EQ(FT_Read(h, out.data(), n, &received), expect);
    // Only the bytes reported as received are kept, so a short read is visible in the size. The
    // clamp to n keeps a wrong count from growing the vector.
    out.resize(received <= n ? received : n);
    return out;
  }
  std::vector<FT_HANDLE> open_;
};

TEST_F(SimDriver, DevicesAreOpenedByIndexAndReportTheirStrings) {
  ASSERT_EQ(Use(""), 3u);
  const char *descriptions[] = {"USB Serial Converter", "PORTBOX", "PORTBOX"};
  const char *serials[] = {"FTSIM000", "HXSIM000", "HXSIM001"};
  for (int i = 0; i < 3; ++i) {
    FT_HANDLE h = Open(i);
    char serial[16], description[64];
    // Filling both buffers first means a missing NUL cannot be hidden by a zero that happened to
    // be there.
    std::memset(serial, 'x', sizeof serial);
    std::memset(description, 'x', sizeof description);
    uint32_t type = 0, id = 0;
    ASSERT_EQ(FT_GetDeviceInfo(h, &type, &id, serial, description, nullptr), FT_OK);
    EXPECT_STREQ(description, descriptions[i]);
    EXPECT_STREQ(serial, serials[i]);
  }
  FT_HANDLE h = nullptr;
  // The loop leaves all three devices open, so index 1 exists but is taken, while index 3 is one
  // past the end.
  EXPECT_EQ(FT_Open(1, &h), FT_DEVICE_NOT_OPENED) << "already open";
  EXPECT_EQ(FT_Open(3, &h), FT_DEVICE_NOT_FOUND);
  EXPECT_EQ(FT_Open(-1, &h), FT_DEVICE_NOT_FOUND);
}

TEST_F(SimDriver, TheLongestStringsFillTheirBuffersWithTheirNul) {
  // 15 characters and a NUL fill the 16 bytes of the serial buffer; 63 and a NUL fill the 64 of
  // the description.
  ASSERT_EQ(Use("board:0,serial=ABCDEFGHIJKLMNO,desc=" + std::string(63, 'D')), 1u);
  FT_HANDLE h = Open(0);
  char serial[16], description[64];
  ASSERT_EQ(FT_GetDeviceInfo(h, nullptr, nullptr, serial, description, nullptr), FT_OK);
  EXPECT_STREQ(serial, "ABCDEFGHIJKLMNO");
  EXPECT_EQ(std::string(description), std::string(63, 'D'));
}

TEST_F(SimDriver, HandlesThatAreNotOpenGetAnErrorStatus) {
  ASSERT_EQ(Use(""), 3u);
  FT_HANDLE closed = Open(1);
  Close(closed);
  uint8_t byte = '@';
  uint32_t n = 0;
  char serial[16], description[64];
  // Three kinds of bad handle: null, one that was valid until it was closed, and a number the
  // driver never gave out.
  for (FT_HANDLE h : {FT_HANDLE{nullptr}, closed, reinterpret_cast<FT_HANDLE>(uintptr_t{0x12345678})}) {
    EXPECT_EQ(FT_SetTimeouts(h, 1000, 1000), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_GetDeviceInfo(h, nullptr, nullptr, serial, description, nullptr), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_SetLatencyTimer(h, 2), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_SetFlowControl(h, FT_FLOW_NONE, 0, 0), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_SetBaudRate(h, 38400), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_SetDataCharacteristics(h, 8, 0, 0), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_SetDtr(h), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_Write(h, &byte, 1, &n), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_Read(h, &byte, 1, &n), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_GetModemStatus(h, &n), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_Close(h), FT_INVALID_HANDLE);
  }
  FT_HANDLE again = Open(1);
  EXPECT_NE(again, closed) << "a new open must not revive the old handle";
  EXPECT_EQ(FT_SetDtr(closed), FT_INVALID_HANDLE);
}

TEST_F(SimDriver, TheBoardHearsOnlyAt38400Baud8N1) {
  ASSERT_EQ(Use("board:4"), 1u);
  FT_HANDLE h = Open(0);
  // The write succeeds even at the wrong speed, since the bytes leave the port; only the missing
  // reply shows that the board did not understand.
  EXPECT_EQ(Write(h, {'@'}), 1u);
  EXPECT_TRUE(Read(h, 2).empty()) << "9600 baud after the open";
  ASSERT_EQ(FT_SetBaudRate(h, 38400), FT_OK);
  Write(h, {'@'});
  // The identity reply is the board ID, 4, and then its second ID byte, which is 1 when no id2
  // option is given.
  EXPECT_THAT(Read(h, 2), ElementsAre(4, 1));
  ASSERT_EQ(FT_SetDataCharacteristics(h, 7, 0, 0), FT_OK);
  Write(h, {'@'});
  EXPECT_TRUE(Read(h, 2).empty()) << "7 data bits";
}

TEST_F(SimDriver, AReadGivesWhatArrivedWhenTheTimeOutPasses) {
  ASSERT_EQ(Use("board:0"), 1u);
  FT_HANDLE h = OpenLinked(0);
  Write(h, {'G'});
  EXPECT_THAT(Read(h, 3), ElementsAre(0, 0)) << "two of three bytes, FT_OK";
  EXPECT_TRUE(Read(h, 1).empty()) << "the bytes of a short read are gone";
  // Two identity requests queue four bytes, 0 1 0 1. Reading three leaves the last 1 for the next
  // read.
  Write(h, {'@', '@'});
  EXPECT_THAT(Read(h, 3), ElementsAre(0, 1, 0)) << "a whole read leaves the rest waiting";
  EXPECT_THAT(Read(h, 1), ElementsAre(1));
}

TEST_F(SimDriver, NullCountsAndBuffersAreRefused) {
  ASSERT_EQ(Use("board:0"), 1u);
  // The handle is open and linked, so the null pointer is the only reason left for a refusal.
  FT_HANDLE h = OpenLinked(0);
  uint8_t byte = 0;
  uint32_t n = 0;
  EXPECT_EQ(FT_Write(h, &byte, 1, nullptr), FT_INVALID_PARAMETER);
  EXPECT_EQ(FT_Write(h, nullptr, 1, &n), FT_INVALID_PARAMETER);
  EXPECT_EQ(FT_Read(h, &byte, 1, nullptr), FT_INVALID_PARAMETER);
  EXPECT_EQ(FT_Read(h, nullptr, 1, &n), FT_INVALID_PARAMETER);
  EXPECT_EQ(FT_GetModemStatus(h, nullptr), FT_INVALID_PARAMETER);
  EXPECT_EQ(FT_ListDevices(nullptr, nullptr, FT_LIST_NUMBER_ONLY), FT_INVALID_PARAMETER);
  EXPECT_EQ(FT_Open(0, nullptr), FT_INVALID_PARAMETER);
}

TEST_F(SimDriver, APartialWriteReportsTheBytesTaken) {
  ASSERT_EQ(Use("board:0,partial=2"), 1u);
  FT_HANDLE h = OpenLinked(0);
  EXPECT_EQ(Write(h, {'@'}), 1u);
  // The fault hits the second write only: two of its five bytes are taken. The following 'G' must
  // still be understood as a new request.
  EXPECT_EQ(Write(h, {'J', 1, 2, 3, 4}), 2u);
  EXPECT_EQ(Write(h, {'G'}), 1u);
  EXPECT_THAT(Read(h, 4), ElementsAre(0, 1, 0, 0)) << "identity, then pins; the fragment got nothing";
}

TEST_F(SimDriver, AnUnpluggedBoardReportsIoErrorsAndIsNoLongerListed) {
  // With unplug=2 the first write works and the second meets the unplugged device. From then on
  // the open handle gives I/O errors, though it can still be closed.
  ASSERT_EQ(Use("board:0,unplug=2;board:1"), 2u);
  FT_HANDLE h = OpenLinked(0);
  EXPECT_EQ(Write(h, {'@'}), 1u);
  EXPECT_EQ(Write(h, {'@'}, FT_IO_ERROR), 0u);
  uint32_t status = 0;
  EXPECT_EQ(FT_GetModemStatus(h, &status), FT_IO_ERROR);
  EXPECT_EQ(FT_SetDtr(h), FT_IO_ERROR);
  Read(h, 2, FT_IO_ERROR);
  uint32_t count = 0;
  ASSERT_EQ(FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
  EXPECT_EQ(count, 1u);
  Close(h);
  FT_HANDLE other = OpenLinked(0);
  Write(other, {'@'});
  EXPECT_THAT(Read(other, 2), ElementsAre(1, 1)) << "index 0 is now board 1";
}

TEST_F(SimDriver, ADeviceWithoutTheFirmwareNeverAnswers) {
  // The description is that of a board, yet the item is a plain device. Only the missing reply
  // tells them apart.
  ASSERT_EQ(Use("device:PORTBOX"), 1u);
  FT_HANDLE h = OpenLinked(0);
  EXPECT_EQ(Write(h, {'@'}), 1u);
  EXPECT_TRUE(Read(h, 2).empty());
  // All bits are preset, so a zero afterwards proves that the driver wrote the value.
  uint32_t lines = 0xFF;
  EXPECT_EQ(FT_GetModemStatus(h, &lines), FT_OK);
  EXPECT_EQ(lines, 0u);
}

TEST_F(SimDriver, TheBusIsRebuiltOnlyWhileNoHandleIsOpen) {
  ASSERT_EQ(Use("board:0"), 1u);
  FT_HANDLE h = OpenLinked(0);
  // This sets outputs that the last read would show if the board survived the rebuild. The
  // one-byte read takes the acknowledgement off the queue.
  Write(h, {'I', 0x12, 0x34});
  Read(h, 1);
  EXPECT_EQ(Use("none"), 1u) << "a handle is open: the bus stays";
  Close(h);
  // With the handle closed, the same text now takes effect. This change of value is also what
  // makes the following "board:0" a fresh bus.
  EXPECT_EQ(Use("none"), 0u);
  EXPECT_EQ(Use("board:0"), 1u);
  h = OpenLinked(0);
  Write(h, {'H'});
  EXPECT_THAT(Read(h, 6), ElementsAre(0, 0, 0, 0, 0, 0)) << "a rebuilt bus starts from power-on";
}

TEST_F(SimDriver, AnUnchangedValueKeepsTheBoardsState) {
  ASSERT_EQ(Use("board:0"), 1u);
  FT_HANDLE h = OpenLinked(0);
  // 'Q' stores 0x77 in the board, and reading its acknowledgement leaves nothing waiting. After
  // the close and reopen, 'P' must return that byte as the last of its three.
  Write(h, {'Q', 0x77});
  Read(h, 1);
  Close(h);
  ASSERT_EQ(Use("board:0"), 1u);
  h = OpenLinked(0);
  Write(h, {'P'});
  EXPECT_THAT(Read(h, 3), ElementsAre(0, 0, 0x77));
}

}  // namespace
