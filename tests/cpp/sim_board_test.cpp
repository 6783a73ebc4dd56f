// halvex::Board on the simulated bus: how its values print, and the
// reconnect option against the simulator's unplug and replug faults.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "halvex.hpp"

namespace {

using ::testing::HasSubstr;

// Open boards and the environment belong to the process, so each test starts and ends with closed
// boards and leaves no simulated bus behind for the next one.
class SimBoard : public ::testing::Test {
 protected:
  void SetUp() override { halvex::Board::close_all(); }
  void TearDown() override {
    halvex::Board::close_all();
    unsetenv("HALVEX_SIM");
  }
  // The last argument lets a test replace a value that is already set. Call it before constructing
  // a Board, so that the opening finds the described bus.
  static void Use(const char *bus) { setenv("HALVEX_SIM", bus, 1); }
};

// Goes through operator<<, the path on which a plain byte would come out as a character.
template <typename T>
std::string Printed(const T &value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

TEST_F(SimBoard, ByteValuesPrintAsNumbersAndStillWorkAsBytes) {
  Use("board:0,inputs=0x42.7.0x41.0");
  halvex::Board board(0);
  EXPECT_EQ(Printed(board.read_a()), "65") << "not 'A'";
  const auto [low, high] = board.read();
  EXPECT_EQ(Printed(low) + " " + Printed(high), "66 7");
  const std::uint8_t raw = board.read_a();
  EXPECT_EQ(raw, 0x41);
  // The first input is 0x42, whose low four bits are 2.
  EXPECT_EQ(board.read_long()[0] & 0x0F, 2);
  EXPECT_EQ(std::to_string(board.read_io(0x02)), "65") << "I/O 0x02: port A's pins";
}

TEST_F(SimBoard, EnumsHaveNames) {
  EXPECT_EQ(halvex::to_string(halvex::ErrorKind::not_found), "not_found");
  EXPECT_EQ(Printed(halvex::ErrorKind::no_answer), "no_answer");
  EXPECT_EQ(halvex::to_string(halvex::PatternState::dsr), "dsr");
  EXPECT_EQ(Printed(halvex::PatternState::none), "none");
  // 7 matches no enumerator, so the text falls back to the type name and the number.
  EXPECT_EQ(halvex::to_string(static_cast<halvex::PatternState>(7)), "PatternState(7)");
}

// The board is unplugged at its fifth request of a session: after DioOpen's
// identity request and the three settings below, at the write.
constexpr const char *kUnplugAndReplug = "board:0,unplug=5,replug=1";

// Sends exactly three requests. Adding or dropping one would move the unplugging away from the
// write.
void SetUpPorts(halvex::Board &board) {
  board.set_direction(0xF0, 0x0F);
  board.set_direction_a(0xFF);
  board.set_level_mode(0x00, 0xFF);
}

TEST_F(SimBoard, WithoutReconnectAnUnpluggedBoardFails) {
  Use(kUnplugAndReplug);
  halvex::Board board(0);
  SetUpPorts(board);
  try {
    board.write_a(0x5A);
    // Reached if the write did not throw; FAIL then leaves the test.
    FAIL() << "the board is unplugged";
  } catch (const halvex::Error &error) {
    EXPECT_EQ(error.kind(), halvex::ErrorKind::no_answer);
  }
}

TEST_F(SimBoard, ReconnectReopensARepluggedBoardAndSetsItsDirectionsAndLevelModeAgain) {
  Use(kUnplugAndReplug);
  halvex::Board board(0, halvex::reconnect);
  SetUpPorts(board);
  board.write_a(0x5A);  // unplugged at this request, replugged at power-on, set up again and retried
  const auto a = board.read_a_long();
  EXPECT_EQ(a[1], 0xFF) << "port A's direction set again";
  EXPECT_EQ(a[2], 0x5A) << "the write retried";
  const auto main = board.read_long();
  // 0xF0 and 0x0F are the two directions from SetUpPorts, read back after the reconnect.
  EXPECT_EQ(main[2], 0xF0);
  EXPECT_EQ(main[4], 0x0F);
  EXPECT_EQ(board.read_io(0x1D), 0xFF) << "the high port's level mode (I/O 0x1D) set again";
}

TEST_F(SimBoard, ReconnectToABoardThatStaysAwayFailsAndTriesAgainOnTheNextCall) {
  // The identity request counts as the first, so the second is the write below. Without a replug
  // setting the board never returns.
  Use("board:0,unplug=2");
  halvex::Board board(0, halvex::reconnect);
  try {
    board.write_a(1);
    FAIL() << "the board stays unplugged";
  } catch (const halvex::Error &error) {
    EXPECT_EQ(error.kind(), halvex::ErrorKind::no_answer);
    EXPECT_THAT(error.what(), HasSubstr("was not found again (reconnect: is it plugged in?)"));
  }
  EXPECT_THROW(board.read_a(), halvex::Error);
  // -3 means not found. If the lost board still held its slot, the result would be -2.
  EXPECT_EQ(DioOpen(0), -3) << "the board holds no slot while it is away";
}

}  // namespace
