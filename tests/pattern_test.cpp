// The pattern generator as the board sees it: the clock parameters request,
// the chunked upload of pattern data, starting, stopping and polling a run,
// and the entry points that do nothing.
#include <climits>
#include <functional>
#include <ostream>

#include "fixture.h"

namespace fake {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Calls the driver's generator functions against a simulated board and checks both the return
// value and the traffic that the bus recorded. A test usually opens a board in slot kId, scripts
// its answer under the first byte of the request, optionally arms a short or failed transfer,
// makes the call and then compares writes, read lengths or the order of operations. Tables of
// worked requests feed the parameterized suites, while single tests cover retries, refused ids and
// aborted transfers. The log is shared by everything inside one test, so a test that makes several
// calls clears it before checking the traffic of one of them.
constexpr int kId = 3;

// Reduces the log to its kinds of operation, so a test can check the order of writes and reads
// without spelling out their bytes.
std::vector<Op> Ops(const std::vector<Call> &calls) {
  std::vector<Op> ops;
  for (const Call &call : calls) ops.push_back(call.op);
  return ops;
}

// ---- Clock parameters ----------------------------------------------------

struct ClockRequest {
  // Kept at 16 bits like the other arguments, because the rows also pass values such as 256 whose
  // low byte is zero but which still count as nonzero.
  uint16_t mode;
  uint16_t param;
  uint16_t type;
  uint16_t period;
  // The expected bytes in hex: mode, param and type fill bytes 5 to 7, the step code byte 8, and
  // the loop count bytes 9 and 10, low byte first.
  const char *request;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ClockRequest. A failing row then shows its arguments instead of raw bytes.
void PrintTo(const ClockRequest &c, std::ostream *out) {
  *out << "mode " << c.mode << " param " << c.param << " type " << c.type << " period " << c.period;
}

// Runs one row per test on a freshly opened board that acknowledges the clock request.
class ClockParameters : public DriverTest, public ::testing::WithParamInterface<ClockRequest> {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    // Replies are keyed by the first request byte, and '_' is 0x5F. Without this entry the board
    // stays silent and the call returns 0 after its three read attempts.
    board(OpenBoard(kId)).replies['_'] = {0x06};
  }
};

// Checks the exact bytes, a single write and a single one-byte read. A request split over two
// writes or a needless second read would fail here even if the call returned 1.
TEST_P(ClockParameters, OneElevenByteRequestAndOneAcknowledgement) {
  const ClockRequest &c = GetParam();
  EXPECT_EQ(DioPGOutParam(kId, c.mode, c.param, c.type, c.period), 1) << bus().Transcript();
  EXPECT_EQ(bus().Writes(), std::vector<std::string>{c.request});
  EXPECT_EQ(bus().ReadLengths(), std::vector<uint32_t>{1});
}

// In the first row, type 0 with mode zero and period 1000 gives step code 5 and loop count 0x30,
// which is 48: 35 + 20 * 48 + 5 * (5 - 4) = 1000. In the last row mode 256 is sent as 00 but
// selects the nonzero rule: 50 + 20 * 1 = 70, so code 4. The mode zero rule would have given code
// 7.
INSTANTIATE_TEST_SUITE_P(WorkedRequests, ClockParameters,
                         ::testing::Values(ClockRequest{0, 0x12, 0, 1000, "5F 00 01 00 00 00 12 00 05 30 00"},
                                           ClockRequest{0, 0, 0, 74, "5F 00 01 00 00 00 00 00 07 01 00"},
                                           ClockRequest{1, 0, 2, 150, "5F 00 01 00 00 01 00 02 04 02 00"},
                                           ClockRequest{1, 0, 1, 96, "5F 00 01 00 00 01 00 01 03 00 00"},
                                           ClockRequest{0, 0, 2, 104, "5F 00 01 00 00 00 00 02 03 00 00"},
                                           ClockRequest{0, 7, 3, 1, "5F 00 01 00 00 00 07 03 00 00 00"},
                                           ClockRequest{0, 7, 3, 500, "5F 00 01 00 00 00 07 03 01 F4 01"},
                                           ClockRequest{0, 0, 4, 4660, "5F 00 01 00 00 00 00 04 00 34 12"},
                                           ClockRequest{256, 0, 0, 70, "5F 00 01 00 00 00 00 00 04 01 00"}));

// Most rows sit on either side of a change in the encoding. For type 0 and mode zero, 39 rounds
// down to 35 and gives code 0, 40 gives code 1, 52 rounds to 50 and gives code 3, and 55 is the
// first period with a loop: code 4, count 1.
INSTANTIATE_TEST_SUITE_P(Edges, ClockParameters,
                         ::testing::Values(
                             // Type 0, mode zero: the thresholds belong to the lower class.
                             ClockRequest{0, 0, 0, 0, "5F 00 01 00 00 00 00 00 00 00 00"},
                             ClockRequest{0, 0, 0, 35, "5F 00 01 00 00 00 00 00 00 00 00"},
                             ClockRequest{0, 0, 0, 39, "5F 00 01 00 00 00 00 00 00 00 00"},
                             ClockRequest{0, 0, 0, 40, "5F 00 01 00 00 00 00 00 01 00 00"},
                             ClockRequest{0, 0, 0, 52, "5F 00 01 00 00 00 00 00 03 00 00"},
                             ClockRequest{0, 0, 0, 55, "5F 00 01 00 00 00 00 00 04 01 00"},
                             ClockRequest{0, 0, 0, 75, "5F 00 01 00 00 00 00 00 04 02 00"},
                             ClockRequest{0, 0, 0, 65535, "5F 00 01 00 00 00 00 00 04 CB 0C"},
                             // Type 2, mode nonzero.
                             ClockRequest{1, 0, 2, 115, "5F 00 01 00 00 01 00 02 03 00 00"},
                             ClockRequest{1, 0, 2, 119, "5F 00 01 00 00 01 00 02 03 00 00"},
                             ClockRequest{1, 0, 2, 120, "5F 00 01 00 00 01 00 02 04 01 00"},
                             ClockRequest{1, 0, 2, 145, "5F 00 01 00 00 01 00 02 09 01 00"},
                             // The largest loop counts, at period 65535.
                             ClockRequest{0, 0, 1, 65535, "5F 00 01 00 00 00 00 01 06 C9 0C"},  // 3273
                             ClockRequest{0, 0, 2, 65535, "5F 00 01 00 00 00 00 02 04 86 08"},  // 2182
                             ClockRequest{1, 0, 0, 65535, "5F 00 01 00 00 01 00 00 05 CA 0C"},  // 3274
                             ClockRequest{1, 0, 1, 65535, "5F 00 01 00 00 01 00 01 07 C8 0C"},  // 3272
                             ClockRequest{1, 0, 2, 65535, "5F 00 01 00 00 01 00 02 07 85 08"},  // 2181
                             // Type 3 is not rounded; period 1 alone gives step code 0.
                             ClockRequest{0, 0, 3, 0, "5F 00 01 00 00 00 00 03 01 00 00"},
                             ClockRequest{0, 0, 3, 2, "5F 00 01 00 00 00 00 03 01 02 00"},
                             ClockRequest{0, 0, 3, 65535, "5F 00 01 00 00 00 00 03 01 FF FF"},
                             // Types 4 and 5: the period unchanged, whatever the mode.
                             ClockRequest{0, 0, 4, 7, "5F 00 01 00 00 00 00 04 00 07 00"},
                             ClockRequest{9, 0, 5, 7, "5F 00 01 00 00 09 00 05 00 07 00"},
                             // Only the low bytes of mode, param and type are sent, but all 16 bits
                             // of mode and type choose the rule.
                             ClockRequest{256, 0, 2, 100, "5F 00 01 00 00 00 00 02 00 00 00"},
                             ClockRequest{0, 0x1FF, 0, 40, "5F 00 01 00 00 00 FF 00 01 00 00"},
                             // A type above 5 gets the caller's period as loop count, step code 0.
                             ClockRequest{0, 0, 6, 7, "5F 00 01 00 00 00 00 06 00 07 00"},
                             ClockRequest{1, 0, 200, 1000, "5F 00 01 00 00 01 00 C8 00 E8 03"},
                             ClockRequest{0, 0, 256, 70, "5F 00 01 00 00 00 00 00 00 46 00"},  // not type 0
                             ClockRequest{0, 0, 259, 1, "5F 00 01 00 00 00 00 03 00 01 00"},   // not type 3
                             ClockRequest{0, 0, 0xFFFF, 65535, "5F 00 01 00 00 00 00 FF 00 FF FF"}));

// The period that a step code and loop count stand for, by the rule of each
// type: base B, loop length S and loop origin F.
struct Rule {
  // topCode is the highest step code a loop may carry. It follows from the loop length: 20 holds
  // four steps of 5, so codes 4 to 7, and 30 holds six, so codes 4 to 9.
  unsigned base, loop, origin, topCode;
};
// Indexed by mode (zero, then nonzero) and by type 0 to 2. In type 2 the origin lies 10 below the
// base, so that the first looped period follows the last unlooped one: with mode zero, 85 + 15 =
// 100 is code 3 and 75 + 30 = 105 is code 4 with one loop.
constexpr Rule kRules[2][3] = {
    {{35, 20, 35, 7}, {65, 20, 65, 7}, {85, 30, 75, 9}},
    {{50, 20, 50, 7}, {80, 20, 80, 7}, {100, 30, 90, 9}},
};

using ClockEncoding = DriverTest;

// For types 0 to 2 every period, rounded down to a multiple of 5, is the one
// that the step code and loop count on the wire stand for (or at most the
// base, for code 0).
TEST_F(ClockEncoding, TheWireFieldsStandForThePeriodRoundedDownToFive) {
  // One reply entry serves all the calls below, since every one of them sends the same first byte.
  board(OpenBoard(kId)).replies['_'] = {0x06};
  std::vector<unsigned> periods;
  // The low range passes through the base, the unlooped codes and many loop counts of each rule.
  for (unsigned p = 0; p <= 700; ++p) periods.push_back(p);
  // The high range ends at the largest 16-bit period, where the loop count needs both of its bytes
  // and an overflow in the arithmetic would show.
  for (unsigned p = 64800; p <= 65535; ++p) periods.push_back(p);
  for (int nonzero = 0; nonzero < 2; ++nonzero) {
    for (uint16_t type = 0; type <= 2; ++type) {
      const Rule rule = kRules[nonzero][type];
      for (unsigned period : periods) {
        // Needed so that at(0) below is the request of this period and not the first one of the
        // test.
        bus().ClearLog();
        ASSERT_EQ(DioPGOutParam(kId, static_cast<uint16_t>(nonzero), 0, type, static_cast<uint16_t>(period)), 1);
        const Bytes request = bus().Calls(Op::Write).at(0).bytes;
        const unsigned code = request[8];
        // The shift binds tighter than the or, so this joins the low byte and the high byte: CB 0C
        // gives 0x0CCB, which is 3275.
        const unsigned loops = request[9] | request[10] << 8;
        // The encoding has steps of 5, so up to four units of the period are lost: 74 is checked
        // as 70.
        const unsigned h = period - period % 5;
        // Names the failing combination, since thousands of assertions share these few lines.
        SCOPED_TRACE(testing::Message() << "mode " << nonzero << " type " << type << " period " << period << " -> "
                                        << code << "/" << loops);
        // Periods at or below the base cannot be told apart on the wire; both fields are then
        // zero.
        if (h <= rule.base) {
          ASSERT_EQ(code, 0u);
          ASSERT_EQ(loops, 0u);
        } else if (code <= 3) {
          // Codes 1 to 3 stand for the base plus one to three steps, without a loop. A code 0 for
          // a period above the base also lands here and fails the next line, because the base
          // alone is less than h.
          ASSERT_EQ(loops, 0u);
          ASSERT_EQ(rule.base + 5 * code, h);
        } else {
          // Bounding the code makes the encoding unique. Otherwise code 8 with one loop would pass
          // the sum below for the same period as code 4 with two, where a loop is 20 long.
          ASSERT_LE(code, rule.topCode);
          ASSERT_GE(loops, 1u);
          // Code 4 means no extra step, hence the subtraction. For mode nonzero, type 2 and period
          // 145: 90 + 30 * 1 + 5 * (9 - 4) = 145.
          ASSERT_EQ(rule.origin + rule.loop * loops + 5 * (code - 4), h);
        }
      }
    }
  }
}

using ClockExchange = DriverTest;

// The ids cover both sides of the range 0 to 127, the extreme negative value, and kId + 1, which
// is in range but has no open board. The empty log also relies on OpenBoard leaving no calls
// behind.
TEST_F(ClockExchange, AnIdOutOfRangeOrNotOpenSendsNothing) {
  OpenBoard(kId);
  for (int32_t id : {-1, 128, INT32_MIN, kId + 1}) EXPECT_EQ(DioPGOutParam(id, 0, 0, 0, 1000), 0) << id;
  EXPECT_THAT(bus().log(), IsEmpty());
}

// Ten of the eleven bytes are accepted. The call must give up there, although the board has an
// acknowledgement scripted.
TEST_F(ClockExchange, APartialWriteReadsNothing) {
  board(OpenBoard(kId)).replies['_'] = {0x06};
  bus().Short(Op::Write, 10);
  EXPECT_EQ(DioPGOutParam(kId, 0, 0, 0, 1000), 0);
  EXPECT_THAT(bus().Calls(Op::Read), IsEmpty());
}

// The last argument of Short is the zero-based number of the read it affects, so the first two
// reads deliver nothing and the third gets the byte. That byte is 0x00, which shows that its value
// does not matter.
TEST_F(ClockExchange, TheAcknowledgementMayComeAtTheThirdAttempt) {
  board(OpenBoard(kId)).replies['_'] = {0x00};
  bus().Short(Op::Read, 0, 0);
  bus().Short(Op::Read, 0, 1);
  EXPECT_EQ(DioPGOutParam(kId, 0, 0, 0, 1000), 1);
  EXPECT_EQ(bus().ReadLengths(), (std::vector<uint32_t>{1, 1, 1}));
}

// No reply is scripted, so the reads come back empty. Only the read is repeated; the request
// itself goes out once.
TEST_F(ClockExchange, ABoardThatNeverAcknowledgesGivesZeroAfterThreeAttempts) {
  OpenBoard(kId);
  EXPECT_EQ(DioPGOutParam(kId, 0, 0, 0, 1000), 0);
  EXPECT_EQ(bus().ReadLengths(), (std::vector<uint32_t>{1, 1, 1}));
  EXPECT_EQ(bus().Writes().size(), 1u);
}

// ---- Pattern upload ------------------------------------------------------

// Data bytes 0x10, 0x11, ... so that every byte's place shows.
Bytes Pattern(std::size_t length) {
  Bytes data(length);
  for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(0x10 + i);
  return data;
}

struct UploadCase {
  uint16_t length;
  // One hex string per chunk in sending order. Its size is also the number of acknowledgements
  // expected.
  std::vector<std::string> requests;
};
void PrintTo(const UploadCase &c, std::ostream *out) { *out << "length " << c.length; }

class Upload : public DriverTest, public ::testing::WithParamInterface<UploadCase> {};

// Checks the order as well as the bytes: write and read must alternate, so sending two chunks
// ahead of their acknowledgements fails even when the requests are right.
TEST_P(Upload, EachChunkIsAcknowledgedBeforeTheNext) {
  board(OpenBoard(kId)).replies[0x60] = {0x06};
  const Bytes data = Pattern(GetParam().length);
  EXPECT_EQ(DioPGSetData(kId, GetParam().length, data.data()), 1) << bus().Transcript();
  EXPECT_EQ(bus().Writes(), GetParam().requests);
  std::vector<Op> expected;
  for (std::size_t i = 0; i < GetParam().requests.size(); ++i) {
    expected.push_back(Op::Write);
    expected.push_back(Op::Read);
  }
  EXPECT_EQ(Ops(bus().log()), expected);
  // Parentheses make this a vector of that many ones. Braces would make a two-element list of the
  // count and 1.
  EXPECT_EQ(bus().ReadLengths(), std::vector<uint32_t>(GetParam().requests.size(), 1));
}

// The lengths sit around the chunk size of 16: a single byte, one full chunk, and one byte more
// than one or two chunks. The header carries the offset low byte first and then the count, so
// length 33 ends with offset 0x20 and count 1.
INSTANTIATE_TEST_SUITE_P(
    Chunks, Upload,
    ::testing::Values(UploadCase{1, {"60 00 00 00 00 00 01 00 10"}},
                      UploadCase{16, {"60 00 00 00 00 00 10 00 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F"}},
                      UploadCase{17,
                                 {"60 00 00 00 00 00 10 00 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F",
                                  "60 00 00 10 00 00 01 00 20"}},
                      UploadCase{33,
                                 {"60 00 00 00 00 00 10 00 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F",
                                  "60 00 00 10 00 00 10 00 20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F",
                                  "60 00 00 20 00 00 01 00 30"}}));

using UploadEdges = DriverTest;

// The length 65535 is 4095 * 16 + 15, so the last chunk has 15 bytes at offset 65520, sent as F0
// FF. A 16-bit offset that stepped past the end would wrap to 0, and the count of writes guards
// against such a loop going on.
TEST_F(UploadEdges, TheLargestUploadIs4096RequestsEndingAt65520) {
  board(OpenBoard(kId)).replies[0x60] = {0x06};
  Bytes data(65535);
  // The term i / 256 makes each block of 256 bytes differ from the one before: data[0] is 0 but
  // data[256] is 1. With i * 7 alone, data taken from an offset with a wrong high byte would look
  // right.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 256);
  EXPECT_EQ(DioPGSetData(kId, 65535, data.data()), 1);
  const auto writes = bus().Calls(Op::Write);
  ASSERT_EQ(writes.size(), 4096u);
  EXPECT_EQ(bus().Calls(Op::Read).size(), 4096u);
  for (std::size_t i = 0; i < writes.size(); ++i) {
    const Bytes &request = writes[i].bytes;
    const std::size_t address = 16 * i;
    const std::size_t n = i + 1 < writes.size() ? 16 : 15;
    // Has to come before the comparisons, which take the first 8 bytes and compare the rest
    // against the data without a bound of their own.
    ASSERT_EQ(request.size(), 8 + n) << "request " << i;
    ASSERT_EQ(Hex(Bytes(request.begin(), request.begin() + 8)),
              Hex({0x60, 0x00, 0x00, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8), 0x00,
                   static_cast<uint8_t>(n), 0x00}))
        << "request " << i;
    ASSERT_TRUE(std::equal(request.begin() + 8, request.end(), data.begin() + static_cast<long>(address)))
        << "request " << i;
  }
  EXPECT_EQ(Hex(Bytes(writes.back().bytes.begin(), writes.back().bytes.begin() + 8)), "60 00 00 F0 FF 00 0F 00");
}

// The range of the id is checked before the length, and the length before the slot. A free slot
// therefore gives 1 and id 128 gives 0, and the null pointer is not read because there is nothing
// to send.
TEST_F(UploadEdges, LengthZeroSucceedsWithoutLookingAtTheSlot) {
  for (int32_t id : {0, 5, 127}) EXPECT_EQ(DioPGSetData(id, 0, nullptr), 1) << id;  // every slot free
  OpenBoard(kId);
  EXPECT_EQ(DioPGSetData(kId, 0, nullptr), 1);
  for (int32_t id : {128, -1, INT32_MIN}) EXPECT_EQ(DioPGSetData(id, 0, nullptr), 0) << id;
  EXPECT_THAT(bus().log(), IsEmpty());
}

// With a nonzero length the slot counts: kId + 1 is refused here, while a free slot is accepted
// for length zero.
TEST_F(UploadEdges, AnIdOutOfRangeOrNotOpenSendsNothing) {
  OpenBoard(kId);
  const Bytes data = Pattern(20);
  for (int32_t id : {128, -1, kId + 1}) EXPECT_EQ(DioPGSetData(id, 20, data.data()), 0) << id;
  EXPECT_THAT(bus().log(), IsEmpty());
}

TEST_F(UploadEdges, AnAcknowledgementAtTheThirdAttemptLetsTheUploadGoOn) {
  board(OpenBoard(kId)).replies[0x60] = {0x06};
  // Read 0 is the first chunk's acknowledgement, so reads 1 and 2 belong to the second chunk.
  bus().Short(Op::Read, 0, 1);  // the second chunk's first two attempts
  bus().Short(Op::Read, 0, 2);
  const Bytes data = Pattern(33);
  EXPECT_EQ(DioPGSetData(kId, 33, data.data()), 1) << bus().Transcript();
  // The three reads in a row are the second chunk's attempts. The chunk is not written again, and
  // the third one follows only after its acknowledgement.
  EXPECT_THAT(Ops(bus().log()),
              ElementsAre(Op::Write, Op::Read, Op::Write, Op::Read, Op::Read, Op::Read, Op::Write, Op::Read));
}

// The silent board uses up the three attempts for chunk one, and the other two chunks of the 33
// bytes are not sent.
TEST_F(UploadEdges, NoAcknowledgementForTheFirstChunkEndsTheUpload) {
  OpenBoard(kId);
  const Bytes data = Pattern(33);
  EXPECT_EQ(DioPGSetData(kId, 33, data.data()), 0);
  EXPECT_EQ(bus().Writes().size(), 1u);
  EXPECT_EQ(bus().ReadLengths(), (std::vector<uint32_t>{1, 1, 1}));
}

// Covers two write failures: a short second chunk after a good first one, then an outright error
// on the first chunk of a new upload. In both, the last operation in the log is the write.
TEST_F(UploadEdges, APartialWriteEndsTheUploadWithoutARead) {
  board(OpenBoard(kId)).replies[0x60] = {0x06};
  const Bytes data = Pattern(48);
  bus().Short(Op::Write, 20, 1);  // 20 of the second request's 24 bytes
  EXPECT_EQ(DioPGSetData(kId, 48, data.data()), 0);
  EXPECT_THAT(Ops(bus().log()), ElementsAre(Op::Write, Op::Read, Op::Write));
  bus().ClearLog();
  bus().Fail(Op::Write, FT_IO_ERROR);
  EXPECT_EQ(DioPGSetData(kId, 48, data.data()), 0);
  EXPECT_THAT(Ops(bus().log()), ElementsAre(Op::Write));
}

TEST_F(UploadEdges, ABoardClosedDuringAChunkStopsTheUpload) {
  const int index = OpenBoard(kId);
  // The responder runs while the write is being handled, so the slot is already closed when the
  // upload wants its acknowledgement. The byte returned here must not be read, which shows that
  // the upload looks at the slot again after the write.
  board(index).responder = [](const Bytes &) {
    DioClose(kId);
    return Bytes{0x06};
  };
  const Bytes data = Pattern(48);
  EXPECT_EQ(DioPGSetData(kId, 48, data.data()), 0);
  EXPECT_EQ(bus().Writes().size(), 1u);
  EXPECT_THAT(bus().Calls(Op::Read), IsEmpty());
}

// ---- Run control ---------------------------------------------------------

struct RunCase {
  const char *name;
  // Takes only the id; the other arguments are fixed in the lambda, so functions with different
  // signatures fit in one table.
  std::function<int32_t(int32_t)> call;
  const char *request;
  const char *reply;  // queued by the board; read only when replyLength is 1
  uint32_t replyLength;
};
void PrintTo(const RunCase &c, std::ostream *out) { *out << c.name; }

// PGOut sends its three 16-bit arguments low byte first, so 0x1234 becomes 34 12. SetStatus sends
// only the low byte of its argument: 0x1A5 becomes A5. Rows with reply length 0 still script a
// reply, to show that it is left alone.
const std::vector<RunCase> kRunControl = {
    {"PGOut", [](int32_t id) { return DioPGOut(id, 0x1234, 0xABCD, 0x0102); }, "62 01 34 12 CD AB 02 01", "80", 1},
    {"PGStop", [](int32_t id) { return DioPGStop(id); }, "67", "06", 0},
    {"PGClrStatus", [](int32_t id) { return DioPGClrStatus(id); }, "68", "06", 1},
    {"SetStatus", [](int32_t id) { return DioSetStatus(id, 0x1A5); }, "7B A5", "06", 0},
};

class RunControl : public DriverTest, public ::testing::WithParamInterface<RunCase> {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    index_ = OpenBoard(kId);
    // The base SetUp and OpenBoard have to run first, since the reply is stored in the board that
    // was opened.
    board(index_).replies[FromHex(GetParam().request)[0]] = FromHex(GetParam().reply);
  }
  int index_ = -1;
};

// A request without reply ends with the write, even when the board has
// answered something.
TEST_P(RunControl, TheRequestAndOnlyTheRepliesThatBelongToIt) {
  EXPECT_EQ(GetParam().call(kId), 1) << bus().Transcript();
  EXPECT_EQ(bus().Writes(), std::vector<std::string>{GetParam().request});
  // A reply length of 0 gives an empty vector, which means that no read at all is expected.
  EXPECT_EQ(bus().ReadLengths(), std::vector<uint32_t>(GetParam().replyLength, 1));
}

TEST_P(RunControl, AnIdOutOfRangeOrNotOpenSendsNothing) {
  for (int32_t id : {-1, 128, INT32_MIN, kId + 1}) EXPECT_EQ(GetParam().call(id), 0) << id;
  EXPECT_THAT(bus().log(), IsEmpty());
}

// For PGStop, whose request is one byte, the short write accepts nothing. Two calls leave exactly
// two writes, so a failed request is not repeated.
TEST_P(RunControl, AFailedOrPartialWriteReadsNothing) {
  const auto length = static_cast<uint32_t>(FromHex(GetParam().request).size());
  bus().Short(Op::Write, length - 1);
  EXPECT_EQ(GetParam().call(kId), 0);
  bus().Fail(Op::Write, FT_IO_ERROR);
  EXPECT_EQ(GetParam().call(kId), 0);
  EXPECT_THAT(bus().Calls(Op::Read), IsEmpty());
  EXPECT_EQ(bus().Writes().size(), 2u);
}

// The row's name becomes part of the test name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(EveryRequest, RunControl, ::testing::ValuesIn(kRunControl),
                         [](const auto &row) { return std::string(row.param.name); });

using RunStart = DriverTest;

// The key 'b' is 0x62, the first byte of the start request. A wrong byte is a final answer: it
// gives 0 after one read, unlike a missing byte, which is asked for again.
TEST_F(RunStart, OnlyAReplyOf0x80Counts) {
  const int index = OpenBoard(kId);
  for (uint8_t reply : {0x81, 0x00, 0xFF, 0x08}) {
    board(index).replies['b'] = {reply};
    bus().ClearLog();
    EXPECT_EQ(DioPGOut(kId, 1, 2, 3), 0) << int{reply};
    EXPECT_EQ(bus().ReadLengths(), std::vector<uint32_t>{1}) << "not read again to wait for 0x80";
  }
  board(index).replies['b'] = {0x80};
  EXPECT_EQ(DioPGOut(kId, 1, 2, 3), 1);
}

// Empty reads are retried here as for the acknowledgements, and the byte is judged only once it
// has arrived.
TEST_F(RunStart, A0x80AtTheThirdAttemptCounts) {
  board(OpenBoard(kId)).replies['b'] = {0x80};
  bus().Short(Op::Read, 0, 0);
  bus().Short(Op::Read, 0, 1);
  EXPECT_EQ(DioPGOut(kId, 1, 2, 3), 1);
  EXPECT_EQ(bus().ReadLengths(), (std::vector<uint32_t>{1, 1, 1}));
}

TEST_F(RunStart, NoReplyGivesZeroAfterThreeAttempts) {
  OpenBoard(kId);
  EXPECT_EQ(DioPGOut(kId, 1, 2, 3), 0);
  EXPECT_EQ(bus().ReadLengths(), (std::vector<uint32_t>{1, 1, 1}));
}

// The key 'h' is 0x68. Here 0x00 and 0xFF count as well as 0x80, in contrast to the start request,
// whose reply is compared with one value.
TEST_F(RunStart, ClearingTheStatusTakesAnyAcknowledgementByte) {
  const int index = OpenBoard(kId);
  for (uint8_t ack : {0x00, 0xFF, 0x80}) {
    board(index).replies['h'] = {ack};
    EXPECT_EQ(DioPGClrStatus(kId), 1) << int{ack};
  }
  // Removing the entry silences the board, so the same call now fails after three reads. Clearing
  // the log drops the reads of the loop above.
  board(index).replies.erase('h');
  bus().ClearLog();
  EXPECT_EQ(DioPGClrStatus(kId), 0);
  EXPECT_EQ(bus().ReadLengths(), (std::vector<uint32_t>{1, 1, 1}));
}

// ---- Status --------------------------------------------------------------

struct StatusCase {
  // Wider than the byte that is used, so that rows can set higher bits and show that they are
  // ignored.
  uint32_t modemStatus;
  uint16_t state;
};
void PrintTo(const StatusCase &c, std::ostream *out) { *out << "modem status 0x" << std::hex << c.modemStatus; }

class GeneratorStatus : public DriverTest, public ::testing::WithParamInterface<StatusCase> {};

// The lines have an order: 0x80 gives 32, else 0x40 gives 128, else 0x20 gives 64, else 0. So 0x60
// gives 128 and not a sum. The start value 0xBEEF is none of the states, which proves that even a
// state of 0 is stored.
TEST_P(GeneratorStatus, TheFirstLineSetGivesTheState) {
  const int index = OpenBoard(kId);
  board(index).modemStatus = GetParam().modemStatus;
  uint16_t state = 0xBEEF;
  EXPECT_EQ(DioPGStatus(kId, &state), 1);
  EXPECT_EQ(state, GetParam().state);
  EXPECT_THAT(Ops(bus().log()), ElementsAre(Op::GetModemStatus));  // no request
}

// The combined rows fix the order of the lines. The rows with high bits, such as 0x8000 giving 0,
// show that only bits 5 to 7 of the low byte count.
INSTANTIATE_TEST_SUITE_P(ModemLines, GeneratorStatus,
                         ::testing::Values(StatusCase{0x80, 32}, StatusCase{0x40, 128}, StatusCase{0x20, 64},
                                           StatusCase{0x00, 0}, StatusCase{0x10, 0}, StatusCase{0x0F, 0},
                                           StatusCase{0xE0, 32}, StatusCase{0xA0, 32}, StatusCase{0x60, 128},
                                           StatusCase{0xFF20, 64}, StatusCase{0xFF00, 0}, StatusCase{0xFFFFFF1F, 0},
                                           StatusCase{0x8000, 0}));

using StatusFailure = DriverTest;

// The first three calls must fail before reaching the driver, so the log is checked before a board
// is opened. Then the board has a line set but its status call fails, and the caller's variable
// must still hold 0xBEEF.
TEST_F(StatusFailure, NothingIsStoredOnFailure) {
  uint16_t state = 0xBEEF;
  EXPECT_EQ(DioPGStatus(kId, &state), 0);  // not open: no driver call
  EXPECT_EQ(DioPGStatus(128, &state), 0);
  EXPECT_EQ(DioPGStatus(-1, &state), 0);
  EXPECT_THAT(bus().log(), IsEmpty());
  const int index = OpenBoard(kId);
  board(index).modemStatus = 0x80;
  bus().Fail(Op::GetModemStatus, FT_IO_ERROR);
  EXPECT_EQ(DioPGStatus(kId, &state), 0);
  EXPECT_EQ(state, 0xBEEF);
}

// ---- Placeholders --------------------------------------------------------

using Placeholders = DriverTest;

// Runs through an open slot, a free one and two ids out of range with extreme arguments, so the
// result depends on neither.
TEST_F(Placeholders, ReturnZeroAndTouchNothingEvenForAnOpenBoard) {
  OpenBoard(kId);
  for (int32_t id : {kId, 0, 128, -1}) {
    for (int32_t arg : {0, 1, -1, INT32_MAX}) {
      EXPECT_EQ(DioPGInParam(id, arg, arg, arg, arg), 0);
      EXPECT_EQ(DioPGSetStart(id, arg, arg, arg, arg), 0);
      EXPECT_EQ(DioGenCmd1(id, arg, arg, arg, arg), 0);
      EXPECT_EQ(DioPGMemory(id, arg, arg), 0);
      EXPECT_EQ(DioPGGetData(id, arg, arg), 0);
      EXPECT_EQ(DioPGIn(id, arg, arg), 0);
      EXPECT_EQ(DioPGRamToRom(id, arg, arg), 0);
      EXPECT_EQ(DioPGRomToRam(id, arg, arg), 0);
    }
  }
  EXPECT_THAT(bus().log(), IsEmpty());
  // Comes after the log check because an open may add calls of its own. The result -2 is the
  // answer for a slot in use, so none of the calls above closed the board.
  EXPECT_EQ(DioOpen(kId), -2);  // still open
}

}  // namespace
}  // namespace fake
