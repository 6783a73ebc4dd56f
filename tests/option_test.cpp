// The option channel as the board sees it: the generic option request with
// its length limits, and the maintenance requests for data memory, register
// block, I/O byte and boot loader.
#include <array>
#include <climits>
#include <functional>
#include <ostream>

#include "fixture.h"

namespace fake {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr int kId = 3;
// Fills output buffers before a call, so a byte the library stored stands out from one it left
// alone; the scripted replies checked against it never contain this value.
constexpr uint8_t kGuard = 0xEE;

// Byte i is first + i, wrapping past 0xFF to 0x00. Every position differs in runs of up to 256
// bytes, so a shifted or swapped byte shows up.
Bytes Counting(uint8_t first, std::size_t n) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

// ---- DioOption -----------------------------------------------------------

struct LengthCase {
  // Both lengths are signed, as in DioOption, so a row can pass negative ones. A bad request
  // length gives -1, a bad reply length -2.
  int32_t requestLength;
  int32_t replyLength;
  int32_t result;
};
void PrintTo(const LengthCase &c, std::ostream *out) {
  *out << "request " << c.requestLength << " reply " << c.replyLength;
}

class OptionLengths : public DriverTest, public ::testing::WithParamInterface<LengthCase> {};

// Lengths are checked before the device ID: a board that is not open still
// gets -1 or -2, and nothing reaches the link.
TEST_P(OptionLengths, OutOfRangeLengthsAreRefusedBeforeAnythingElse) {
  // The empty log expected below covers this call too, so it relies on OpenBoard leaving no calls
  // recorded.
  OpenBoard(kId);
  const LengthCase &c = GetParam();
  uint8_t request[32] = {};
  uint8_t reply[32] = {};
  // One open ID and two out of range must all get the same answer; an ID check placed ahead of the
  // length checks would make the last two differ.
  for (int32_t id : {kId, 128, -1}) EXPECT_EQ(DioOption(id, c.requestLength, request, c.replyLength, reply), c.result);
  EXPECT_THAT(bus().log(), IsEmpty());
  EXPECT_THAT(reply, ::testing::Each(0));
}

// 16 and -1 sit just outside the accepted range of 0 to 15 on each side. The rows 20/20 and -1/-1
// break both limits and expect -1, which fixes the order: the request length is judged first.
INSTANTIATE_TEST_SUITE_P(Limits, OptionLengths,
                         ::testing::Values(LengthCase{16, 0, -1}, LengthCase{-1, 0, -1}, LengthCase{INT32_MIN, 0, -1},
                                           LengthCase{INT32_MAX, 3, -1}, LengthCase{3, 16, -2}, LengthCase{3, -1, -2},
                                           LengthCase{15, INT32_MIN, -2}, LengthCase{20, 20, -1},
                                           LengthCase{-1, -1, -1}));

using Option = DriverTest;

// 128 and -1 are outside the ID range while kId + 1 is a valid ID that was never opened; the
// result does not tell them apart.
TEST_F(Option, ValidLengthsForABoardNotOpenGiveZero) {
  OpenBoard(kId);
  const uint8_t request[2] = {1, 2};
  uint8_t reply[4] = {};
  for (int32_t id : {128, -1, kId + 1}) EXPECT_EQ(DioOption(id, 2, request, 3, reply), 0) << id;
  EXPECT_THAT(bus().log(), IsEmpty());
}

// A reply length of 3 makes the library read 4 bytes. The fourth, 0xA3, is dropped, so the
// caller's fourth byte keeps its guard value. 0x44 in the write is the letter 'D' that selects the
// scripted reply.
TEST_F(Option, TheLastReplyByteIsReadButNotPassedOn) {
  const int index = OpenBoard(kId);
  board(index).replies['D'] = {0xA0, 0xA1, 0xA2, 0xA3};
  const uint8_t request[2] = {0x01, 0x02};
  uint8_t reply[4] = {kGuard, kGuard, kGuard, kGuard};
  EXPECT_EQ(DioOption(kId, 2, request, 3, reply), 1);
  EXPECT_EQ(bus().Writes(), std::vector<std::string>{"44 01 02"});
  EXPECT_EQ(bus().ReadLengths(), std::vector<uint32_t>{4});
  EXPECT_THAT(reply, ElementsAre(0xA0, 0xA1, 0xA2, kGuard));
}

// A null request pointer is accepted when its length is 0. Of the two bytes read, 0x55 is stored
// and 0x66 is the trailing one.
TEST_F(Option, NoRequestBytesMeansTheLetterAlone) {
  const int index = OpenBoard(kId);
  board(index).replies['D'] = {0x55, 0x66};
  uint8_t reply[2] = {kGuard, kGuard};
  EXPECT_EQ(DioOption(kId, 0, nullptr, 1, reply), 1);
  EXPECT_EQ(bus().Writes(), std::vector<std::string>{"44"});
  EXPECT_THAT(reply, ElementsAre(0x55, kGuard));
}

TEST_F(Option, NoReplyBytesStillReadsTheTrailingByte) {
  const int index = OpenBoard(kId);
  board(index).replies['D'] = {0x77};
  const uint8_t request[1] = {0x09};
  EXPECT_EQ(DioOption(kId, 1, request, 0, nullptr), 1);
  EXPECT_EQ(bus().Writes(), std::vector<std::string>{"44 09"});
  EXPECT_EQ(bus().ReadLengths(), std::vector<uint32_t>{1});
  // With both lengths 0 and both pointers null the exchange still runs: the letter goes out and
  // one byte comes back.
  EXPECT_EQ(DioOption(kId, 0, nullptr, 0, nullptr), 1);
}

// The largest lengths allowed: the letter plus 15 bytes makes a 16-byte write, and 15 bytes plus
// the trailing one makes a 16-byte read.
TEST_F(Option, FifteenBytesEachWayFillBothBuffers) {
  const int index = OpenBoard(kId);
  board(index).replies['D'] = Counting(0xB0, 16);
  const Bytes request = Counting(0x01, 15);
  std::array<uint8_t, 16> reply;
  reply.fill(kGuard);
  EXPECT_EQ(DioOption(kId, 15, request.data(), 15, reply.data()), 1);
  EXPECT_EQ(bus().Writes(), std::vector<std::string>{"44 " + Hex(request)});
  EXPECT_EQ(bus().ReadLengths(), std::vector<uint32_t>{16});
  EXPECT_EQ(Hex(Bytes(reply.begin(), reply.begin() + 15)), Hex(Counting(0xB0, 15)));
  EXPECT_EQ(reply[15], kGuard);  // the caller's next byte
}

// The first two reads deliver nothing, and the third finds the whole reply. Each attempt asks for
// the full 3 bytes again.
TEST_F(Option, AReplyWholeOnlyAtTheThirdAttemptSucceeds) {
  const int index = OpenBoard(kId);
  board(index).replies['D'] = {0xC0, 0xC1, 0xC2};
  bus().Short(Op::Read, 0, 0);
  bus().Short(Op::Read, 0, 1);
  uint8_t reply[3] = {kGuard, kGuard, kGuard};
  EXPECT_EQ(DioOption(kId, 0, nullptr, 2, reply), 1);
  EXPECT_EQ(bus().ReadLengths(), (std::vector<uint32_t>{3, 3, 3}));
  EXPECT_THAT(reply, ElementsAre(0xC0, 0xC1, kGuard));
}

// Reply bytes reach the caller only once the whole reply is in. The two bytes that did arrive must
// not show up in the buffer, whose three distinct values would reveal any overwrite.
TEST_F(Option, AShortReplyLeavesTheCallersBytesAsTheyWere) {
  const int index = OpenBoard(kId);
  board(index).replies['D'] = {0xC0, 0xC1};  // one byte short of three
  uint8_t reply[3] = {0x11, 0x22, 0x33};
  EXPECT_EQ(DioOption(kId, 0, nullptr, 2, reply), 0);
  EXPECT_EQ(bus().ReadLengths(), (std::vector<uint32_t>{3, 3, 3}));
  EXPECT_THAT(reply, ElementsAre(0x11, 0x22, 0x33));
}

TEST_F(Option, APartialWriteReadsNothingAndWritesNoReplyBytes) {
  const int index = OpenBoard(kId);
  board(index).replies['D'] = {0xC0, 0xC1};
  const uint8_t request[2] = {1, 2};
  uint8_t reply[1] = {0x11};
  // The request is 3 bytes with its letter, so accepting 2 cuts it short. The call must then fail
  // without waiting for a reply.
  bus().Short(Op::Write, 2);
  EXPECT_EQ(DioOption(kId, 2, request, 1, reply), 0);
  EXPECT_THAT(bus().Calls(Op::Read), IsEmpty());
  EXPECT_EQ(reply[0], 0x11);
}

// ---- Maintenance requests ------------------------------------------------

struct MaintenanceCase {
  const char *name;
  std::function<int32_t(int32_t, uint8_t *)> call;  // the output buffer, where the entry point has one
  // The whole write as hex, starting with the option letter 44 and the sub-command.
  const char *request;
  std::size_t replyLength;
  std::size_t stored;  // bytes the caller receives
};
void PrintTo(const MaintenanceCase &c, std::ostream *out) { *out << c.name; }

// The NUL shows that the loader text is taken as a fixed seven bytes, not as a C string: 61 62 63
// 00 64 65 66 is sent and XYZ is not.
const char kBootText[] = "abc\0defXYZ";  // seven bytes with a NUL inside, then bytes that must stay behind

// Address 0x12345 loses its top bits and goes out low byte first, as 45 23 and then a zero byte.
// RunBTLD reads one acknowledgement byte but hands nothing to the caller, hence stored is 0.
const std::vector<MaintenanceCase> kMaintenance = {
    {"GetSRAM", [](int32_t id, uint8_t *out) { return DioGetSRAM(id, 0x12345, out); }, "44 78 45 23 00", 16, 16},
    {"GetRegis", [](int32_t id, uint8_t *out) { return DioGetRegis(id, out); }, "44 79 00", 32, 32},
    {"GetIO", [](int32_t id, uint8_t *out) { return DioGetIO(id, static_cast<uint8_t>(0x13F), out); }, "44 7A 3F", 1,
     1},
    {"RunBTLD", [](int32_t id, uint8_t *) { return DioRunBTLD(id, kBootText); }, "44 7D 61 62 63 00 64 65 66", 1, 0},
};

class Maintenance : public DriverTest, public ::testing::WithParamInterface<MaintenanceCase> {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    index_ = OpenBoard(kId);
    reply_ = Counting(0x80, GetParam().replyLength);
    // The lambda reads reply_ at the time of each request, so a test can still change the reply
    // after SetUp.
    board(index_).responder = [this](const Bytes &) { return reply_; };
    out_.fill(kGuard);
  }
  int32_t Call(int32_t id) { return GetParam().call(id, out_.data()); }
  // The reply from the caller's byte 0 on, and nothing past it.
  void ExpectStored() {
    const std::size_t n = GetParam().stored;
    EXPECT_EQ(Hex(Bytes(out_.begin(), out_.begin() + static_cast<long>(n))),
              Hex(Bytes(reply_.begin(), reply_.begin() + static_cast<long>(n))));
    // For RunBTLD n is 0, so the entire buffer must still hold the guard.
    for (std::size_t i = n; i < out_.size(); ++i) ASSERT_EQ(out_[i], kGuard) << "byte " << i;
  }
  int index_ = -1;
  Bytes reply_;
  // Longer than the largest reply, 32 bytes, so at least 8 guard bytes remain behind it to catch
  // an overrun.
  std::array<uint8_t, 40> out_;
};

// Unlike DioOption, these requests read exactly the reply length, and no trailing byte is dropped.
TEST_P(Maintenance, OneRequestAndTheReplyInTheCallersBuffer) {
  EXPECT_EQ(Call(kId), 1) << bus().Transcript();
  EXPECT_EQ(bus().Writes(), std::vector<std::string>{GetParam().request});
  EXPECT_EQ(bus().ReadLengths(), std::vector<uint32_t>{static_cast<uint32_t>(GetParam().replyLength)});
  ExpectStored();
}

TEST_P(Maintenance, AReplyWholeOnlyAtTheThirdAttemptSucceeds) {
  bus().Short(Op::Read, 0, 0);
  bus().Short(Op::Read, 0, 1);
  EXPECT_EQ(Call(kId), 1);
  EXPECT_EQ(bus().ReadLengths(), std::vector<uint32_t>(3, static_cast<uint32_t>(GetParam().replyLength)));
  ExpectStored();
}

// Only the read is repeated: three attempts follow a single write, so the board never sees the
// request twice.
TEST_P(Maintenance, NoReplyGivesZeroAfterThreeAttempts) {
  reply_.clear();
  EXPECT_EQ(Call(kId), 0);
  EXPECT_EQ(bus().ReadLengths(), std::vector<uint32_t>(3, static_cast<uint32_t>(GetParam().replyLength)));
  EXPECT_EQ(bus().Writes().size(), 1u);
}

TEST_P(Maintenance, AnIdOutOfRangeOrNotOpenSendsNothingAndStoresNothing) {
  for (int32_t id : {128, -1, INT32_MIN, kId + 1}) EXPECT_EQ(Call(id), 0) << id;
  EXPECT_THAT(bus().log(), IsEmpty());
  for (uint8_t byte : out_) ASSERT_EQ(byte, kGuard);
}

TEST_P(Maintenance, AFailedOrPartialWriteReadsNothing) {
  const auto length = static_cast<uint32_t>(FromHex(GetParam().request).size());
  // One byte less than the full request, such as 2 of the 3 bytes of GetRegis. The second call
  // then meets a write that returns an error instead.
  bus().Short(Op::Write, length - 1);
  EXPECT_EQ(Call(kId), 0);
  bus().Fail(Op::Write, FT_IO_ERROR);
  EXPECT_EQ(Call(kId), 0);
  EXPECT_THAT(bus().Calls(Op::Read), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(EveryRequest, Maintenance, ::testing::ValuesIn(kMaintenance),
                         [](const auto &row) { return std::string(row.param.name); });

using MaintenanceDetails = DriverTest;

// 0x10000 and INT32_MIN have zero low halves and send 00 00, while -1 sends FF FF just as 0xFFFF
// does. No address is refused.
TEST_F(MaintenanceDetails, OnlyTheLow16BitsOfTheSramAddressAreSent) {
  const int index = OpenBoard(kId);
  board(index).replies['D'] = Bytes(16, 0);
  uint8_t sram[16];
  for (int32_t address : {0, 0xFFFF, 0x10000, -1, INT32_MIN}) EXPECT_EQ(DioGetSRAM(kId, address, sram), 1);
  EXPECT_EQ(bus().Writes(), (std::vector<std::string>{"44 78 00 00 00", "44 78 FF FF 00", "44 78 00 00 00",
                                                      "44 78 FF FF 00", "44 78 00 00 00"}));
}

// Success depends on a byte arriving, not on its value, so 0x00 counts as much as 0xFF. The text
// is exactly seven characters, and its terminating NUL is not sent.
TEST_F(MaintenanceDetails, TheBootLoaderTakesAnyAcknowledgementByte) {
  const int index = OpenBoard(kId);
  for (uint8_t ack : {0x00, 0xFF}) {
    board(index).replies['D'] = {ack};
    EXPECT_EQ(DioRunBTLD(kId, "1234567"), 1) << int{ack};
  }
  EXPECT_EQ(bus().Writes().back(), "44 7D 31 32 33 34 35 36 37");
}

TEST_F(MaintenanceDetails, AFailedBoardStaysOpen) {
  const int index = OpenBoard(kId);
  EXPECT_EQ(DioRunBTLD(kId, kBootText), 0);  // never acknowledged
  // The refusal shows the ID is still held after the failed request; the GetIO call below then
  // works without reopening the board.
  EXPECT_EQ(DioOpen(kId), -2);
  board(index).replies['D'] = {0x5A};
  uint8_t value = 0;
  EXPECT_EQ(DioGetIO(kId, 7, &value), 1);
  EXPECT_EQ(value, 0x5A);
  EXPECT_THAT(bus().Calls(Op::Close), IsEmpty());
}

}  // namespace
}  // namespace fake
