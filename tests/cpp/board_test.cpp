// halvex::Board over the fake driver: what each method sends and hands
// back, how failures read, and who closes the board.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "halvex.hpp"

namespace fake {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The kind, operation and message of the Error that f throws.
template <typename F>
halvex::Error Thrown(F &&f) {
  // f is expected to throw a halvex::Error; an exception of another type passes through and fails
  // the calling test.
  try {
    f();
  } catch (const halvex::Error &error) {
    // The error is returned as a copy, so a test can examine it after the Board that threw it is
    // gone.
    return error;
  }
  // ADD_FAILURE records the failure and carries on. The fatal ASSERT macros cannot be used in a
  // function that returns a value, so a placeholder error follows and the caller's own checks fail
  // as well.
  ADD_FAILURE() << "no halvex::Error thrown";
  return halvex::Error(halvex::ErrorKind::invalid_argument, -1, "", 0, "");
}

// Values come out in hexadecimal without a prefix or padding, separated by single blanks: {0xA1,
// 0xB2} gives "a1 b2" and {7, 8, 9} gives "7 8 9". The cast to unsigned keeps bytes from being
// printed as characters, and the same code then serves the 12-bit values too.
template <typename T, std::size_t N>
std::string Join(const std::array<T, N> &values) {
  std::ostringstream out;
  for (std::size_t i = 0; i < N; ++i) out << (i ? " " : "") << std::hex << static_cast<unsigned>(values[i]);
  return out.str();
}

// Attaches a board and opens it through the wrapper.
class BoardTest : public DriverTest {
 protected:
  // The device must be on the bus before the Board is constructed, because the constructor
  // searches for it. Clearing the log afterwards drops the traffic of the opening, so a test sees
  // just the requests of its own calls. Returning the Board by value hands the opening to the
  // caller without closing it.
  halvex::Board Open(int id) {
    index_ = bus().AttachBoard(id);
    halvex::Board board(id);
    bus().ClearLog();
    return board;
  }
  // Valid after Open, which sets the index; until then the index is -1.
  Device &attached() { return bus().device(index_); }

 private:
  int index_ = -1;
};

using Opening = DriverTest;

// Board 3 stays open during the whole loop, so the case with ID 3 runs into an occupied slot,
// while ID 4 is never attached. 200 and -1 lie on either side of the valid range.
TEST_F(Opening, EachRefusalOfDioOpenHasItsOwnMessage) {
  bus().AttachBoard(3);
  halvex::Board three(3);
  struct Case {
    int id;
    halvex::ErrorKind kind;
    int result;
    const char *message;
  };
  const Case cases[] = {
      {200, halvex::ErrorKind::invalid_id, -1, "board 200: DioOpen refused the ID: device IDs are 0 to 127"},
      {-1, halvex::ErrorKind::invalid_id, -1, "board -1: DioOpen refused the ID: device IDs are 0 to 127"},
      {3, halvex::ErrorKind::already_open, -2, "board 3 is already open in this process"},
      {4, halvex::ErrorKind::not_found, -3,
       "board 4 was not found: no attached board answered DioOpen with this device ID"},
  };
  for (const Case &c : cases) {
    // The constructor throws, so the local Board never comes into being and no destructor runs for
    // it.
    const halvex::Error error = Thrown([&] { halvex::Board board(c.id); });
    EXPECT_EQ(error.kind(), c.kind) << c.id;
    EXPECT_EQ(error.result(), c.result) << c.id;
    EXPECT_EQ(error.board(), c.id);
    EXPECT_EQ(error.operation(), "DioOpen");
    EXPECT_STREQ(error.what(), c.message);
  }
  EXPECT_TRUE(three.is_open()) << "a refused second open leaves the first board open";
}

TEST_F(Opening, TheDestructorClosesTheBoardOnce) {
  bus().AttachBoard(3);
  {
    halvex::Board board(3);
    EXPECT_TRUE(board);
    // One open handle inside the block and none after it shows that the destructor, not an
    // explicit close, released the board.
    EXPECT_EQ(bus().OpenHandles(), 1u);
  }
  EXPECT_EQ(bus().OpenHandles(), 0u);
  EXPECT_EQ(bus().Calls(Op::Close).size(), 1u);
  halvex::Board again(3);  // the slot is free again
  EXPECT_EQ(again.id(), 3);
}

// Board 1 passes from one to moved to two to last. Each step checks that the giver holds nothing
// afterwards and that the number of open handles stays right.
TEST_F(Opening, MovingHandsOverTheBoardAndOnlyTheLastHolderCloses) {
  bus().AttachBoard(1);
  bus().AttachBoard(2);
  halvex::Board one(1);
  halvex::Board moved(std::move(one));
  EXPECT_FALSE(one);  // NOLINT(bugprone-use-after-move): a moved-from board holds none
  EXPECT_TRUE(moved);
  halvex::Board two(2);
  // The target already holds board 2, which has to be closed before board 1 takes its place;
  // otherwise the handle of board 2 would stay open with no owner.
  two = std::move(moved);  // board 2 is closed, board 1 changes hands
  EXPECT_EQ(two.id(), 1);
  EXPECT_EQ(bus().OpenHandles(), 1u);
  // DioOpen gives 2 for a free slot and would give -2 if board 2 were still open. The DioClose
  // that follows undoes this probe, so the final handle count is not disturbed.
  EXPECT_EQ(DioOpen(2), 2) << "board 2 was closed by the assignment";
  DioClose(2);
  bus().ClearLog();
  { halvex::Board last(std::move(two)); }
  // At this point one, moved and two still exist as empty objects, and last alone has been
  // destroyed. The single close in the log is therefore its own.
  EXPECT_EQ(bus().Calls(Op::Close).size(), 1u);
  EXPECT_EQ(bus().OpenHandles(), 0u);
}

// A driver error on close does not keep the slot: the caller gets the exception, but the object is
// empty afterwards, so neither a second close() nor the destructor has a board left to close.
TEST_F(Opening, ACloseErrorIsReportedAndTheBoardIsClosedAnyway) {
  bus().AttachBoard(5);
  halvex::Board board(5);
  bus().Fail(Op::Close, FT_IO_ERROR);
  const halvex::Error error = Thrown([&] { board.close(); });
  EXPECT_EQ(error.kind(), halvex::ErrorKind::close_failed);
  EXPECT_THAT(error.what(), HasSubstr("board 5: DioClose"));
  EXPECT_FALSE(board);
  EXPECT_EQ(bus().OpenHandles(), 0u);
}

// Both objects carry ID 3, but they belong to different openings. A Board must therefore tell its
// own opening from a later one under the same ID, or the old object would read from and close a
// board that it no longer owns.
TEST_F(Opening, AfterCloseAllAnEarlierBoardLeavesTheIdsNewHolderAlone) {
  bus().AttachBoard(3);
  // Held by pointer so that the test can choose when the destructor runs, namely while the later
  // Board is open.
  auto earlier = std::make_unique<halvex::Board>(3);
  EXPECT_TRUE(halvex::Board::close_all());
  EXPECT_FALSE(*earlier);
  halvex::Board later(3);
  // ID 3 is open again at this moment, yet the earlier object must refuse with not_open instead of
  // using the new opening.
  EXPECT_EQ(Thrown([&] { earlier->read(); }).kind(), halvex::ErrorKind::not_open);
  earlier.reset();  // must not close board 3 under `later`
  EXPECT_TRUE(later);
  EXPECT_EQ(bus().OpenHandles(), 1u);
}

// Covers two ways to end up empty: board gave its opening away, and other was closed by hand. Both
// still remember ID 3, which the message needs.
TEST_F(Opening, AClosedOrMovedFromBoardSendsNothing) {
  bus().AttachBoard(3);
  halvex::Board board(3);
  halvex::Board other(std::move(board));
  other.close();
  bus().ClearLog();
  for (halvex::Board *b : {&board, &other}) {
    const halvex::Error error = Thrown([&] { b->read_long(); });
    EXPECT_EQ(error.kind(), halvex::ErrorKind::not_open);
    EXPECT_EQ(error.operation(), "DioReadL");
    EXPECT_STREQ(error.what(), "board 3 is not open (DioReadL)");
  }
  // The refusal is decided in the wrapper or the library before the driver is reached, so not even
  // a failed write appears.
  EXPECT_THAT(bus().log(), IsEmpty());
}

// Each method: the request it sends, the reply the board gives, and what the
// method hands back. The arguments are all different, so a swapped or
// dropped argument shows.
struct Exchange {
  const char *name;
  // Runs one method and turns its result into text, so methods with different return types fit in
  // one table.
  std::function<std::string(halvex::Board &)> call;
  // The bytes of the one expected write, in hexadecimal.
  const char *request;
  // What the board answers, whatever the request. It is empty for stop_pattern and send_status,
  // which succeed without a reply.
  Bytes reply;
  // The expected text from call; an empty string for methods that return nothing.
  const char *result;
};

// Stands after the comma operator in the lambdas below: "return b.reset(), None();" runs the void
// method first and then yields the empty string that the table compares.
std::string None() { return ""; }

const std::vector<Exchange> &Exchanges() {
  using B = halvex::Board;
  // Arguments of 16 bits travel low byte first, so start_pattern's 0x1234 appears as 34 12 and its
  // 0xABCD as CD AB. Join prints hexadecimal but std::to_string prints decimal, which is why
  // read_a's reply 0x42 is expected as "66". The boot text needs a string_view with an explicit
  // length of 7, since a plain literal would end at its zero byte after "ab".
  static const std::vector<Exchange> table = {
      {"identity",
       [](B &b) {
         const auto id = b.identity();
         return std::to_string(id.id_byte) + "/" + std::to_string(id.id_byte2);
       },
       "40",
       {3, 0x77},
       "3/119"},
      {"version", [](B &b) { return halvex::format_version(b.version()); }, "41", {1, 2, 3, 4}, "1.2.3.4"},
      {"reset", [](B &b) { return b.reset(), None(); }, "42", {0}, ""},
      {"set_direction", [](B &b) { return b.set_direction(0x12, 0x34), None(); }, "46 12 34", {6}, ""},
      {"read", [](B &b) { return Join(b.read()); }, "47", {0xA1, 0xB2}, "a1 b2"},
      {"read_long", [](B &b) { return Join(b.read_long()); }, "48", {1, 2, 3, 4, 5, 6}, "1 2 3 4 5 6"},
      {"write", [](B &b) { return b.write(0x00, 0xFF), None(); }, "49 00 FF", {6}, ""},
      {"write_long", [](B &b) { return b.write_long(1, 2, 3, 4), None(); }, "4A 01 02 03 04", {6}, ""},
      {"set_level_mode", [](B &b) { return b.set_level_mode(5, 6), None(); }, "43 05 06", {6}, ""},
      {"set_level", [](B &b) { return b.set_level(9, 8, 7, 6), None(); }, "4B 09 08 07 06", {6}, ""},
      {"read_level", [](B &b) { return Join(b.read_level()); }, "4C", {4, 3, 2, 1}, "4 3 2 1"},
      {"clear_level", [](B &b) { return b.clear_level(0xAA, 0x55), None(); }, "4D AA 55", {6}, ""},
      {"set_direction_a", [](B &b) { return b.set_direction_a(0x0F), None(); }, "4E 0F", {6}, ""},
      {"read_a", [](B &b) { return std::to_string(b.read_a()); }, "4F", {0x42}, "66"},
      {"read_a_long", [](B &b) { return Join(b.read_a_long()); }, "50", {7, 8, 9}, "7 8 9"},
      {"write_a", [](B &b) { return b.write_a(0x81), None(); }, "51 81", {6}, ""},
      {"write_a_long", [](B &b) { return b.write_a_long(1, 2), None(); }, "52 01 02", {6}, ""},
      {"set_level_a", [](B &b) { return b.set_level_a(3, 4), None(); }, "53 03 04", {6}, ""},
      {"read_level_a", [](B &b) { return Join(b.read_level_a()); }, "54", {0x10, 0x20}, "10 20"},
      {"clear_level_a", [](B &b) { return b.clear_level_a(0x77), None(); }, "55 77", {6}, ""},
      {"set_direction_b", [](B &b) { return b.set_direction_b(0xF0), None(); }, "56 F0", {6}, ""},
      {"read_b", [](B &b) { return std::to_string(b.read_b()); }, "57", {0x24}, "36"},
      {"read_b_long", [](B &b) { return Join(b.read_b_long()); }, "58", {0xC, 0xB, 0xA}, "c b a"},
      {"write_b", [](B &b) { return b.write_b(0x18), None(); }, "59 18", {6}, ""},
      {"write_b_long", [](B &b) { return b.write_b_long(5, 6), None(); }, "5A 05 06", {6}, ""},
      {"set_level_b", [](B &b) { return b.set_level_b(7, 8), None(); }, "5B 07 08", {6}, ""},
      {"read_level_b", [](B &b) { return Join(b.read_level_b()); }, "5C", {0x30, 0x40}, "30 40"},
      {"clear_level_b", [](B &b) { return b.clear_level_b(0x99), None(); }, "5D 99", {6}, ""},
      {"set_pattern_clock",
       [](B &b) { return b.set_pattern_clock(0, 0x12, 0, 1000), None(); },
       "5F 00 01 00 00 00 12 00 05 30 00",
       {6},
       ""},
      {"start_pattern",
       [](B &b) { return b.start_pattern(0x1234, 0xABCD, 0x0102), None(); },
       "62 01 34 12 CD AB 02 01",
       {0x80},
       ""},
      {"stop_pattern", [](B &b) { return b.stop_pattern(), None(); }, "67", {}, ""},
      {"clear_pattern_status", [](B &b) { return b.clear_pattern_status(), None(); }, "68", {0}, ""},
      {"send_status", [](B &b) { return b.send_status(0xA5), None(); }, "7B A5", {}, ""},
      {"option",
       [](B &b) {
         // The board answers four bytes, and the result must hold the three that were asked for,
         // in order.
         const auto reply = b.option({0x01, 0x02}, 3);
         return Join(std::array<std::uint8_t, 3>{reply[0], reply[1], reply[2]});
       },
       "44 01 02",
       {0xA0, 0xA1, 0xA2, 0xA3},
       "a0 a1 a2"},
      {"read_sram",
       [](B &b) {
         // The first and last of the 16 bytes, 0 and 0xFF, are enough to show that the block
         // arrives whole and in place.
         const auto sram = b.read_sram(0x1234);
         return Join(std::array<std::uint8_t, 2>{sram[0], sram[15]});
       },
       "44 78 34 12 00",
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xFF},
       "0 ff"},
      {"read_io", [](B &b) { return std::to_string(b.read_io(0x3F)); }, "44 7A 3F", {0x5A}, "90"},
      {"start_boot_loader",
       [](B &b) { return b.start_boot_loader(std::string_view("ab\0defg", 7)), None(); },
       "44 7D 61 62 00 64 65 66 67",
       {0xFF},
       ""},
  };
  return table;
}

using Methods = BoardTest;

// One board serves the whole table, so the rows also check each other: a reply byte that a method
// left unread would turn up in the next row's result.
TEST_F(Methods, EachMethodSendsItsRequestAndHandsBackTheReply) {
  halvex::Board board = Open(3);
  for (const Exchange &e : Exchanges()) {
    // The responder is replaced in each round and refers to the current row, which lives in the
    // static table and so outlasts the call.
    attached().responder = [&e](const Bytes &) { return e.reply; };
    EXPECT_EQ(e.call(board), e.result) << e.name;
    EXPECT_THAT(bus().Writes(), ElementsAre(e.request)) << e.name;
    // Without this, ElementsAre would find the writes of earlier rows in front of the expected
    // one.
    bus().ClearLog();
  }
}

// The low six bits go first, then the high six. 0x041 is 1 + 1 * 64 and is sent as 01 01; 0xFFF
// becomes 3F 3F.
TEST_F(Methods, TwelveBitValuesTravelAsTwoSixBitBytes) {
  halvex::Board board = Open(2);
  bus().ClearLog();
  attached().responder = [](const Bytes &request) -> Bytes {
    // The first byte of a request is its code, here written as a character: 'G' is 0x47, 'H' is
    // 0x48 and 'L' is 0x4C.
    if (request[0] == 'G') return {0x3F, 0x3F};
    if (request[0] == 'H') return {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    if (request[0] == 'L') return {0x3F, 0x00, 0x00, 0x3F};
    return {6};
  };
  board.write12(0xFFF);
  board.set_direction12(0x041);
  board.write12_long(0x001, 0xFC0);
  EXPECT_EQ(board.read12(), 0xFFF);
  // The first value is 1 + 2 * 64 = 0x81. Counting reply bytes from 0, the second joins bytes 2
  // and 4, 3 + 5 * 64 = 0x143, and the third bytes 3 and 5, 4 + 6 * 64 = 0x184. Pairing neighbours
  // would give other numbers.
  EXPECT_EQ(Join(board.read12_long()), "81 143 184");  // the board pairs bytes 2 and 4, 3 and 5
  EXPECT_EQ(Join(board.read_level12()), "3f fc0");
  EXPECT_THAT(bus().Writes(), ElementsAre("49 3F 3F", "46 01 01", "4A 01 00 00 3F", "47", "48", "4C"));
}

// Three uploads make four writes, because a write carries at most 16 pattern bytes here: 17 bytes
// split into 16 and 1. The byte count stands just ahead of the data, low byte first, as in 01 00
// for one byte and 02 00 for two.
TEST_F(Methods, APatternUploadTakesAnyByteContainer) {
  halvex::Board board = Open(3);
  attached().responder = [](const Bytes &) { return Bytes{6}; };
  bus().ClearLog();
  const std::vector<std::uint8_t> data(17, 0xAB);
  board.upload_pattern(data);
  // The explicit length takes exactly two bytes into the string, whatever their values.
  board.upload_pattern(std::string("\x01\x02", 2));
  const std::array<std::uint8_t, 1> one{0x7E};
#if defined(__cpp_lib_span)
  // std::span exists only where the standard library offers it. The other branch passes the array
  // directly, and both must send the same bytes.
  board.upload_pattern(std::span<const std::uint8_t>(one));
#else
  board.upload_pattern(one);
#endif
  const auto writes = bus().Writes();
  // Fatal on a wrong count, because the lines below index into the vector.
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[1], "60 00 00 10 00 00 01 00 AB");  // the 17th byte at pattern address 16
  EXPECT_EQ(writes[2], "60 00 00 00 00 00 02 00 01 02");
  EXPECT_EQ(writes[3], "60 00 00 00 00 00 01 00 7E");
}

// When several lines are active the highest bit decides: 0xE0 has the bits 0x80, 0x40 and 0x20 set
// and reads as dcd, 0x60 lacks 0x80 and reads as ri, and 0x20 alone is dsr. 0x10 belongs to none
// of the three.
TEST_F(Methods, ThePatternStateComesFromTheStatusLines) {
  halvex::Board board = Open(3);
  const std::pair<std::uint32_t, halvex::PatternState> cases[] = {
      {0xE0, halvex::PatternState::dcd},
      {0x60, halvex::PatternState::ri},
      {0x20, halvex::PatternState::dsr},
      {0x10, halvex::PatternState::none},
  };
  for (const auto &[lines, state] : cases) {
    attached().modemStatus = lines;
    EXPECT_EQ(board.pattern_status(), state) << lines;
  }
}

using Failures = BoardTest;

TEST_F(Failures, AnUnansweredCallNamesTheBoardAndTheEntryPoint) {
  halvex::Board board = Open(3);
  // The names are those of the C entry points, which is what an error reports as its operation,
  // not the name of the C++ method.
  const std::vector<std::pair<const char *, std::function<void(halvex::Board &)>>> calls = {
      {"DioGetID", [](auto &b) { b.identity(); }},
      {"DioGetVersion", [](auto &b) { b.version(); }},
      {"DioReadL", [](auto &b) { b.read_long(); }},
      {"DioWriteA", [](auto &b) { b.write_a(1); }},
      {"DioReadLevelB", [](auto &b) { b.read_level_b(); }},
      {"DioReadEL", [](auto &b) { b.read12_long(); }},
      {"DioPGSetData", [](auto &b) { b.upload_pattern(std::vector<std::uint8_t>(3)); }},
      {"DioPGStop", [](auto &b) { b.stop_pattern(); }},
      {"DioPGStatus", [](auto &b) { b.pattern_status(); }},
      {"DioOption", [](auto &b) { b.option({}, 0); }},
      {"DioGetRegis", [](auto &b) { b.read_registers(); }},
  };
  // Set after opening, since the constructor needs an answer to its identity request.
  attached().unplugged = true;
  for (const auto &[operation, call] : calls) {
    // The pattern status comes from the driver's modem status and not from a reply, so its failure
    // is injected there. The other calls fail because the board is unplugged.
    if (std::string(operation) == "DioPGStatus") bus().Fail(Op::GetModemStatus, FT_IO_ERROR);
    const halvex::Error error = Thrown([&] { call(board); });
    EXPECT_EQ(error.kind(), halvex::ErrorKind::no_answer) << operation;
    EXPECT_EQ(error.operation(), operation);
    EXPECT_EQ(error.board(), 3);
    EXPECT_EQ(std::string(error.what()), std::string("board 3 did not answer ") + operation);
  }
  EXPECT_TRUE(board) << "a failed call leaves the board open";
}

// 0x80 is the reply with which start_pattern succeeds in the table above. Another byte, such as
// 0x81 or 0x00, and no byte at all are reported alike as not_started, so even silence does not
// become no_answer here.
TEST_F(Failures, AStartThatTheBoardDoesNotConfirmIsNotStarted) {
  halvex::Board board = Open(3);
  for (const Bytes &reply : {Bytes{0x81}, Bytes{0x00}, Bytes{}}) {
    // Replies are looked up by request code; 'b' is 0x62, the first byte of the start request.
    attached().replies['b'] = reply;
    const halvex::Error error = Thrown([&] { board.start_pattern(1, 2, 3); });
    EXPECT_EQ(error.kind(), halvex::ErrorKind::not_started);
    EXPECT_THAT(error.what(), HasSubstr("board 3: DioPGOut got no confirmation that the generator started"));
  }
}

// The first three cases lie one past a limit: 65536 against 65535, and 16 against 15 for both
// request and reply. The boot text has an exact length, so a shorter one is refused too.
TEST_F(Failures, ArgumentsTheCallCannotCarryAreRefusedBeforeAnythingIsSent) {
  halvex::Board board = Open(3);
  const std::vector<std::pair<std::function<void()>, const char *>> cases = {
      {[&] { board.upload_pattern(std::vector<std::uint8_t>(65536)); },
       "board 3: DioPGSetData: a pattern holds at most 65535 bytes, not 65536"},
      {[&] { board.option(std::vector<std::uint8_t>(16), 0); },
       "board 3: DioOption: a request holds at most 15 bytes, not 16"},
      {[&] { board.option({}, 16); }, "board 3: DioOption: a reply holds at most 15 bytes, not 16"},
      {[&] { board.start_boot_loader("abc"); }, "board 3: DioRunBTLD: the boot text is exactly 7 bytes, not 3"},
  };
  for (const auto &[call, message] : cases) {
    const halvex::Error error = Thrown(call);
    EXPECT_EQ(error.kind(), halvex::ErrorKind::invalid_argument) << message;
    EXPECT_STREQ(error.what(), message);
  }
  // An empty log proves that the arguments were checked before the first driver call, so a refused
  // upload does not leave half a pattern on the board.
  EXPECT_THAT(bus().log(), IsEmpty());
}

using Locking = DriverTest;

// Each responder runs while its thread is inside a library call. If two of them are ever active
// together, calls for different boards have overlapped.
TEST_F(Locking, CallsFromSeveralThreadsNeverOverlap) {
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<halvex::Board> boards;
  for (int id : {1, 2, 3, 4}) {
    // OpenBoard attaches the device but also opens it through the C interface, so the slot has to
    // be freed before the wrapper can open the same ID.
    const int index = OpenBoard(id);
    DioClose(id);
    boards.emplace_back(id);
    // Installed after the Board is open: it answers 1, 2 to whatever is asked, which would be the
    // wrong identity for most of these IDs.
    bus().device(index).responder = [&](const Bytes &) {
      // fetch_add returns the count before the increment, so anything but 0 means that another
      // thread is already inside.
      if (inside.fetch_add(1) != 0) overlapped = true;
      // The pause widens the window in which a missing lock would show.
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      inside.fetch_sub(1);
      return Bytes{1, 2};
    };
  }
  std::vector<std::thread> threads;
  // The threads keep references into boards, so they start once the vector is complete; a later
  // emplace_back could move its elements.
  for (auto &b : boards) {
    threads.emplace_back([&b] {
      for (int i = 0; i < 100; ++i) b.read();
    });
  }
  // Joining before the check makes the result final and keeps the captured counters and boards
  // alive until the last thread has ended.
  for (auto &t : threads) t.join();
  EXPECT_FALSE(overlapped);
}

TEST_F(Locking, ABoardThatCloseAllClosedMeanwhileIsNotOpenRatherThanSilent) {
  // Four threads read their boards while a fifth keeps calling close_all,
  // holding the library's lock a little while first so that the readers wait
  // for it. A read that close_all overtook finds its board closed: not_open,
  // never a board that did not answer.
  const std::vector<int> ids{1, 2, 3, 4};
  // 'G' is the code of the read request, so each board answers read() with two bytes as long as it
  // is open.
  for (int id : ids) bus().device(bus().AttachBoard(id)).replies['G'] = {0x12, 0x34};
  std::atomic<bool> stop{false};
  std::atomic<int> silent{0};
  std::atomic<int> overtaken{0};
  std::vector<std::thread> threads;
  for (int id : ids) {
    // id is captured by value because the loop variable changes, while the shared counters are
    // captured by reference.
    threads.emplace_back([&, id] {
      for (int round = 0; round < 2000 && !stop; ++round) {
        // A Board that close_all overtook stays closed for good, so each round opens a new one.
        // Every thread has an ID of its own, and none of the others can be holding its slot.
        halvex::Board board(id);
        try {
          while (!stop) board.read();
        } catch (const halvex::Error &error) {
          // A read sees not_open when close_all came first. no_answer would mean that it went on
          // with a board that was already closed.
          if (error.kind() == halvex::ErrorKind::not_open) ++overtaken;
          if (error.kind() == halvex::ErrorKind::no_answer) ++silent;
        }
      }
    });
  }
  std::thread closer([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    // Runs for half a second, or stops early once a wrong result has been seen.
    while (std::chrono::steady_clock::now() < until && silent == 0) {
      // The mutex is recursive, so close_all can take it again on this thread while it is held
      // here.
      std::lock_guard<std::recursive_mutex> lock(halvex::library_mutex());
      std::this_thread::sleep_for(std::chrono::microseconds(20));
      halvex::Board::close_all();
    }
    // Ends the readers' loops. It has to come after the last close_all, or the readers would
    // finish while there was still something to test.
    stop = true;
  });
  closer.join();
  for (auto &t : threads) t.join();
  EXPECT_EQ(silent, 0) << overtaken << " reads found their board closed";
  // Guards against an empty success: if no read had ever been overtaken, a silent count of 0 would
  // prove nothing.
  EXPECT_GT(overtaken, 0);
}

}  // namespace
}  // namespace fake
