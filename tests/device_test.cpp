// Opening, identifying and closing boards, the device table and the
// request/reply exchange, seen through the fake driver.
#include <climits>
#include <ostream>
#include <string>

#include "fixture.h"

namespace fake {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Reduces a log to the kinds of its calls, so that tests can compare the order of driver calls
// without their arguments.
std::vector<Op> Ops(const std::vector<Call> &calls) {
  std::vector<Op> ops;
  for (const Call &call : calls) ops.push_back(call.op);
  return ops;
}

using DeviceTable = DriverTest;

TEST_F(DeviceTable, EveryIdIsFreeAfterLoad) {
  // Closing a slot that is already free succeeds, so 1 for each ID shows both that the ID is valid
  // and that closing it needs no driver.
  for (int id = 0; id <= 127; ++id) EXPECT_EQ(DioClose(id), 1) << id;
  EXPECT_EQ(DioCloseAll(), 1);
  int32_t idByte = 0;
  int32_t idByte2 = 0;
  EXPECT_EQ(DioGetID(0, &idByte, &idByte2), 0);
  EXPECT_EQ(DioGetVersion(127), 0);
  EXPECT_EQ(DioReset(64), 0);
  EXPECT_THAT(bus().log(), IsEmpty());
}

// Board 0 is open as a trap: 256 cut down to eight bits would be 0, and an unchecked ID could then
// reach a real board. -1 and 128 are the nearest values outside the table.
TEST_F(DeviceTable, IdsOutsideTheTableReachNoBoard) {
  OpenBoard(0);
  for (int32_t id : {-1, 128, INT32_MIN, INT32_MAX, 256}) {
    EXPECT_EQ(DioOpen(id), -1) << id;
    EXPECT_EQ(DioClose(id), 0) << id;
    EXPECT_EQ(DioReset(id), 0) << id;
    EXPECT_EQ(DioGetVersion(id), 0) << id;
  }
  EXPECT_THAT(bus().log(), IsEmpty());
}

TEST_F(DeviceTable, TheFirstAndLastIdsAreUsable) {
  for (int id : {0, 127}) {
    const int index = OpenBoard(id);
    // 'B' is 0x42, the code of the reset request, which is why the write is expected as "42".
    board(index).replies['B'] = {0x06};
    EXPECT_EQ(DioReset(id), 1);
    EXPECT_EQ(bus().Writes(), std::vector<std::string>{"42"});
    bus().ClearLog();
  }
}

using Opening = DriverTest;

// -2 comes from the table alone; the bus is not searched again for a board that is known to be
// open.
TEST_F(Opening, AnOpenIdIsRefusedWithoutADriverCall) {
  OpenBoard(4);
  EXPECT_EQ(DioOpen(4), -2);
  EXPECT_THAT(bus().log(), IsEmpty());
}

// The listing reports zero devices, so the search has no index to try and opens nothing.
TEST_F(Opening, NoDevicesMeansOnlyTheListing) {
  EXPECT_EQ(DioOpen(3), -3);
  ASSERT_EQ(bus().log().size(), 1u);
  const Call &list = bus().log()[0];
  EXPECT_EQ(list.op, Op::ListDevices);
  EXPECT_THAT(list.args, ElementsAre(FT_LIST_NUMBER_ONLY, 0u));  // flag, null second argument
}

// A matching board is attached, but without a device count the search does not start. No handle
// was opened, so the log holds no close either.
TEST_F(Opening, AFailedListingClosesNothing) {
  bus().AttachBoard(3);
  bus().Fail(Op::ListDevices, FT_IO_ERROR);
  EXPECT_EQ(DioOpen(3), -3);
  EXPECT_THAT(Ops(bus().log()), ElementsAre(Op::ListDevices));
}

TEST_F(Opening, TheBoardIsConfiguredAndAskedForItsIdentity) {
  bus().AttachBoard(3, 0x77);
  EXPECT_EQ(DioOpen(3), 3);
  // The order matters: the description is checked before the link is set up, and the identity is
  // asked for last, when timeouts and line settings are in place.
  EXPECT_THAT(Ops(bus().log()), ElementsAre(Op::ListDevices, Op::Open, Op::SetTimeouts, Op::GetDeviceInfo,
                                            Op::SetLatencyTimer, Op::SetFlowControl, Op::SetBaudRate,
                                            Op::SetDataCharacteristics, Op::SetDtr, Op::Write, Op::Read));
  const auto &log = bus().log();
  // The positions follow the sequence above: 2 is SetTimeouts, 3 GetDeviceInfo, 4 to 8 the link
  // settings, 9 the identity write and 10 its read of two bytes.
  EXPECT_THAT(log[2].args, ElementsAre(1000u, 1000u));
  EXPECT_THAT(log[3].args, ElementsAre(0u));  // null last argument
  EXPECT_THAT(log[4].args, ElementsAre(2u));
  EXPECT_THAT(log[5].args, ElementsAre(FT_FLOW_NONE, 0u, 0u));
  EXPECT_THAT(log[6].args, ElementsAre(38400u));
  EXPECT_THAT(log[7].args, ElementsAre(FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE));
  EXPECT_EQ(Hex(log[9].bytes), "40");
  EXPECT_EQ(log[10].requested, 2u);
}

// Index 0 holds board 7 and index 1 board 5, so the search has to open, ask and release a board
// before it reaches the one it wants.
TEST_F(Opening, TheSearchSkipsBoardsWithAnotherId) {
  const int seven = bus().AttachBoard(7);
  const int five = bus().AttachBoard(5, 0x33);
  EXPECT_EQ(DioOpen(5), 5);
  const auto opened = bus().Calls(Op::Open);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0].device, seven);
  EXPECT_EQ(opened[1].device, five);
  // Index 0 heard "@", answered 7 with one read, and was closed once before index 1 was opened.
  auto toSeven = bus().CallsTo(seven);
  EXPECT_EQ(toSeven.back().op, Op::Close);
  EXPECT_EQ(bus().Calls(Op::Close).size(), 1u);
  // The single "@" request shows that the wrong board got no further traffic after it had given
  // its ID.
  EXPECT_EQ(board(seven).received, std::vector<Bytes>{{0x40}});
  EXPECT_FALSE(bus().IsOpen(opened[0].handle));
  EXPECT_TRUE(bus().IsOpen(opened[1].handle));
  // The board's own second identity byte comes back from the open board.
  int32_t idByte = 0;
  int32_t idByte2 = 0;
  EXPECT_EQ(DioGetID(5, &idByte, &idByte2), 1);
  EXPECT_EQ(idByte, 5);
  EXPECT_EQ(idByte2, 0x33);
}

// The search goes up from index 0 and ends at the first match, so the second board is never
// opened.
TEST_F(Opening, TheLowerIndexWinsWhenTwoBoardsShareAnId) {
  const int first = bus().AttachBoard(9);
  bus().AttachBoard(9);
  EXPECT_EQ(DioOpen(9), 9);
  EXPECT_EQ(bus().Calls(Op::Open).size(), 1u);
  EXPECT_EQ(bus().Calls(Op::Open)[0].device, first);
}

TEST_F(Opening, OnlyAnExactDescriptionIsACandidate) {
  // One character too many, one different, one missing, an unrelated text and an empty one:
  // neither a prefix match nor a partial comparison may let a device through.
  for (const char *description : {"PORTBOX2", "PORTBOXX", "PORTBO", "FT232R USB UART", ""}) {
    Device other;
    other.description = description;
    // The device would answer with the wanted ID 3, so the description alone can be the reason for
    // refusing it.
    other.replies['@'] = {3, 0};
    const int index = bus().Attach(other);
    EXPECT_EQ(DioOpen(3), -3) << description;
    // No link setting and no write appear: a foreign device is not reconfigured or sent anything
    // before it is closed.
    EXPECT_THAT(Ops(bus().CallsTo(index)), ElementsAre(Op::Open, Op::SetTimeouts, Op::GetDeviceInfo, Op::Close))
        << description;
    // Removes this device, so the next description is tried on an empty bus.
    bus().Reset();
  }
}

// The injected failure hits the first open, that of board 1. The search moves on to the next index
// instead of giving up.
TEST_F(Opening, DevicesThatCannotBeOpenedAreSkipped) {
  bus().AttachBoard(1);
  bus().AttachBoard(2);
  bus().Fail(Op::Open, FT_DEVICE_NOT_OPENED);
  EXPECT_EQ(DioOpen(2), 2);
  EXPECT_EQ(bus().Calls(Op::Close).size(), 0u);  // nothing to close for the refused index
}

TEST_F(Opening, AnAlreadyOpenDeviceIsSkipped) {
  OpenBoard(1);
  EXPECT_EQ(DioOpen(2), -3);  // index 0 is held by board 1 and refuses a second open
  EXPECT_EQ(bus().Calls(Op::Open).size(), 1u);
  EXPECT_EQ(bus().Calls(Op::Close).size(), 0u);
}

// The handle is already open when the description cannot be read, so it has to be closed on this
// path as well, or the device would stay blocked.
TEST_F(Opening, AFailedDeviceInfoClosesTheHandle) {
  bus().AttachBoard(6);
  bus().Fail(Op::GetDeviceInfo, FT_IO_ERROR);
  EXPECT_EQ(DioOpen(6), -3);
  EXPECT_THAT(Ops(bus().log()), ElementsAre(Op::ListDevices, Op::Open, Op::SetTimeouts, Op::GetDeviceInfo, Op::Close));
}

// SetTimeouts fails, but the search continues with the same handle and the board opens.
TEST_F(Opening, TheTimeoutStatusIsIgnored) {
  bus().AttachBoard(6);
  bus().Fail(Op::SetTimeouts, FT_IO_ERROR);
  EXPECT_EQ(DioOpen(6), 6);
}

TEST_F(Opening, ABoardThatAnswersLateOrShortIsClosedAndTheSearchGoesOn) {
  const int silent = bus().AttachBoard(8);
  // Without an entry for '@' the fake has nothing to return, and the identity read ends with zero
  // bytes.
  board(silent).replies.erase('@');  // its answer comes after the read time-out
  const int halfway = bus().AttachBoard(8);
  board(halfway).replies['@'] = {8};  // one identity byte only
  const int good = bus().AttachBoard(8);
  EXPECT_EQ(DioOpen(8), 8);
  for (int index : {silent, halfway}) {
    EXPECT_THAT(bus().CallsTo(index).back().op, Op::Close);
    // The eleven calls are the open, the timeouts, the device info, five link settings, one write,
    // one read and the close. Three read attempts, as other requests make, would give thirteen.
    EXPECT_EQ(bus().CallsTo(index).size(), 11u);  // one identity read, not three
  }
  EXPECT_EQ(bus().Calls(Op::Open).back().device, good);
}

TEST_F(Opening, WithNoOtherCandidateALateBoardGivesMinusThree) {
  const int late = bus().AttachBoard(8);
  board(late).replies.erase('@');
  EXPECT_EQ(DioOpen(8), -3);
  EXPECT_EQ(bus().Calls(Op::Read).size(), 1u);
  EXPECT_EQ(bus().OpenHandles(), 0u);
  // 1 means that the slot is free: the failed search left no half-open entry in the table.
  EXPECT_EQ(DioClose(8), 1);
}

TEST_F(Opening, IdentityStatusesAreNotExamined) {
  // The identity write's count and the read's status do not decide: only
  // two bytes read do.
  bus().AttachBoard(2);
  bus().Short(Op::Write, 0);
  // The two identity bytes are placed in the receive queue beforehand, so the read finds them
  // although the write reported zero bytes sent.
  board(0).pending = {2, 0};
  EXPECT_EQ(DioOpen(2), 2);
}

// Each link setting runs only after the one before it succeeded; a board
// whose set-up failed is still asked for its identity and opened.
struct LinkFailure {
  // The setting that is made to fail.
  Op failing;
  // How many settings appear in the log, the failing one included: 2 when SetFlowControl fails,
  // since SetLatencyTimer ran before it.
  std::size_t settingsRun;
};
// GoogleTest finds this overload by its name and uses it to describe a failing parameter in words
// instead of raw bytes.
void PrintTo(const LinkFailure &failure, std::ostream *out) { *out << Name(failure.failing) << " fails"; }
class LinkSettings : public DriverTest, public ::testing::WithParamInterface<LinkFailure> {};

TEST_P(LinkSettings, AFailedSettingStopsTheLaterOnes) {
  const std::vector<Op> settings = {Op::SetLatencyTimer, Op::SetFlowControl, Op::SetBaudRate,
                                    Op::SetDataCharacteristics, Op::SetDtr};
  bus().AttachBoard(3);
  bus().Fail(GetParam().failing, FT_IO_ERROR);
  EXPECT_EQ(DioOpen(3), 3);
  std::vector<Op> run;
  // Keeps just the link settings, as the log also holds the search, the identity exchange and the
  // other calls.
  for (const Call &call : bus().log()) {
    if (std::find(settings.begin(), settings.end(), call.op) != settings.end()) run.push_back(call.op);
  }
  EXPECT_EQ(run, std::vector<Op>(settings.begin(), settings.begin() + static_cast<long>(GetParam().settingsRun)));
  // The one write is the identity request, sent in spite of the failed setting.
  EXPECT_EQ(bus().Calls(Op::Write).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(EachSetting, LinkSettings,
                         ::testing::Values(LinkFailure{Op::SetLatencyTimer, 1}, LinkFailure{Op::SetFlowControl, 2},
                                           LinkFailure{Op::SetBaudRate, 3}, LinkFailure{Op::SetDataCharacteristics, 4},
                                           LinkFailure{Op::SetDtr, 5}),
                         [](const auto &test) { return std::string(Name(test.param.failing)); });

using Identity = DriverTest;

// 0xC8 is 200, outside the range of IDs that can be opened. DioGetID neither rejects it nor turns
// it into a negative number; the byte is widened without a sign.
TEST_F(Identity, TheIdByteIsPassedOnAsTheBoardSentIt) {
  const int index = OpenBoard(3);
  board(index).replies['@'] = {0xC8, 0x01};
  int32_t idByte = 0;
  int32_t idByte2 = 0;
  EXPECT_EQ(DioGetID(3, &idByte, &idByte2), 1);
  EXPECT_EQ(idByte, 0xC8);
  EXPECT_EQ(idByte2, 1);
  EXPECT_EQ(bus().Writes(), std::vector<std::string>{"40"});
}

TEST_F(Identity, AFailureStoresMinusOneAndLeavesTheSecondByte) {
  int32_t idByte = 5;
  int32_t idByte2 = 99;
  EXPECT_EQ(DioGetID(3, &idByte, &idByte2), 0);  // closed
  EXPECT_EQ(idByte, -1);
  EXPECT_EQ(idByte2, 99);
  const int index = OpenBoard(3);
  board(index).replies['@'] = {3};  // short at all three attempts
  // Set again so that the -1 below must come from this call and not from the one before.
  idByte = 5;
  EXPECT_EQ(DioGetID(3, &idByte, &idByte2), 0);
  EXPECT_EQ(idByte, -1);
  EXPECT_EQ(idByte2, 99);
  // A short reply is waited for three times, each time for the full two bytes.
  EXPECT_EQ(bus().ReadLengths(), (std::vector<uint32_t>{2, 2, 2}));
}

struct VersionCase {
  const char *reply;
  int32_t version;
};
void PrintTo(const VersionCase &c, std::ostream *out) { *out << "reply " << c.reply; }
class Version : public DriverTest, public ::testing::WithParamInterface<VersionCase> {};

// The bytes form a signed 32-bit number: 00 00 01 02 is 1 * 256 + 2 = 258, and FF FF FF FE is -2
// in two's complement, so a negative result need not be an error.
TEST_P(Version, FourBytesMostSignificantFirst) {
  const int index = OpenBoard(3);
  board(index).replies['A'] = FromHex(GetParam().reply);
  EXPECT_EQ(DioGetVersion(3), GetParam().version);
  EXPECT_EQ(bus().Writes(), std::vector<std::string>{"41"});
  EXPECT_EQ(bus().ReadLengths(), std::vector<uint32_t>{4});
}

INSTANTIATE_TEST_SUITE_P(Replies, Version,
                         ::testing::Values(VersionCase{"00 00 01 02", 258}, VersionCase{"01 00 00 00", 1 << 24},
                                           VersionCase{"12 34 56 78", 0x12345678}, VersionCase{"FF FF FF FE", -2}));

// Three of four bytes are not used as a partial number; the result is 0, the same as for a closed
// board.
TEST_F(DriverTest, AShortVersionIsAFailure) {
  const int index = OpenBoard(3);
  board(index).replies['A'] = {0, 0, 1};
  EXPECT_EQ(DioGetVersion(3), 0);
  EXPECT_EQ(bus().ReadLengths(), (std::vector<uint32_t>{4, 4, 4}));
}

using Reset = DriverTest;

// Reset needs one byte of reply and ignores its value, so 0x00 and 0xFF count as much as 0x06. The
// slot and the handle survive, as the version request and the refused second open show.
TEST_F(Reset, AnyAcknowledgementByteCountsAndTheBoardStaysOpen) {
  const int index = OpenBoard(3);
  for (uint8_t ack : {0x00, 0xFF, 0x06}) {
    board(index).replies['B'] = {ack};
    EXPECT_EQ(DioReset(3), 1) << int{ack};
  }
  board(index).replies['A'] = {0, 0, 0, 7};
  EXPECT_EQ(DioGetVersion(3), 7);
  EXPECT_EQ(DioOpen(3), -2);
  EXPECT_EQ(bus().Calls(Op::Close).size(), 0u);
}

using Exchange = DriverTest;

// The first write reports success but zero bytes sent, the second a driver error. Either way the
// exchange ends before the read, although a full reply is prepared.
TEST_F(Exchange, APartialWriteFailsWithoutARead) {
  const int index = OpenBoard(3);
  board(index).replies['A'] = {1, 2, 3, 4};
  bus().Short(Op::Write, 0);
  EXPECT_EQ(DioGetVersion(3), 0);
  bus().Fail(Op::Write, FT_IO_ERROR);
  EXPECT_EQ(DioGetVersion(3), 0);
  EXPECT_THAT(bus().Calls(Op::Read), IsEmpty());
  // Two calls, two writes: a failed request is not repeated.
  EXPECT_EQ(bus().Writes().size(), 2u);  // never written again
}

TEST_F(Exchange, AReplyWholeOnlyAtTheThirdAttemptSucceeds) {
  const int index = OpenBoard(3);
  board(index).replies['A'] = {0xA1, 0xB2, 0xC3, 0xD4};
  // Short takes the byte count and then which matching call it applies to, counted from 0: the
  // first two reads deliver nothing and the third is left whole.
  bus().Short(Op::Read, 0, 0);
  bus().Short(Op::Read, 0, 1);
  // The top byte 0xA1 makes the signed result negative, so it is compared as unsigned.
  EXPECT_EQ(static_cast<uint32_t>(DioGetVersion(3)), 0xA1B2C3D4u);
  EXPECT_EQ(bus().ReadLengths(), (std::vector<uint32_t>{4, 4, 4}));
}

// Two bytes arrive in all, but spread over two attempts. Each attempt asks for the whole reply
// afresh, so the pieces are not joined and the call fails.
TEST_F(Exchange, BytesOfAShortAttemptDoNotCount) {
  // One byte at the first attempt, the second during the second attempt,
  // which again waits for two and gets one; the third gets none.
  const int index = OpenBoard(3);
  board(index).replies['@'] = {3, 9};
  bus().Short(Op::Read, 1, 0);
  int32_t idByte = 0;
  int32_t idByte2 = 0;
  EXPECT_EQ(DioGetID(3, &idByte, &idByte2), 0);
  const auto reads = bus().Calls(Op::Read);
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[0].count, 1u);
  EXPECT_EQ(reads[1].count, 1u);
  EXPECT_EQ(reads[2].count, 0u);
  EXPECT_EQ(reads[1].requested, 2u);
}

// Only short reads are tried again. An error status ends the exchange after the first read, even
// though the reply is waiting.
TEST_F(Exchange, AReadErrorEndsTheAttemptsAtOnce) {
  const int index = OpenBoard(3);
  board(index).replies['B'] = {0x06};
  bus().Fail(Op::Read, FT_IO_ERROR);
  EXPECT_EQ(DioReset(3), 0);
  EXPECT_EQ(bus().Calls(Op::Read).size(), 1u);
}

// The 0x06 of the failed reset stays in the queue and becomes the first byte of the version,
// followed by 10 20 30, while 0x40 is left over in turn. A caller that carries on after a failure
// has to expect such a shift.
TEST_F(Exchange, LateReplyBytesAreReadAsTheNextReply) {
  // The library never clears the receive queue.
  const int index = OpenBoard(3);
  board(index).replies['B'] = {0x06};
  bus().Short(Op::Read, 0, 0);
  bus().Short(Op::Read, 0, 1);
  bus().Short(Op::Read, 0, 2);
  EXPECT_EQ(DioReset(3), 0);
  board(index).replies['A'] = {0x10, 0x20, 0x30, 0x40};
  EXPECT_EQ(static_cast<uint32_t>(DioGetVersion(3)), 0x06102030u);
}

// The close happens on the thread that is still inside DioReset, so the library has to allow the
// nested call and look at the slot again before it reads.
TEST_F(Exchange, ABoardClosedBetweenWriteAndReadIsNotRead) {
  const int index = OpenBoard(3);
  board(index).responder = [](const Bytes &) {
    DioClose(3);  // from inside the write, as another caller would
    return Bytes{0x06};
  };
  EXPECT_EQ(DioReset(3), 0);
  EXPECT_THAT(bus().Calls(Op::Read), IsEmpty());
}

// Closing is left to the caller: after a failure the slot stays taken, and the same handle works
// again once the board answers.
TEST_F(Exchange, AFailedExchangeLeavesTheBoardOpen) {
  const int index = OpenBoard(3);
  board(index).unplugged = true;
  EXPECT_EQ(DioReset(3), 0);
  EXPECT_EQ(DioOpen(3), -2);
  board(index).unplugged = false;
  board(index).replies['B'] = {0x06};
  EXPECT_EQ(DioReset(3), 1);
}

using Closing = DriverTest;

// The slot is freed even when the driver reports an error. Keeping it would leave an ID that can
// be neither used nor opened again.
TEST_F(Closing, CloseFreesTheSlotWhateverTheDriverSays) {
  OpenBoard(3);
  bus().Fail(Op::Close, FT_IO_ERROR);
  EXPECT_EQ(DioClose(3), 0);
  EXPECT_EQ(bus().OpenHandles(), 0u);
  EXPECT_EQ(DioClose(3), 1);  // free now
  EXPECT_EQ(DioReset(3), 0);  // no traffic
  // The second DioClose found a free slot and made no driver call, so the count stays at one.
  EXPECT_EQ(bus().Calls(Op::Close).size(), 1u);
  EXPECT_EQ(DioOpen(3), 3);  // and it can be opened again
}

// Indexes are not remembered from one opening to the next. Board 3 first sits at index 1; after
// the change that index answers 4, and the new search finds ID 3 at index 2.
TEST_F(Closing, AReopenedBoardMayBeAtAnotherIndex) {
  bus().AttachBoard(1);
  const int first = OpenBoard(3);
  EXPECT_EQ(DioClose(3), 1);
  board(first).replies['@'] = {4, 0};  // the board at that index now answers 4
  const int second = bus().AttachBoard(3);
  EXPECT_EQ(DioOpen(3), 3);
  EXPECT_EQ(bus().Calls(Op::Open).back().device, second);
}

// An error on the first board does not stop the loop: board 40 is closed as well, and the error
// shows just in the result 0.
TEST_F(Closing, CloseAllClosesEveryBoardAndReportsAnyError) {
  const int two = OpenBoard(2);
  const int forty = OpenBoard(40);
  bus().Fail(Op::Close, FT_IO_ERROR, 0);  // board 2, the lower slot, is closed first
  EXPECT_EQ(DioCloseAll(), 0);
  const auto closes = bus().Calls(Op::Close);
  ASSERT_EQ(closes.size(), 2u);
  EXPECT_EQ(closes[0].device, two);
  EXPECT_EQ(closes[1].device, forty);
  EXPECT_EQ(bus().OpenHandles(), 0u);
  EXPECT_EQ(DioClose(2), 1);
  EXPECT_EQ(DioClose(40), 1);
  // With nothing left open the call succeeds and adds no close to the two already logged.
  EXPECT_EQ(DioCloseAll(), 1);
  EXPECT_EQ(bus().Calls(Op::Close).size(), 2u);
}

}  // namespace
}  // namespace fake
