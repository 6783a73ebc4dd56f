// The library linked with the simulator, end to end: what a program sees on
// the simulated bus, with and without the faults HALVEX_SIM injects.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "halvex.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Calls the library's public functions on a simulated bus and checks the return codes and values a
// program would get. A test describes its bus with Use, opens a board by its ID and then makes
// transfers; faults named in the text strike at a counted request. The environment variable and
// the library's open boards are shared by the whole process, so SetUp and TearDown put both back
// around each test. DioOpen returns the ID it opened, or -3 when no such board is found.
class SimBus : public ::testing::Test {
 protected:
  // Every test starts from boards at power-on: an empty bus in between makes
  // the next value build the bus afresh.
  void SetUp() override {
    // Has to come first: a board left open would keep the old bus in place, and the open on the
    // empty bus below would not replace it. That open is expected to find nothing, so its result
    // is not checked.
    DioCloseAll();
    Use("none");
    DioOpen(0);
  }
  void TearDown() override {
    // The result is 1 even after tests that leave no board open.
    EXPECT_EQ(DioCloseAll(), 1);
    unsetenv("HALVEX_SIM");
  }
  // Takes effect at the next DioOpen, once no board is open.
  static void Use(const char *text) { setenv("HALVEX_SIM", text, 1); }
};

TEST_F(SimBus, TheDefaultBusHoldsBoardsZeroAndOne) {
  // SetUp left the variable at "none", so it must be removed to get the default bus.
  unsetenv("HALVEX_SIM");
  EXPECT_EQ(DioOpen(1), 1);
  EXPECT_EQ(DioOpen(0), 0);
  EXPECT_EQ(DioOpen(2), -3);
  // Neither value is one the board reports, so an output left unwritten would be noticed.
  int32_t id = -5, id2 = -5;
  EXPECT_EQ(DioGetID(1, &id, &id2), 1);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(id2, 1);
  EXPECT_EQ(DioGetVersion(0), 0x01020003);
}

TEST_F(SimBus, ASilentCandidateIsSkipped) {
  Use("device:PORTBOX;board:9,id2=0x33,fw=4.3.2.1");
  EXPECT_EQ(DioOpen(9), 9);
  int32_t id = 0, id2 = 0;
  EXPECT_EQ(DioGetID(9, &id, &id2), 1);
  EXPECT_EQ(id2, 0x33);
  EXPECT_EQ(DioGetVersion(9), 0x04030201);
}

// One family of calls: write sets the board up, read fills the vector with what comes back. Where
// write makes several calls it joins their results with &, so a single 0 makes the whole result 0
// and the test stops there.
struct ReadBack {
  const char *name;
  std::function<int32_t()> write;
  std::function<int32_t(std::vector<unsigned> &)> read;
  std::vector<unsigned> expected;
};
// GoogleTest finds this by its argument type and prints the name; otherwise it would dump the
// bytes of the struct.
void PrintTo(const ReadBack &c, std::ostream *out) { *out << c.name; }

// Adds the parameter to the SimBus fixture, so its SetUp and TearDown also run around each case.
class SimBusReadBack : public SimBus, public ::testing::WithParamInterface<ReadBack> {};

TEST_P(SimBusReadBack, WhatIsWrittenReadsBack) {
  // The third input value belongs to port A and holds its low four pins high from outside; the
  // other ports see 0.
  Use("board:2,inputs=0.0.0x0F.0");
  ASSERT_EQ(DioOpen(2), 2);
  const ReadBack &c = GetParam();
  ASSERT_EQ(c.write(), 1);
  std::vector<unsigned> got;
  ASSERT_EQ(c.read(got), 1);
  EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Families, SimBusReadBack,
                         ::testing::Values(ReadBack{"MainPair",
                                                    [] { return DioSetDir(2, 0xFF, 0xF0) & DioWrite(2, 0x5A, 0xA5); },
                                                    [](std::vector<unsigned> &v) {
                                                      uint8_t b[6];
                                                      // The order is low pins, high pins, low direction,
                                                      // low latch, high direction, high latch. The high
                                                      // port drives only its upper four pins, so 0xA5
                                                      // reads as 0xA0 at the pins while its latch still
                                                      // gives 0xA5.
                                                      const int32_t r =
                                                          DioReadL(2, b, b + 1, b + 2, b + 3, b + 4, b + 5);
                                                      v.assign(b, b + 6);
                                                      return r;
                                                    },
                                                    {0x5A, 0xA0, 0xFF, 0x5A, 0xF0, 0xA5}},
                                           ReadBack{"PortAWithOutsideInputs",
                                                    [] { return DioWriteAL(2, 0x33, 0xF0); },
                                                    [](std::vector<unsigned> &v) {
                                                      uint8_t b = 0;
                                                      // The upper four pins are outputs and give 0x33 &
                                                      // 0xF0 = 0x30; the lower four are inputs and give
                                                      // the outside 0x0F, together 0x3F.
                                                      const int32_t r = DioReadA(2, &b);
                                                      v = {b};
                                                      return r;
                                                    },
                                                    {0x3F}},
                                           ReadBack{"PortB",
                                                    [] { return DioSetDirB(2, 0xFF) & DioWriteB(2, 0xC3); },
                                                    [](std::vector<unsigned> &v) {
                                                      uint8_t b[3];
                                                      const int32_t r = DioReadBL(2, b, b + 1, b + 2);
                                                      v.assign(b, b + 3);
                                                      return r;
                                                    },
                                                    {0xC3, 0xFF, 0xC3}},
                                           ReadBack{"TwelveBit",
                                                    [] { return DioSetDirE(2, 0xFFF) & DioWriteE(2, 0x1ABC); },
                                                    [](std::vector<unsigned> &v) {
                                                      // The value written was 0x1ABC, whose bit 12 lies
                                                      // outside the port, so 0xABC comes back as pins and
                                                      // latch.
                                                      uint16_t w[3];
                                                      const int32_t r = DioReadEL(2, w, w + 1, w + 2);
                                                      v.assign(w, w + 3);
                                                      return r;
                                                    },
                                                    {0xABC, 0xFFF, 0xABC}},
                                           ReadBack{"TwelveBitLevels",
                                                    [] {
                                                      return DioWriteEL(2, 0x041, 0xFFF) &
                                                             DioSetLevelE(2, 0x0C1, 0x0C1) & DioWriteE(2, 0);
                                                    },
                                                    [](std::vector<unsigned> &v) {
                                                      uint16_t w[2];
                                                      const int32_t r = DioReadLevelE(2, w, w + 1);
                                                      v.assign(w, w + 2);
                                                      return r;
                                                    },
                                                    {0x041, 0x000}}),
                         [](const ::testing::TestParamInfo<ReadBack> &param) { return param.param.name; });

TEST_F(SimBus, AFullPatternUploadReadsBackThroughTheSram) {
  Use("board:0");
  ASSERT_EQ(DioOpen(0), 0);
  // The largest length a uint16_t can carry, one byte less than the memory, so the last address
  // cannot be loaded this way.
  std::vector<uint8_t> pattern(65535);
  // i * 13 alone repeats every 256 bytes; adding i >> 8 makes neighbouring pages differ, so data
  // stored a page off would be noticed.
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(i * 13 + (i >> 8));
  ASSERT_EQ(DioPGSetData(0, uint16_t(pattern.size()), pattern.data()), 1);
  // 65519 is the last address from which 16 bytes still lie inside the pattern. The read from
  // 65520 below can compare just 15.
  for (int32_t address : {0, 16, 0x1234, 65504, 65519}) {
    uint8_t sram[16];
    ASSERT_EQ(DioGetSRAM(0, address, sram), 1);
    EXPECT_TRUE(std::equal(sram, sram + 16, pattern.begin() + address)) << "address " << address;
  }
  uint8_t last[16];
  ASSERT_EQ(DioGetSRAM(0, 65520, last), 1);
  EXPECT_TRUE(std::equal(last, last + 15, pattern.begin() + 65520));
  EXPECT_EQ(last[15], 0) << "address 65535 was never loaded";
}

TEST_F(SimBus, APatternRunsOnTheVirtualClockUntilDone) {
  Use("board:0");
  ASSERT_EQ(DioOpen(0), 0);
  EXPECT_EQ(DioPGOut(0, 0, 0, 1), 0) << "nothing loaded, no clock";
  const uint8_t pattern[] = {0x10, 0x20, 0x30, 0x40};
  ASSERT_EQ(DioPGOutParam(0, 0, 0, 4, 5000), 1);  // 5 ms a step
  ASSERT_EQ(DioPGSetData(0, sizeof pattern, pattern), 1);
  ASSERT_EQ(DioSetDirB(0, 0xFF), 1);
  ASSERT_EQ(DioPGOut(0, 0, 4, 1), 1);
  std::vector<uint16_t> states;
  // No state the test expects, so the loop makes at least one poll.
  uint16_t status = 0xFFFF;
  // Nothing here sleeps: the 20 ms run has to end while the polls are made. The limit keeps a run
  // that never ends from hanging the test.
  for (int poll = 0; poll < 1000 && status != 128; ++poll) {
    ASSERT_EQ(DioPGStatus(0, &status), 1);
    // Records changes only, so the list shows the order of states, 64 for running and 128 for
    // done, however many polls each one lasted.
    if (states.empty() || states.back() != status) states.push_back(status);
  }
  EXPECT_THAT(states, ElementsAre(64, 128));
  uint8_t b = 0;
  ASSERT_EQ(DioReadB(0, &b), 1);
  // All of port B is driven, so its pins show the last step, which stays after the run.
  EXPECT_EQ(b, 0x40);
  EXPECT_EQ(DioPGClrStatus(0), 1);
  ASSERT_EQ(DioPGStatus(0, &status), 1);
  EXPECT_EQ(status, 0);
  // With a pass count of 0 the run cannot finish by itself, so the status 32 below must come from
  // the stop.
  ASSERT_EQ(DioPGOut(0, 0, 0, 0), 1);
  EXPECT_EQ(DioPGStop(0), 1);
  ASSERT_EQ(DioPGStatus(0, &status), 1);
  EXPECT_EQ(status, 32);
}

TEST_F(SimBus, OptionRequestsEchoAndTheLastByteStaysBehind) {
  Use("board:0");
  ASSERT_EQ(DioOpen(0), 0);
  const uint8_t request[] = {'q', 1, 2, 3};
  uint8_t reply[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  // The board ends its echo with a sum byte, here 0x71 + 1 + 2 + 3 = 0x77. Just the four bytes
  // asked for reach the buffer, so the fifth keeps its 0xEE.
  ASSERT_EQ(DioOption(0, 4, request, 4, reply), 1);
  EXPECT_THAT(reply, ElementsAre('q', 1, 2, 3, 0xEE));
  EXPECT_EQ(DioOption(0, 0, nullptr, 0, nullptr), 1) << "D alone: one byte";
  uint8_t io = 0;
  ASSERT_EQ(DioGetIO(0, 0x20, &io), 1);
  EXPECT_EQ(io, 0x10) << "the modem lines: CTS only, generator idle";
  // The text has a zero in its middle, so it is longer than a C string function would report.
  EXPECT_EQ(DioRunBTLD(0, "ABC\0XYZ"), 1);
  uint8_t regs[32];
  ASSERT_EQ(DioGetRegis(0, regs), 1);
  EXPECT_EQ(regs[31], 1);
}

// An option request answered at more than the length asked for leaves reply
// bytes behind, here 00 00 00 and the sum.
void LeaveZerosBehind(int32_t id) {
  // The zeros matter: left in the queue, one of them could pass for the identity of board 0, which
  // the test below tries to open.
  const uint8_t request[] = {'q', 0, 0, 0};
  uint8_t reply[1] = {};
  ASSERT_EQ(DioOption(id, 4, request, 1, reply), 1);
}

TEST_F(SimBus, BytesLeftBehindDoNotOutliveTheHandle) {
  // Board 1 is the only one attached, so opening board 0 can succeed only by mistaking old bytes
  // for an answer.
  Use("board:1");
  ASSERT_EQ(DioOpen(1), 1);
  LeaveZerosBehind(1);
  ASSERT_EQ(DioClose(1), 1);
  EXPECT_EQ(DioOpen(0), -3) << "the bytes left behind were read as board 0's identity";
  // Close and reopen a board that stopped answering: it answers again.
  ASSERT_EQ(DioOpen(1), 1);
  LeaveZerosBehind(1);
  // The handle has stayed open since the bytes were left, so they are still ahead of the version
  // reply. Closing and opening again is what gets rid of them.
  EXPECT_NE(DioGetVersion(1), 0x01020003) << "the next reply starts with the bytes left behind";
  ASSERT_EQ(DioClose(1), 1);
  ASSERT_EQ(DioOpen(1), 1);
  EXPECT_EQ(DioGetVersion(1), 0x01020003);
}

TEST_F(SimBus, ADroppedReplyFailsThatCallAndTheNextWorks) {
  // Replies are counted from the open, whose identity request is number 1, so the lost one belongs
  // to DioSetDirA.
  Use("board:0,drop=2");
  ASSERT_EQ(DioOpen(0), 0);
  EXPECT_EQ(DioSetDirA(0, 0xFF), 0);
  EXPECT_EQ(DioWriteA(0, 0x5A), 1);
  uint8_t a = 0;
  ASSERT_EQ(DioReadA(0, &a), 1);
  // Port A drives its pins only if the direction was set, so reading 0x5A there proves that the
  // failed call reached the board.
  EXPECT_EQ(a, 0x5A) << "the request whose reply was lost still took effect";
}

TEST_F(SimBus, APartialWriteFailsAndTheFragmentIsNotTakenForARequest) {
  // The identity request is the first write, so DioWriteL is the one cut short.
  Use("board:0,partial=2");
  ASSERT_EQ(DioOpen(0), 0);
  EXPECT_EQ(DioWriteL(0, 0x12, 0x34, 0xFF, 0xFF), 0);
  // If the write had taken effect, all pins would be driven and read 0x12 and 0x34. The marks show
  // that DioRead really filled both values.
  uint8_t lo = 0xEE, hi = 0xEE;
  ASSERT_EQ(DioRead(0, &lo, &hi), 1);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 0);
}

TEST_F(SimBus, AnUnpluggedBoardFailsEveryCallAndCannotBeOpenedAgain) {
  // The open makes request 1 and the first DioWrite request 2, so the board is gone at the second
  // DioWrite.
  Use("board:0,unplug=3");
  ASSERT_EQ(DioOpen(0), 0);
  EXPECT_EQ(DioWrite(0, 1, 2), 1);
  EXPECT_EQ(DioWrite(0, 1, 2), 0);
  uint16_t status = 0xAAAA;
  EXPECT_EQ(DioPGStatus(0, &status), 0);
  // A failed call must leave the caller's variable as it was, and closing must work although the
  // board is gone.
  EXPECT_EQ(status, 0xAAAA);
  EXPECT_EQ(DioClose(0), 1);
  EXPECT_EQ(DioOpen(0), -3);
}

TEST_F(SimBus, AReplugBringsTheBoardBackAtPowerOnOnceItsHandleIsClosed) {
  // DioOpen and DioSetDirA use up two requests, so the unplug strikes at DioWriteA. The replug
  // counts the bus listings that the later opens make, starting once the handle is closed.
  Use("board:0,unplug=3,replug=2");
  ASSERT_EQ(DioOpen(0), 0);
  EXPECT_EQ(DioSetDirA(0, 0xFF), 1);
  EXPECT_EQ(DioWriteA(0, 0x5A), 0) << "unplugged";
  EXPECT_EQ(DioOpen(1), -3) << "a listing while board 0's handle is open does not count";
  EXPECT_EQ(DioClose(0), 1);
  EXPECT_EQ(DioOpen(0), -3) << "the first listing after the close";
  ASSERT_EQ(DioOpen(0), 0) << "the second";
  uint8_t pins = 0, direction = 0xEE, latch = 0xEE;
  ASSERT_EQ(DioReadAL(0, &pins, &direction, &latch), 1);
  EXPECT_EQ(direction, 0) << "back at its power-on state";
  // Enough requests to pass the third one again, where the unplug would strike if it were still
  // armed.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(DioWriteA(0, 1), 1) << "the unplug fault is spent";
}

TEST_F(SimBus, FaultsStrikeAgainInEverySession) {
  // The count begins anew at each open: identity is request 1 and the first DioReset request 2, in
  // both sessions.
  Use("board:0,drop=2");
  for (int session = 0; session < 2; ++session) {
    ASSERT_EQ(DioOpen(0), 0);
    EXPECT_EQ(DioReset(0), 0) << "session " << session;
    EXPECT_EQ(DioReset(0), 1) << "session " << session;
    EXPECT_EQ(DioClose(0), 1);
  }
}

TEST_F(SimBus, TheBusChangesWithHalvexSimOnlyWhenNoBoardIsOpen) {
  Use("board:5");
  ASSERT_EQ(DioOpen(5), 5);
  // This changes just the environment; the bus in use is rebuilt by the first open made after
  // board 5 is closed.
  Use("board:6");
  EXPECT_EQ(DioOpen(6), -3) << "board 5 is open: the bus stays as it was";
  EXPECT_EQ(DioClose(5), 1);
  EXPECT_EQ(DioOpen(6), 6);
}

// A value for HALVEX_SIM and the piece of the error message that must quote its bad part.
struct Malformed {
  const char *text, *fault;
};
void PrintTo(const Malformed &m, std::ostream *out) { *out << m.text; }

class SimBusMalformed : public SimBus, public ::testing::WithParamInterface<Malformed> {};

TEST_P(SimBusMalformed, IsReportedOnStandardErrorAndNothingIsAttached) {
  Use(GetParam().text);
  ::testing::internal::CaptureStderr();
  // The result is kept and checked later, so that the capture holds the output of this one call.
  const int32_t opened = DioOpen(0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Even where the text also names a valid board 0, as in "board:0;board:x", one bad item rejects
  // the whole value.
  EXPECT_EQ(opened, -3);
  EXPECT_THAT(err, HasSubstr("HALVEX_SIM is malformed"));
  EXPECT_THAT(err, HasSubstr(GetParam().fault));
  EXPECT_THAT(err, HasSubstr("accepted: items separated by ';': board:ID"));
  EXPECT_THAT(err, HasSubstr("nothing is attached"));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(DioOpen(1), -3);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "reported once, not at every open";
}

// Four kinds of mistake: an ID that is no number, a version with two parts instead of four, an
// unknown item after another one, and a range that runs backwards.
INSTANTIATE_TEST_SUITE_P(Values, SimBusMalformed,
                         ::testing::Values(Malformed{"board:0;board:x", "device ID \"x\""},
                                           Malformed{"board:0,fw=1.2", "fw \"1.2\""},
                                           Malformed{"timing;wifi", "unknown item in \"wifi\""},
                                           Malformed{"board:0,drop=3-1", "drop \"3-1\""}));

}  // namespace
