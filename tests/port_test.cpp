// The byte-wide and 12-bit ports as the board sees them: every entry point's
// letter, value bytes and reply length, the outputs it fills, and what the
// caller gets when the link fails.
#include <algorithm>
#include <climits>
#include <functional>
#include <ostream>

#include "fixture.h"

namespace fake {
namespace {

using ::testing::IsEmpty;

// Drives every port function through one table: a row holds the call, the request bytes it must
// send, the reply the board gives and the values the caller must receive. The fixture opens a
// board in slot kId and scripts that reply under the request's first byte, and the parameterized
// tests then run the row through success, refused ids, failed writes, retries and read errors.
// Results go into guarded memory, so stray stores show too. A second table and a sweep over values
// check how 12-bit values are split into two six-bit halves and joined again.
constexpr int kId = 3;
// Must differ from every value a reply can put into an output, or a stray store could pass
// unnoticed.
constexpr uint8_t kGuard = 0xEE;
constexpr uint16_t kGuardWord = 0xEEEE;

// The caller's memory for a read: each output is followed by a guard that
// must survive the call, so an output that receives one byte too many shows.
struct Outputs {
  // Room for six outputs, the number ReadL fills. Even places are outputs and odd places are
  // guards.
  uint8_t bytes[2 * 6];
  // The same layout for the three words of ReadEL.
  uint16_t words[2 * 3];
  // Outputs start with the guard value as well, so one that the call leaves untouched can be
  // recognized.
  Outputs() {
    std::fill(std::begin(bytes), std::end(bytes), kGuard);
    std::fill(std::begin(words), std::end(words), kGuardWord);
  }
  // Takes 0 to 5; output 1, for example, is bytes[2] with its guard in bytes[3]. There is no range
  // check.
  uint8_t *b(int i) { return &bytes[2 * i]; }
  // Takes 0 to 2.
  uint16_t *w(int i) { return &words[2 * i]; }
};

struct PortCase {
  const char *name;
  // The lambda receives the test's memory and picks the outputs it needs; commands ignore it.
  std::function<int32_t(int32_t, Outputs &)> call;
  const char *request;
  const char *reply;              // a command's reply is its acknowledgement byte
  // An empty list marks the row as a command, which is what IsCommand tests. A read row therefore
  // needs at least one value.
  std::vector<unsigned> outputs;  // read entry points: the values expected in order
  // Rows that fill words have to set this, because it decides whether the results are looked up
  // through w() or b().
  bool twelveBit = false;         // outputs are 16-bit words, not bytes
};
void PrintTo(const PortCase &c, std::ostream *out) { *out << c.name; }

// The first byte of the result doubles as the key under which the board's reply is stored.
Bytes Request(const PortCase &c) { return FromHex(c.request); }
Bytes Reply(const PortCase &c) { return FromHex(c.reply); }
bool IsCommand(const PortCase &c) { return c.outputs.empty(); }

// The cast in the SetDirA row cuts it to 0xA5, the byte expected on the wire.
const int kWide = 0x1A5;  // a value wider than a byte, truncated where the caller converts it

// The byte values differ within a row so that swapped arguments or outputs show. The 12-bit rows
// reuse the letters of the main pair. ReadEL joins its six bytes as 1 with 2, 3 with 5 and 4 with
// 6: 03 and 05 give 3 + 5 * 64 = 0x143. ReadLevelE joins neighbours: 03 and 04 give 0x103.
const std::vector<PortCase> kEveryEntryPoint = {
    // Main pair.
    {"SetDir", [](int32_t id, Outputs &) { return DioSetDir(id, 0x11, 0x22); }, "46 11 22", "06", {}},
    {"Read", [](int32_t id, Outputs &o) { return DioRead(id, o.b(0), o.b(1)); }, "47", "A0 A1", {0xA0, 0xA1}},
    {"ReadL",
     [](int32_t id, Outputs &o) { return DioReadL(id, o.b(0), o.b(1), o.b(2), o.b(3), o.b(4), o.b(5)); },
     "48",
     "A0 A1 A2 A3 A4 A5",
     {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}},
    {"Write", [](int32_t id, Outputs &) { return DioWrite(id, 0x00, 0xFF); }, "49 00 FF", "06", {}},
    {"WriteL", [](int32_t id, Outputs &) { return DioWriteL(id, 0x11, 0x22, 0x33, 0x44); }, "4A 11 22 33 44", "06", {}},
    {"LevelMode", [](int32_t id, Outputs &) { return DioLevelMode(id, 0x11, 0x22); }, "43 11 22", "06", {}},
    {"SetLevel",
     [](int32_t id, Outputs &) { return DioSetLevel(id, 0x11, 0x22, 0x33, 0x44); },
     "4B 11 22 33 44",
     "06",
     {}},
    {"ReadLevel",
     [](int32_t id, Outputs &o) { return DioReadLevel(id, o.b(0), o.b(1), o.b(2), o.b(3)); },
     "4C",
     "A0 A1 A2 A3",
     {0xA0, 0xA1, 0xA2, 0xA3}},
    {"ClrLevel", [](int32_t id, Outputs &) { return DioClrLevel(id, 0x11, 0x22); }, "4D 11 22", "06", {}},
    // Port A.
    {"SetDirA", [](int32_t id, Outputs &) { return DioSetDirA(id, static_cast<uint8_t>(kWide)); }, "4E A5", "06", {}},
    {"ReadA", [](int32_t id, Outputs &o) { return DioReadA(id, o.b(0)); }, "4F", "A0", {0xA0}},
    {"ReadAL",
     [](int32_t id, Outputs &o) { return DioReadAL(id, o.b(0), o.b(1), o.b(2)); },
     "50",
     "A0 A1 A2",
     {0xA0, 0xA1, 0xA2}},
    {"WriteA", [](int32_t id, Outputs &) { return DioWriteA(id, 0x11); }, "51 11", "06", {}},
    {"WriteAL", [](int32_t id, Outputs &) { return DioWriteAL(id, 0x11, 0x22); }, "52 11 22", "06", {}},
    {"SetLevelA", [](int32_t id, Outputs &) { return DioSetLevelA(id, 0x11, 0x22); }, "53 11 22", "06", {}},
    {"ReadLevelA",
     [](int32_t id, Outputs &o) { return DioReadLevelA(id, o.b(0), o.b(1)); },
     "54",
     "A0 A1",
     {0xA0, 0xA1}},
    {"ClrLevelA", [](int32_t id, Outputs &) { return DioClrLevelA(id, 0x11); }, "55 11", "06", {}},
    // Port B.
    {"SetDirB", [](int32_t id, Outputs &) { return DioSetDirB(id, 0x11); }, "56 11", "06", {}},
    {"ReadB", [](int32_t id, Outputs &o) { return DioReadB(id, o.b(0)); }, "57", "A0", {0xA0}},
    {"ReadBL",
     [](int32_t id, Outputs &o) { return DioReadBL(id, o.b(0), o.b(1), o.b(2)); },
     "58",
     "A0 A1 A2",
     {0xA0, 0xA1, 0xA2}},
    {"WriteB", [](int32_t id, Outputs &) { return DioWriteB(id, 0x11); }, "59 11", "06", {}},
    {"WriteBL", [](int32_t id, Outputs &) { return DioWriteBL(id, 0x11, 0x22); }, "5A 11 22", "06", {}},
    {"SetLevelB", [](int32_t id, Outputs &) { return DioSetLevelB(id, 0x11, 0x22); }, "5B 11 22", "06", {}},
    {"ReadLevelB",
     [](int32_t id, Outputs &o) { return DioReadLevelB(id, o.b(0), o.b(1)); },
     "5C",
     "A0 A1",
     {0xA0, 0xA1}},
    {"ClrLevelB", [](int32_t id, Outputs &) { return DioClrLevelB(id, 0x11); }, "5D 11", "06", {}},
    // The 12-bit port over the main pair.
    {"SetDirE", [](int32_t id, Outputs &) { return DioSetDirE(id, 0xABC); }, "46 3C 2A", "06", {}},
    {"ReadE", [](int32_t id, Outputs &o) { return DioReadE(id, o.w(0)); }, "47", "34 08", {0x234}, true},
    {"ReadEL",
     [](int32_t id, Outputs &o) { return DioReadEL(id, o.w(0), o.w(1), o.w(2)); },
     "48",
     "01 02 03 04 05 06",
     {0x81, 0x143, 0x184},
     true},
    {"WriteE", [](int32_t id, Outputs &) { return DioWriteE(id, 0x123); }, "49 23 04", "06", {}},
    {"WriteEL", [](int32_t id, Outputs &) { return DioWriteEL(id, 0x234, 0xABC); }, "4A 34 08 3C 2A", "06", {}},
    {"SetLevelE", [](int32_t id, Outputs &) { return DioSetLevelE(id, 0x1, 0xFC0); }, "4B 01 00 00 3F", "06", {}},
    {"ReadLevelE",
     [](int32_t id, Outputs &o) { return DioReadLevelE(id, o.w(0), o.w(1)); },
     "4C",
     "01 02 03 04",
     {0x81, 0x103},
     true},
    {"ClrLevelE", [](int32_t id, Outputs &) { return DioClrLevelE(id, 0x40); }, "4D 00 01", "06", {}},
};

// The 12-bit split and join on the wire, including the values above 12 bits
// that are cut, the low byte's top bits that are dropped and the high byte
// that is taken whole.
const std::vector<PortCase> kTwelveBitExamples = {
    {"WriteE_ABC", [](int32_t id, Outputs &) { return DioWriteE(id, 0xABC); }, "49 3C 2A", "06", {}},
    {"SetDirE_FFF", [](int32_t id, Outputs &) { return DioSetDirE(id, 0xFFF); }, "46 3F 3F", "06", {}},
    {"WriteE_FFFF", [](int32_t id, Outputs &) { return DioWriteE(id, 0xFFFF); }, "49 3F 3F", "06", {}},
    {"ClrLevelE_40", [](int32_t id, Outputs &) { return DioClrLevelE(id, 0x40); }, "4D 00 01", "06", {}},
    {"WriteEL_1234_ABC",
     [](int32_t id, Outputs &) { return DioWriteEL(id, 0x1234, 0xABC); },
     "4A 34 08 3C 2A",
     "06",
     {}},
    {"WriteEL_234_ABC", [](int32_t id, Outputs &) { return DioWriteEL(id, 0x234, 0xABC); }, "4A 34 08 3C 2A", "06", {}},
    {"SetLevelE_1_FC0", [](int32_t id, Outputs &) { return DioSetLevelE(id, 0x1, 0xFC0); }, "4B 01 00 00 3F", "06", {}},
    {"ReadE_3F3F", [](int32_t id, Outputs &o) { return DioReadE(id, o.w(0)); }, "47", "3F 3F", {0xFFF}, true},
    {"ReadE_3408", [](int32_t id, Outputs &o) { return DioReadE(id, o.w(0)); }, "47", "34 08", {0x234}, true},
    {"ReadE_LowTopBitsDropped",
     [](int32_t id, Outputs &o) { return DioReadE(id, o.w(0)); },
     "47",
     "C5 01",
     {0x45},
     true},
    {"ReadE_HighByteNotMasked",
     [](int32_t id, Outputs &o) { return DioReadE(id, o.w(0)); },
     "47",
     "00 FF",
     {0x3FC0},
     true},
    {"ReadE_FFFF", [](int32_t id, Outputs &o) { return DioReadE(id, o.w(0)); }, "47", "FF FF", {0x3FFF}, true},
    {"ReadEL_OddPairing",
     [](int32_t id, Outputs &o) { return DioReadEL(id, o.w(0), o.w(1), o.w(2)); },
     "48",
     "01 02 03 04 05 06",
     {0x81, 0x143, 0x184},
     true},
    {"ReadEL_HighBytesWhole",
     [](int32_t id, Outputs &o) { return DioReadEL(id, o.w(0), o.w(1), o.w(2)); },
     "48",
     "FF 00 C0 C1 80 FF",
     {0x3F, 0x2000, 0x3FC1},
     true},
    {"ReadLevelE_PlainPairing",
     [](int32_t id, Outputs &o) { return DioReadLevelE(id, o.w(0), o.w(1)); },
     "4C",
     "01 02 03 04",
     {0x81, 0x103},
     true},
};

// Holds the exchange checks that the tests share, including those of the derived suite further
// down.
class Ports : public DriverTest, public ::testing::WithParamInterface<PortCase> {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    index_ = OpenBoard(kId);
    // Needs the opened board, so it comes last. The reply stays scripted, and a test can replace
    // it before making its call.
    board(index_).replies[Request(GetParam())[0]] = Reply(GetParam());
  }
  // The outputs hold the expected values, and every guard is unchanged.
  void ExpectOutputs(Outputs &o) {
    const PortCase &c = GetParam();
    for (int i = 0; i < static_cast<int>(c.outputs.size()); ++i) {
      if (c.twelveBit) {
        EXPECT_EQ(*o.w(i), c.outputs[static_cast<std::size_t>(i)]) << "output " << i + 1;
      } else {
        EXPECT_EQ(*o.b(i), c.outputs[static_cast<std::size_t>(i)]) << "output " << i + 1;
      }
    }
    // Every guard is checked, also those beside outputs that this row does not use.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(o.bytes[2 * i + 1], kGuard) << "byte after output " << i + 1;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(o.words[2 * i + 1], kGuardWord) << "word after output " << i + 1;
    // Skipped for 12-bit rows, where the number of outputs counts words and says nothing about
    // places in the byte array.
    if (!c.twelveBit) {
      for (std::size_t i = c.outputs.size(); i < 6; ++i) EXPECT_EQ(o.bytes[2 * i], kGuard) << "unused output";
    }
  }
  // Expects exactly one write and one read in the log, so it must start from an empty log.
  void ExpectWholeExchange() {
    const PortCase &c = GetParam();
    Outputs o;
    EXPECT_EQ(c.call(kId, o), 1) << bus().Transcript();
    EXPECT_EQ(bus().Writes(), std::vector<std::string>{c.request});
    // The whole reply is asked for in one read; six outputs mean one read of length 6, not six
    // reads of length 1.
    EXPECT_EQ(bus().ReadLengths(), std::vector<uint32_t>{static_cast<uint32_t>(Reply(c).size())});
    ExpectOutputs(o);
  }
  int index_ = -1;
};

TEST_P(Ports, AWholeExchangeSendsTheRequestAndFillsEachOutputOnce) { ExpectWholeExchange(); }

// Tests a slot that was never opened, kId + 1, and then one that was opened and closed again. The
// close may leave calls of its own in the log, so the log is cleared before the last attempt.
TEST_P(Ports, AnIdOutOfRangeOrNotOpenSendsNothing) {
  Outputs o;
  for (int32_t id : {-1, 128, INT32_MIN, INT32_MAX, kId + 1}) EXPECT_EQ(GetParam().call(id, o), 0) << id;
  EXPECT_EQ(DioClose(kId), 1);
  bus().ClearLog();
  EXPECT_EQ(GetParam().call(kId, o), 0);
  EXPECT_THAT(bus().log(), IsEmpty()) << bus().Transcript();
}

// One byte less than the request is accepted, which for one-letter requests means none. Both
// failures give 0, and each call writes once.
TEST_P(Ports, AFailedOrPartialWriteReadsNothing) {
  const auto length = static_cast<uint32_t>(Request(GetParam()).size());
  Outputs o;
  bus().Short(Op::Write, length - 1);
  EXPECT_EQ(GetParam().call(kId, o), 0);
  bus().Fail(Op::Write, FT_IO_ERROR);
  EXPECT_EQ(GetParam().call(kId, o), 0);
  EXPECT_EQ(bus().Writes().size(), 2u);
  EXPECT_THAT(bus().Calls(Op::Read), IsEmpty()) << bus().Transcript();
}

// The first two reads deliver nothing and the third delivers everything. Each attempt asks for the
// full length again, and the outputs must come out as in an undisturbed exchange.
TEST_P(Ports, AReplyWholeOnlyAtTheThirdAttemptSucceeds) {
  const auto length = static_cast<uint32_t>(Reply(GetParam()).size());
  bus().Short(Op::Read, 0, 0);
  bus().Short(Op::Read, 0, 1);
  Outputs o;
  EXPECT_EQ(GetParam().call(kId, o), 1) << bus().Transcript();
  EXPECT_EQ(bus().ReadLengths(), std::vector<uint32_t>(3, length));
  EXPECT_EQ(bus().Writes().size(), 1u);
  ExpectOutputs(o);
}

TEST_P(Ports, AReplyShortAtAllThreeAttemptsFails) {
  Bytes shortReply = Reply(GetParam());
  // Taken before the last byte is removed, because the driver still asks for the full length.
  const auto length = static_cast<uint32_t>(shortReply.size());
  // For a one-byte reply this leaves an empty one, that is, a board that does not answer.
  shortReply.pop_back();
  board(index_).replies[Request(GetParam())[0]] = shortReply;
  Outputs o;
  EXPECT_EQ(GetParam().call(kId, o), 0);
  EXPECT_EQ(bus().ReadLengths(), std::vector<uint32_t>(3, length));
  EXPECT_EQ(bus().Writes().size(), 1u);  // never sent again
}

// Unlike a short read, an error is not retried, so one read is logged instead of three.
TEST_P(Ports, AReadErrorEndsTheCallAtOnce) {
  bus().Fail(Op::Read, FT_IO_ERROR);
  Outputs o;
  EXPECT_EQ(GetParam().call(kId, o), 0);
  EXPECT_EQ(bus().Calls(Op::Read).size(), 1u);
}

TEST_P(Ports, AFailedCallLeavesTheBoardUsable) {
  bus().Fail(Op::Read, FT_IO_ERROR);
  Outputs o;
  EXPECT_EQ(GetParam().call(kId, o), 0);
  // The failed read did not consume the reply. Left in the queue, it would come ahead of the next
  // one, and the following call would read old bytes.
  board(index_).pending.clear();  // the reply that the failed read left behind
  bus().ClearLog();
  ExpectWholeExchange();
  // The exchange above already shows that the slot survived the error; this adds that no close was
  // issued during it.
  EXPECT_THAT(bus().Calls(Op::Close), IsEmpty());
}

// Turns the row's name into the test name, so names must be unique within a table and free of
// spaces and punctuation other than underscores.
std::string CaseName(const ::testing::TestParamInfo<PortCase> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(EveryEntryPoint, Ports, ::testing::ValuesIn(kEveryEntryPoint), CaseName);

// A suite of its own, so that the extra rows run only the exchange test below and not the failure
// tests of Ports.
class TwelveBitExamples : public Ports {};

TEST_P(TwelveBitExamples, SplitAndJoinOnTheWire) { ExpectWholeExchange(); }

// When joining, the low byte is masked to six bits and the high byte is only shifted. So C5 01
// gives 0x05 + 0x40 = 0x45, and 00 FF gives 0xFF * 64 = 0x3FC0, which is more than 12 bits.
INSTANTIATE_TEST_SUITE_P(Worked, TwelveBitExamples, ::testing::ValuesIn(kTwelveBitExamples), CaseName);

using Acknowledgement = DriverTest;

// Only the arrival of the byte counts, so even 0x00 makes a command succeed.
TEST_F(Acknowledgement, AnyByteValueCountsForEveryCommand) {
  const int index = OpenBoard(kId);
  for (const PortCase &c : kEveryEntryPoint) {
    // Read rows are left out because their reply is data, and a single byte would be too short for
    // most of them.
    if (!IsCommand(c)) continue;
    for (uint8_t ack : {0x00, 0xFF}) {
      board(index).replies[Request(c)[0]] = {ack};
      Outputs o;
      EXPECT_EQ(c.call(kId, o), 1) << c.name << " ack " << int{ack};
    }
  }
}

using TwelveBitValues = DriverTest;

// Whatever the value, the two bytes after the letter have their top bits
// clear and join back to its low 12 bits.
TEST_F(TwelveBitValues, EveryValueByteCarriesSixBits) {
  const int index = OpenBoard(kId);
  // The letters F to M cover the five commands called below, and one byte is a whole reply for
  // each of them.
  for (uint8_t letter = 'F'; letter <= 'M'; ++letter) board(index).replies[letter] = {0x06};
  // The values sit at the borders of the two halves, such as 0x003F and 0x0040, and above bit 11,
  // where bits must be dropped: 0xF03F is sent as 3F 00.
  for (uint16_t value : {0x0000, 0x0001, 0x003F, 0x0040, 0x0FC0, 0x0FFF, 0x1000, 0x8001, 0xF03F, 0xFFFF}) {
    // The complement differs from value in every bit, so two values sent in the wrong order cannot
    // pass.
    const auto other = static_cast<uint16_t>(value ^ 0xFFFF);
    bus().ClearLog();
    EXPECT_EQ(DioSetDirE(kId, value), 1);
    EXPECT_EQ(DioWriteE(kId, value), 1);
    EXPECT_EQ(DioClrLevelE(kId, value), 1);
    EXPECT_EQ(DioWriteEL(kId, value, other), 1);
    EXPECT_EQ(DioSetLevelE(kId, value, other), 1);
    const auto writes = bus().Calls(Op::Write);
    // One write per call; an assertion, because the loop below should not judge a partial set.
    ASSERT_EQ(writes.size(), 5u);
    for (const Call &write : writes) {
      const Bytes &bytes = write.bytes;
      // The letter plus two bytes per value makes 3 or 5 bytes, an odd number either way.
      ASSERT_EQ(bytes.size() % 2, 1u) << Hex(bytes);
      for (std::size_t i = 1; i < bytes.size(); ++i) EXPECT_EQ(bytes[i] & 0xC0, 0) << Hex(bytes);
      // The shift is done before the or, so this is the low half plus 64 times the high half: 3C
      // and 2A give 0xABC.
      EXPECT_EQ(bytes[1] | bytes[2] << 6, value & 0xFFF) << Hex(bytes);
      // Only WriteEL and SetLevelE send a second value; the shorter requests have no bytes 3 and 4
      // to look at.
      if (bytes.size() == 5) {
        EXPECT_EQ(bytes[3] | bytes[4] << 6, other & 0xFFF) << Hex(bytes);
      }
    }
  }
}

}  // namespace
}  // namespace fake
