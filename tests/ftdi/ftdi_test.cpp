// libhalvex with the libftdi1 driver, through the real libftdi and libusb,
// against simulated FT232R chips on a umockdev testbed with the simulator's
// board model behind each. Runs under umockdev-wrapper.
#include <chrono>
#include <cstdint>
#include <vector>

#include "testbed.h"

namespace {

using ftdi_test::Clock;
using halvex::sim::BoardModel;
using halvex::sim::Port;

class FtdiDriver : public ftdi_test::Testbed {};

TEST_F(FtdiDriver, BoardIsFoundOpenedWithTheLinkSettingsAndGivenBackOnClose) {
  ftdi_test::SimulatedFt232r &other = Attach(2, 9, "FT232R USB UART");
  ftdi_test::SimulatedFt232r &chip = Attach(3, 5);

  ASSERT_EQ(DioOpen(5), 5);
  const ftdi_test::LinkSettings seen = chip.Settings();
  EXPECT_EQ(seen.latencyMs, 2u);
  ASSERT_TRUE(seen.flowIndex.has_value());
  EXPECT_EQ(*seen.flowIndex & 0xFF00u, 0u) << "no flow control";
  EXPECT_EQ(seen.baud, 38400u);
  EXPECT_EQ(seen.dataValue, 0x0008u) << "8 data bits, no parity, 1 stop bit, no break";
  EXPECT_TRUE(seen.dtr);
  EXPECT_TRUE(chip.Claimed());
  EXPECT_FALSE(chip.SerialDriverBound());

  // The other device was opened, found to be no board by its description and
  // closed; its serial driver kept it all along, and nothing reached its chip.
  EXPECT_FALSE(other.Claimed());
  EXPECT_TRUE(other.SerialDriverBound());
  EXPECT_EQ(other.SerialDriverDetaches(), 0u);
  EXPECT_EQ(other.Settings().resets, 0u);
  EXPECT_FALSE(other.Settings().baud.has_value());
  EXPECT_EQ(other.BytesFromHost(), 0u);

  int32_t idByte = 0;
  int32_t idByte2 = 0;
  EXPECT_EQ(DioGetID(5, &idByte, &idByte2), 1);
  EXPECT_EQ(idByte, 5);
  EXPECT_EQ(idByte2, 0x42);
  EXPECT_EQ(DioGetVersion(5), 0x01020304);

  EXPECT_EQ(DioClose(5), 1);
  EXPECT_FALSE(chip.Claimed());
  EXPECT_TRUE(chip.SerialDriverBound());
  EXPECT_EQ(DioOpen(5), 5) << "a closed board opens again";
}

TEST_F(FtdiDriver, PortAndPatternCallsReachTheBoard) {
  Attach(2, 7);
  ASSERT_EQ(DioOpen(7), 7);
  BoardModel &model = board(0).model();

  EXPECT_EQ(DioSetDir(7, 0xFF, 0x0F), 1);
  EXPECT_EQ(DioWrite(7, 0x5A, 0x03), 1);
  EXPECT_EQ(model.Latch(Port::MainLow), 0x5A);
  EXPECT_EQ(model.Latch(Port::MainHigh), 0x03);
  model.SetInputs(Port::MainHigh, 0xA0);
  uint8_t low = 0;
  uint8_t high = 0;
  EXPECT_EQ(DioRead(7, &low, &high), 1);
  EXPECT_EQ(low, 0x5A);
  EXPECT_EQ(high, 0xA3) << "outputs from the latch, inputs from the pins";

  const uint8_t pattern[] = {0x01, 0x02, 0x04, 0x08};
  EXPECT_EQ(DioPGOutParam(7, 0, 0, 3, 1000), 1);
  EXPECT_EQ(DioPGSetData(7, sizeof pattern, pattern), 1);
  EXPECT_EQ(std::vector<uint8_t>(model.PatternMemory().begin(), model.PatternMemory().begin() + 4),
            std::vector<uint8_t>(pattern, pattern + 4));
  EXPECT_EQ(DioPGOut(7, 0, sizeof pattern, 0), 1) << "the board answers 0x80 when the run starts";
  uint16_t status = 0xFFFF;
  EXPECT_EQ(DioPGStatus(7, &status), 1);
  EXPECT_EQ(status, 64) << "DSR while the run goes on";
  EXPECT_EQ(DioPGStop(7), 1);
  EXPECT_EQ(DioPGStatus(7, &status), 1);
  EXPECT_EQ(status, 32) << "DCD once the run was stopped";
}

TEST_F(FtdiDriver, PatternStatusComesFromTheModemLinesTheChipReports) {
  Attach(2, 1);
  ASSERT_EQ(DioOpen(1), 1);
  struct Case {
    uint32_t lines;
    uint16_t state;
  };
  for (const Case c : {Case{0x00, 0}, Case{0x10, 0}, Case{0x20, 64}, Case{0x40, 128}, Case{0x60, 128}, Case{0x80, 32},
                       Case{0xF0, 32}}) {
    board(0).SetModemLines(c.lines);
    uint16_t state = 0xFFFF;
    EXPECT_EQ(DioPGStatus(1, &state), 1) << std::hex << c.lines;
    EXPECT_EQ(state, c.state) << "modem lines 0x" << std::hex << c.lines;
  }
}

// The one case that waits for the read time-outs.
TEST_F(FtdiDriver, ReplyThatNeverComesFailsAfterThreeReadTimeoutsAndArrivesLaterInOrder) {
  Attach(2, 3);
  ASSERT_EQ(DioOpen(3), 3);
  board(0).HoldReplies(true);
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(DioGetVersion(3), 0);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(3000)) << "three whole read time-outs of 1000 ms";

  // The four version bytes reach the host late and are read, in order, as
  // the first bytes of the next replies; nothing of them is lost.
  board(0).HoldReplies(false);
  int32_t a = 0;
  int32_t b = 0;
  EXPECT_EQ(DioGetID(3, &a, &b), 1);
  EXPECT_EQ(a, 0x01);
  EXPECT_EQ(b, 0x02);
  EXPECT_EQ(DioGetID(3, &a, &b), 1);
  EXPECT_EQ(a, 0x03);
  EXPECT_EQ(b, 0x04);
  EXPECT_EQ(DioGetID(3, &a, &b), 1);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 0x42);
}

TEST_F(FtdiDriver, CloseAndReopenBringsBackABoardThatStoppedAnswering) {
  Attach(2, 1);
  // An option request answered at more than the length asked for leaves
  // reply bytes behind, here 00 00 00 and the sum.
  const auto leaveZerosBehind = [] {
    const uint8_t request[] = {'q', 0, 0, 0};
    uint8_t reply[1] = {};
    ASSERT_EQ(DioOption(1, 4, request, 1, reply), 1);
  };
  ASSERT_EQ(DioOpen(1), 1);
  leaveZerosBehind();
  ASSERT_EQ(DioClose(1), 1);
  EXPECT_EQ(DioOpen(0), -3) << "the bytes left behind were read as board 0's identity";
  ASSERT_EQ(DioOpen(1), 1);
  leaveZerosBehind();
  EXPECT_NE(DioGetVersion(1), 0x01020304) << "the next reply starts with the bytes left behind";
  ASSERT_EQ(DioClose(1), 1);
  ASSERT_EQ(DioOpen(1), 1);
  EXPECT_EQ(DioGetVersion(1), 0x01020304);
}

TEST_F(FtdiDriver, WriteTheChipTakesOnlyPartOfIsAFailureWithoutARead) {
  ftdi_test::SimulatedFt232r &chip = Attach(2, 4);
  ASSERT_EQ(DioOpen(4), 4);
  const std::size_t before = chip.BytesFromHost();
  const std::size_t reads = chip.ReadsSubmitted();
  chip.AcceptOnly(1);
  EXPECT_EQ(DioWrite(4, 0x11, 0x22), 0);
  EXPECT_EQ(chip.BytesFromHost() - before, 1u) << "one byte of the three went through";
  EXPECT_EQ(chip.ReadsSubmitted(), reads) << "no reply is read";
  EXPECT_EQ(board(0).model().Latch(Port::MainLow), 0x00);

  // The board drops the broken request after the pause; the link goes on.
  EXPECT_EQ(DioGetVersion(4), 0x01020304);
}

TEST_F(FtdiDriver, UnpluggedBoardGivesFailuresAndIsGoneAfterClose) {
  ftdi_test::SimulatedFt232r &chip = Attach(2, 6);
  ASSERT_EQ(DioOpen(6), 6);
  chip.Unplug();

  uint8_t low = 0;
  uint8_t high = 0;
  EXPECT_EQ(DioRead(6, &low, &high), 0);
  EXPECT_EQ(DioWrite(6, 1, 2), 0);
  EXPECT_EQ(DioGetVersion(6), 0);
  uint16_t status = 0xBEEF;
  EXPECT_EQ(DioPGStatus(6, &status), 0);
  EXPECT_EQ(status, 0xBEEF) << "nothing stored";
  EXPECT_EQ(DioClose(6), 0) << "the close reports the vanished device";
  EXPECT_EQ(DioOpen(6), -3) << "the slot is free and the board is gone";
}

}  // namespace
