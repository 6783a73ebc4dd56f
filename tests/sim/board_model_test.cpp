// The simulated board alone: how it frames requests, what every family of
// requests does to it and answers, and how its pattern generator runs on
// the virtual clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "board_model.h"
#include "pattern/clock.h"

namespace halvex::sim {
namespace {

using Bytes = std::vector<uint8_t>;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Sends raw request bytes to one simulated board and checks the replies, latches, generator state
// and modem lines that follow. Time passes for the board through Advance, so pauses and pattern
// steps are exact to the microsecond. Ask sends and then empties the reply queue, while Send
// leaves replies waiting, so set-up sent that way is followed by Take before a reply is compared.
// The static builders lay out the longer requests with the low byte first. Bytes that make no
// whole request stay in the way until Advance(kRequestGapUs) has passed.
class Board : public ::testing::Test {
 protected:
  BoardModel board{BoardConfig{7, 0x42, 0x01020003, "HXT"}};

  void Send(const Bytes &bytes) { board.Receive(bytes.data(), bytes.size()); }
  Bytes Take() {
    // Sized to what is waiting, then cut to the count actually handed over; with nothing pending
    // the result is empty, which is how a missing reply shows.
    Bytes out(board.Pending());
    out.resize(board.TakeReply(out.data(), out.size()));
    return out;
  }
  Bytes Ask(const Bytes &request) {
    Send(request);
    return Take();
  }
  // 8 header bytes and the data of one pattern chunk.
  static Bytes Chunk(uint32_t address, const Bytes &data) {
    // The address takes three bytes, so 65520 goes as F0 FF 00 and even 0x10000, just past the
    // memory, can be sent. The length is a single byte: data must stay below 256 bytes.
    Bytes r(8 + data.size());
    const uint8_t header[8] = {
        0x60, 0, 0, uint8_t(address), uint8_t(address >> 8), uint8_t(address >> 16), uint8_t(data.size()), 0};
    std::copy(std::begin(header), std::end(header), r.begin());
    std::copy(data.begin(), data.end(), r.begin() + 8);
    return r;
  }
  struct StoredClock {
    uint8_t code;
    uint16_t loops;
  };
  // Eleven bytes with the loop count last, low byte first: 500 loops go as F4 01.
  static Bytes ClockRequest(uint8_t mode, uint8_t type, StoredClock c) {
    return {'_', 0, 1, 0, 0, mode, 0, type, c.code, uint8_t(c.loops), uint8_t(c.loops >> 8)};
  }
  // Start address, step count and pass count are 16 bits each. A pass count of 0 makes a run that
  // lasts until it is stopped.
  static Bytes Start(uint16_t start, uint16_t steps, uint16_t passes) {
    return {'b',
            1,
            uint8_t(start),
            uint8_t(start >> 8),
            uint8_t(steps),
            uint8_t(steps >> 8),
            uint8_t(passes),
            uint8_t(passes >> 8)};
  }
};

// ---- Framing ----------------------------------------------------------------

TEST_F(Board, RequestsSplitAnywhereGetTheSameReply) {
  // The lengths differ in kind: one byte, a fixed length, a length carried in the chunk's own
  // header, and an option request. The single '@' has no split point, so it is only checked for
  // having a reply.
  const Bytes requests[] = {{'@'},
                            {'I', 0x12, 0x34},
                            Chunk(0x100, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}),
                            {'D', 'x', 0x00, 0x01, 0x00},
                            {'_', 0, 1, 0, 0, 0, 0, 0, 5, 48, 0}};
  for (const Bytes &request : requests) {
    BoardModel whole{board.config()};
    whole.Receive(request.data(), request.size());
    Bytes expected(whole.Pending());
    whole.TakeReply(expected.data(), expected.size());
    ASSERT_FALSE(expected.empty());
    // Both pieces hold at least one byte, and no time passes between them, so the pause rule
    // cannot drop the first piece.
    for (std::size_t split = 1; split < request.size(); ++split) {
      BoardModel parts{board.config()};
      parts.Receive(request.data(), split);
      EXPECT_EQ(parts.Pending(), 0u) << "answered before the request was whole";
      parts.Receive(request.data() + split, request.size() - split);
      Bytes got(parts.Pending());
      parts.TakeReply(got.data(), got.size());
      EXPECT_EQ(got, expected) << "request " << int(request[0]) << " split at " << split;
    }
  }
}

TEST_F(Board, RequestsInOneWriteAreAnsweredInOrder) {
  // Seven bytes from three replies: identity 7 and 0x42, then the version 0x01020003 with its high
  // byte first, then the acknowledgement of 'I'.
  EXPECT_THAT(Ask({'@', 'A', 'I', 1, 2}), ElementsAre(7, 0x42, 1, 2, 0, 3, 'I'));
}

TEST_F(Board, UnparseableBytesAreIgnoredUntilTheHostPauses) {
  // 'E' is no request; the '@' behind it in the same burst is not taken for one.
  EXPECT_THAT(Ask({'E', '@'}), IsEmpty());
  // One microsecond short of the pause, so the next '@' is swallowed with the burst. After a full
  // pause the three ignored bytes count as one dropped request.
  board.Advance(kRequestGapUs - 1);
  EXPECT_THAT(Ask({'@'}), IsEmpty());
  board.Advance(kRequestGapUs);
  EXPECT_THAT(Ask({'@'}), ElementsAre(7, 0x42));
  EXPECT_EQ(board.RequestsDropped(), 1u);
}

TEST_F(Board, AnIncompleteRequestIsDroppedAfterThePause) {
  Send({'I', 0x55});
  board.Advance(kRequestGapUs);
  EXPECT_THAT(Ask({'G'}), ElementsAre(0, 0)) << "the half write must not take 'G' as its second value";
  // The 0x55 that did arrive must not reach the latch either: a write takes effect only as a whole
  // request.
  EXPECT_EQ(board.Latch(Port::MainLow), 0);
}

TEST_F(Board, DroppedRepliesStillTakeEffect) {
  board.DropReplies(1);
  EXPECT_THAT(Ask({'Q', 0x3C}), IsEmpty());
  // The reply is pins, direction, latch. Direction is still 0, so the new 0x3C shows in the latch
  // byte and not at the pins.
  EXPECT_THAT(Ask({'P'}), ElementsAre(0x00, 0x00, 0x3C));
}

TEST_F(Board, RepliesBeyondTheCapacityAreLost) {
  // 'O' is answered with one byte, so this fills the queue exactly and leaves no room for the two
  // bytes '@' would add.
  for (std::size_t i = 0; i < kReplyCapacity; ++i) Send({'O'});
  Send({'@'});
  EXPECT_EQ(board.Pending(), kReplyCapacity);
}

// ---- Identity and reset -----------------------------------------------------

TEST_F(Board, ResetReturnsToPowerOnButKeepsTheOutside) {
  board.SetInputs(Port::A, 0x0F);
  Send({'F', 0xFF, 0xFF});
  Send({'I', 1, 2});
  Send(Chunk(0, {9}));
  Send({'{', 0x77});
  // Throws away the replies to the set-up, so that the next Ask returns the answer to 'B' alone.
  Take();
  EXPECT_THAT(Ask({'B'}), ElementsAre('B'));
  EXPECT_EQ(board.Direction(Port::MainLow), 0);
  EXPECT_EQ(board.Latch(Port::MainHigh), 0);
  EXPECT_EQ(board.PatternLoadedEnd(), 0u);
  EXPECT_EQ(board.PatternMemory()[0], 0);
  EXPECT_EQ(board.StatusByte(), 0);
  // Port A is all inputs after the reset, so its pins show the 0x0F applied from outside, which
  // the reset must not touch.
  EXPECT_THAT(Ask({'O'}), ElementsAre(0x0F));
  EXPECT_THAT(Ask({'A'}), ElementsAre(1, 2, 0, 3));
}

// ---- Ports ------------------------------------------------------------------

TEST_F(Board, ReadsShowLatchOnOutputsAndTheOutsideOnInputs) {
  board.SetInputs(Port::MainLow, 0xF0);
  board.SetInputs(Port::MainHigh, 0xCC);
  board.SetInputs(Port::A, 0xAA);
  board.SetInputs(Port::B, 0x55);
  struct Case {
    Bytes setup, read, reply;
  };
  // The cases share one board and run in order, so each starts from the directions and latches
  // left by those before it. A pin reads its latch where it is an output and the outside level
  // where it is an input: with direction 0x0F, latch 0x35 and outside 0xF0 the low port gives 0x05
  // | 0xF0 = 0xF5.
  const Case cases[] = {
      {{'F', 0x0F, 0x00}, {'G'}, {0xF0, 0xCC}},
      {{'I', 0x35, 0x11}, {'G'}, {0xF5, 0xCC}},
      {{'J', 0x35, 0x11, 0xFF, 0x0F}, {'H'}, {0x35, 0xC1, 0xFF, 0x35, 0x0F, 0x11}},
      {{'N', 0xF0}, {'O'}, {0x0A}},
      {{'R', 0x66, 0x0F}, {'P'}, {0xA6, 0x0F, 0x66}},
      {{'V', 0x3C}, {'W'}, {0x41}},
      {{'Z', 0x99, 0xFF}, {'X'}, {0x99, 0xFF, 0x99}},
      {{'Y', 0x18}, {'W'}, {0x18}},
  };
  for (const Case &c : cases) {
    EXPECT_THAT(Ask(c.setup), ElementsAre(c.setup[0]));
    EXPECT_EQ(Ask(c.read), c.reply) << "after request " << char(c.setup[0]);
  }
}

TEST_F(Board, TwelveBitLongReadPairsDirectionAndLatch) {
  // The library joins bytes 0/1, 2/4 and 3/5 of the long read.
  Send({'J', 0x3C, 0x2A, 0x3F, 0x3F});
  Take();
  const Bytes h = Ask({'H'});
  ASSERT_EQ(h.size(), 6u);
  // Each half carries six bits: 0x3C | 0x2A << 6 is 0xABC. The long read holds both pin bytes
  // first, then direction and latch of the low half, then of the high half, hence the uneven
  // pairs.
  auto join = [](uint8_t low, uint8_t high) { return (low & 0x3F) | high << 6; };
  EXPECT_EQ(join(h[0], h[1]), 0xABC);
  EXPECT_EQ(join(h[2], h[4]), 0xFFF);
  EXPECT_EQ(join(h[3], h[5]), 0xABC);
}

// ---- Levels -----------------------------------------------------------------

TEST_F(Board, LatchingLevelsStayUntilClearedAndFollowingOnesDoNot) {
  Send({'F', 0xFF, 0xFF});
  Send({'C', 0x01, 0x00});              // low port pin 0 latches, high port pin 0 follows
  Send({'K', 0x01, 0x01, 0x01, 0x01});  // watch pin 0 of both for high
  // A pulse that is over before anything is read: pin 0 of both ports goes high and low again. The
  // latching one keeps its caught bit, the following one goes back to 0 with its pin.
  Send({'I', 0x01, 0x01});
  Send({'I', 0x00, 0x00});
  Take();
  EXPECT_THAT(Ask({'L'}), ElementsAre(0x01, 0x00, 0x00, 0x00));
  Send({'M', 0x01, 0x00});
  Take();
  EXPECT_THAT(Ask({'L'}), ElementsAre(0x00, 0x00, 0x00, 0x00));
}

TEST_F(Board, ClearingWhileStillAtLevelCatchesAgain) {
  Send({'N', 0xFF});
  Send({'Q', 0x80});
  Send({'S', 0x80, 0x80});
  // Pin 7 is still driven high when its caught bit is cleared, so the bit is set again at once.
  Send({'U', 0x80});
  Take();
  EXPECT_THAT(Ask({'T'}), ElementsAre(0x80, 0x80));
}

TEST_F(Board, PinsNoLongerWatchedLoseTheirCaughtBits) {
  Send({'V', 0xFF});
  Send({'[', 0x03, 0x00});  // pins 0 and 1 of port B for low: both are low
  // Pin 1 is still low here, but leaving it out of the mask must also remove the bit it had
  // caught.
  Send({'[', 0x01, 0x00});
  Take();
  EXPECT_THAT(Ask({'\\'}), ElementsAre(0x01, 0x01));
}

// ---- Pattern generator ------------------------------------------------------

TEST_F(Board, StepTimeReadsBackThePeriodTheLibraryEncoded) {
  // Every period of types 0 to 2, for mode zero and nonzero, sent as the
  // library encodes it: the board's step time is the period rounded down to
  // a multiple of 5, and no shorter than the type's base.
  for (uint8_t mode : {0, 1}) {
    for (uint8_t type = 0; type <= 2; ++type) {
      const uint32_t base = pattern::kClockRules[mode][type].base;
      // The counter is wider than the 16-bit period; a uint16_t would wrap from 0xFFFF to 0 and
      // the loop would never end.
      for (uint32_t period = 0; period <= 0xFFFF; ++period) {
        const auto c = pattern::EncodeClock(mode, type, uint16_t(period));
        Send(ClockRequest(mode, type, {c.stepCode, c.loopCount}));
        Take();
        // For example 1234 becomes 1230, unless the type's base is longer, in which case the base
        // is the step time.
        const uint32_t rounded = period - period % 5;
        ASSERT_EQ(board.StepTimeUs(), rounded < base ? base : rounded)
            << "mode " << int(mode) << " type " << int(type) << " period " << period;
      }
    }
  }
  // Type 3 with code 0 is 1 us; a period of 0 is taken as 1 us too.
  const struct {
    uint8_t type;
    StoredClock clock;
    uint64_t stepUs;
  } others[] = {{3, {0, 0}, 1}, {3, {1, 500}, 500}, {3, {1, 0}, 1}, {4, {0, 4660}, 4660}, {9, {0, 77}, 77}};
  // Types 4 and 9 take the loop count as the step time in microseconds, so 4660 loops give 4660
  // us.
  for (const auto &other : others) {
    Send(ClockRequest(0, other.type, other.clock));
    Take();
    EXPECT_EQ(board.StepTimeUs(), other.stepUs) << "type " << int(other.type);
  }
}

TEST_F(Board, StartIsRefusedWithAReasonWhenTheRunCannotGo) {
  // Clock and pattern are both missing here, and the clock is the reason given; the pattern is
  // named once a clock is stored.
  EXPECT_THAT(Ask(Start(0, 0, 1)), ElementsAre(kRunNoClock));
  Send(ClockRequest(0, 4, {0, 10}));
  Take();
  EXPECT_THAT(Ask(Start(0, 0, 1)), ElementsAre(kRunNoPattern));
  Send(Chunk(0, {1, 2, 3, 4}));
  Take();
  EXPECT_THAT(Ask(Start(4, 0, 1)), ElementsAre(kRunBadRange)) << "nothing loaded from address 4 on";
  // 0xFFF0 + 0x20 is 0x10010, beyond the 0x10000 bytes of memory.
  EXPECT_THAT(Ask(Start(0xFFF0, 0x20, 1)), ElementsAre(kRunBadRange)) << "past the end of the memory";
  EXPECT_THAT(Ask(Start(0, 0, 1)), ElementsAre(kRunStarted));
  // No time has passed since the accepted start, so that run is still going. Register 30 then
  // holds this latest answer, not the earlier success.
  EXPECT_THAT(Ask(Start(0, 0, 1)), ElementsAre(kRunBusy));
  EXPECT_EQ(board.Registers()[30], kRunBusy);
}

TEST_F(Board, ARunPlaysEachStepOnPortBAndIsDoneAfterItsLastStep) {
  Send(ClockRequest(0, 4, {0, 100}));  // 100 us a step
  Send(Chunk(0, {0x11, 0x22, 0x33}));
  Take();
  EXPECT_THAT(Ask(Start(0, 3, 2)), ElementsAre(kRunStarted));  // 3 steps, 2 passes: 600 us
  EXPECT_EQ(board.Latch(Port::B), 0x11);
  // 0x10 stays set in every state checked here; running adds 0x20, done 0x40 and stopped 0x80.
  EXPECT_EQ(board.ModemStatus(), 0x30u);
  // Times add up from the start: 150 us is in step 2, 350 us in step 1 of the second pass, 599 us
  // in the last step, and 600 us ends the run.
  board.Advance(150);
  EXPECT_EQ(board.Latch(Port::B), 0x22);
  board.Advance(200);
  EXPECT_EQ(board.Latch(Port::B), 0x11) << "second pass";
  board.Advance(249);
  EXPECT_EQ(board.State(), GeneratorState::Running);
  EXPECT_EQ(board.Latch(Port::B), 0x33);
  board.Advance(1);
  EXPECT_EQ(board.State(), GeneratorState::Done);
  EXPECT_EQ(board.ModemStatus(), 0x50u);
  board.Advance(1'000'000);
  EXPECT_EQ(board.Latch(Port::B), 0x33) << "the last byte stays";
  EXPECT_THAT(Ask({'h'}), ElementsAre('h'));
  EXPECT_EQ(board.ModemStatus(), 0x10u);
}

TEST_F(Board, ARunWithoutPassesGoesOnUntilStopped) {
  Send(ClockRequest(1, 0, {4, 1}));  // mode nonzero, type 0: 50 + 20 = 70 us
  Send(Chunk(0, {1, 2}));
  Send(Start(0, 0, 0));
  Take();
  // The two-byte pattern has been through 500,000 passes by now, far more than the 16-bit pass
  // count could ask for, so 0 cannot have been taken as some large number.
  board.Advance(70ull * 1'000'001);
  EXPECT_EQ(board.State(), GeneratorState::Running);
  EXPECT_THAT(Ask({'h'}), ElementsAre('h'));
  EXPECT_EQ(board.State(), GeneratorState::Running) << "clearing does not end a run";
  // The stop request has no reply; its effect shows in the modem lines and in the latch that no
  // longer changes.
  EXPECT_THAT(Ask({'g'}), IsEmpty());
  EXPECT_EQ(board.ModemStatus(), 0x90u);
  const uint8_t held = board.Latch(Port::B);
  board.Advance(1000);
  EXPECT_EQ(board.Latch(Port::B), held);
  EXPECT_THAT(Ask(Start(0, 0, 0)), ElementsAre(kRunStarted)) << "a stopped generator starts again";
}

TEST_F(Board, ClockParametersStoredDuringARunApplyToTheNext) {
  Send(ClockRequest(0, 4, {0, 100}));
  Send(Chunk(0, {1, 2}));
  Send(Start(0, 2, 1));
  Send(ClockRequest(0, 4, {0, 1000}));
  Take();
  // Two steps at the old 100 us end exactly here. At the newly stored 1000 us the run would still
  // be in its first step.
  board.Advance(200);
  EXPECT_EQ(board.State(), GeneratorState::Done);
  EXPECT_EQ(board.StepTimeUs(), 1000u);
}

TEST_F(Board, ChunksAreWrittenAtTheirAddressAndOnlyInsideTheMemory) {
  // The loaded end is one past the last byte written: 65520 + 15 = 65535, with the last byte at
  // 65534.
  EXPECT_THAT(Ask(Chunk(65520, Bytes(15, 0xAB))), ElementsAre(0x60));
  EXPECT_EQ(board.PatternLoadedEnd(), 65535u);
  EXPECT_EQ(board.PatternMemory()[65534], 0xAB);
  // 65530 + 16 passes 65536, so the chunk is refused as a whole: address 65535, which lies inside
  // the memory, stays 0.
  EXPECT_THAT(Ask(Chunk(65530, Bytes(16, 0xCD))), IsEmpty());
  EXPECT_THAT(Ask(Chunk(0x10000, {1})), IsEmpty());
  EXPECT_EQ(board.PatternMemory()[65535], 0);
  Bytes zero = Chunk(0, {});
  EXPECT_THAT(Ask(zero), IsEmpty()) << "a chunk of no bytes";
}

// ---- Option channel ----------------------------------------------------------

TEST_F(Board, SramIsThePatternMemoryAndWraps) {
  Send(Chunk(0, {0xA0, 0xA1}));
  // These two bytes end exactly at the top of the memory. The 16-byte read from 0xFFFE then goes
  // on at address 0.
  Send(Chunk(65534, {0xFE, 0xFF}));
  Take();
  EXPECT_THAT(Ask({'D', 'x', 0xFE, 0xFF, 0x00}),
              ElementsAre(0xFE, 0xFF, 0xA0, 0xA1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
}

TEST_F(Board, RegistersAndIoShowTheBoardsState) {
  Send({'J', 0x11, 0x22, 0x33, 0x44});
  Send({'R', 0x55, 0x66});
  Send({'{', 0x5A});
  Send(ClockRequest(1, 2, {4, 0x0102}));
  Take();
  const Bytes regs = Ask({'D', 'y', 0});
  ASSERT_EQ(regs.size(), 32u);
  // Identity and version come first, then directions before latches, the reverse of the order in
  // which 'J' and 'R' send them.
  EXPECT_THAT(Bytes(regs.begin(), regs.begin() + 16),
              ElementsAre(7, 0x42, 1, 2, 0, 3, 0x33, 0x44, 0x11, 0x22, 0x66, 0x55, 0, 0, 0, 0x5A));
  EXPECT_THAT(Bytes(regs.begin() + 16, regs.begin() + 22), ElementsAre(1, 0, 2, 4, 0x02, 0x01));
  struct Io {
    uint8_t address, value;
  };
  // The outside is all 0, so I/O 0x00 shows just the driven bits of the low port, 0x11 & 0x33. An
  // address the board has nothing for, 0x99, reads 0.
  for (const Io io : {Io{0x00, 0x11 & 0x33}, Io{0x06, 0x66}, Io{0x0A, 0x55}, Io{0x20, 0x10}, Io{0x99, 0}}) {
    EXPECT_THAT(Ask({'D', 'z', io.address}), ElementsAre(io.value)) << "I/O " << int(io.address);
  }
}

TEST_F(Board, BootLoaderRequestIsAcknowledgedAndKept) {
  // Answered without a pause, so the length is fixed: seven text bytes, in which a 0 does not end
  // the text.
  EXPECT_THAT(Ask({'D', '}', 'B', 'O', 'O', 0, 'v', '1', 0xFF}), ElementsAre('}'));
  EXPECT_THAT(board.BootText(), ElementsAre('B', 'O', 'O', 0, 'v', '1', 0xFF));
  EXPECT_EQ(board.BootRequests(), 1u);
}

TEST_F(Board, OtherOptionRequestsEchoAfterThePause) {
  EXPECT_THAT(Ask({'D', 'e', 0x10, 0x20}), IsEmpty()) << "no fixed length: the board waits for the pause";
  board.Advance(kRequestGapUs);
  // The echo is followed by the low byte of its sum: 0x65 + 0x10 + 0x20 = 0x95. With 'D' alone the
  // sum of nothing, 0, is the whole reply.
  EXPECT_THAT(Take(), ElementsAre('e', 0x10, 0x20, uint8_t('e' + 0x30)));
  Send({'D'});
  board.Advance(kRequestGapUs);
  EXPECT_THAT(Take(), ElementsAre(0)) << "D alone";
}

TEST_F(Board, OptionRequestsThatCannotBeParsedGetNoReply) {
  // 'x' has a known length, so a short one is dropped at the pause instead of being echoed like an
  // unknown option.
  Send({'D', 'x', 0x00});  // short of its 5 bytes
  board.Advance(kRequestGapUs);
  EXPECT_THAT(Take(), IsEmpty());
  Send(Bytes{'D', 'q', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});  // 17 bytes: longer than any option
  board.Advance(kRequestGapUs);
  EXPECT_THAT(Take(), IsEmpty());
  EXPECT_THAT(Ask({'@'}), ElementsAre(7, 0x42));
}

// Whatever arrives, in whatever pieces and with whatever pauses, the board
// stays within its buffers (the sanitizer build shows any stray access) and
// still answers a plain request once the host has paused.
TEST_F(Board, AnyBytesLeaveTheBoardAnswering) {
  // The fixed seed gives the same bytes in every run, so a failure can be repeated.
  std::mt19937 random(20261218);
  const uint8_t likely[] = {'@', 'A', 'B', 'C', 'D', 'H', 'J', 'K', 'L', '_', 0x60, 'b', 'g',
                            'h', '{', 'x', 'y', 'z', '}', 0,   1,   15,  16,  17,   0xFF};
  for (int round = 0; round < 5000; ++round) {
    uint8_t bytes[32];
    const std::size_t n = random() % sizeof bytes;
    for (std::size_t i = 0; i < n; ++i) {
      // Three bytes in four come from the list, so that whole requests turn up often; evenly
      // random bytes would seldom form one.
      bytes[i] = random() % 4 != 0 ? likely[random() % sizeof likely] : uint8_t(random());
    }
    board.Receive(bytes, n);
    // The advance falls on either side of the pause, so some unfinished requests are dropped and
    // others are continued by the next round.
    if (random() % 3 == 0) board.Advance(random() % (2 * kRequestGapUs));
    if (random() % 2 == 0) {
      uint8_t out[40];
      const std::size_t max = random() % sizeof out;
      ASSERT_LE(board.TakeReply(out, max), max);
    }
    ASSERT_LE(board.Pending(), kReplyCapacity);
  }
  // Ends whatever request the last round left half sent; without this pause the '@' could be taken
  // as part of it.
  board.Advance(kRequestGapUs);
  Take();
  EXPECT_THAT(Ask({'@'}), ElementsAre(7, 0x42));
}

}  // namespace
}  // namespace halvex::sim
