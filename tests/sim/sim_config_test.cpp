// HALVEX_SIM as the parser reads it: the buses it describes, and for every
// kind of mistake a message that names it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "sim_config.h"

namespace halvex::sim {
namespace {

using ::testing::HasSubstr;

TEST(SimConfig, NoDeviceNamedGivesTheDefaultBus) {
  // None of these texts names a device: empty, blanks, bare separators, or the timing switch
  // alone. Each must still fall back to the default bus of three.
  for (const char *text : {"", "   ", ";;", "timing", " timing ; "}) {
    const ParseResult r = ParseBus(text);
    ASSERT_TRUE(r.ok) << text << ": " << r.error;
    ASSERT_EQ(r.bus.devices.size(), 3u) << text;
    // The default bus starts with a device that is not a board, so the boards with IDs 0 and 1 sit
    // at indexes 1 and 2. Hence the + 1 in the loop below.
    EXPECT_FALSE(r.bus.devices[0].board);
    EXPECT_NE(r.bus.devices[0].description, "PORTBOX");
    for (int id : {0, 1}) {
      const DeviceEntry &b = r.bus.devices[std::size_t(id) + 1];
      EXPECT_TRUE(b.board);
      EXPECT_EQ(b.description, "PORTBOX");
      EXPECT_EQ(b.config.deviceId, id);
    }
    EXPECT_NE(r.bus.devices[1].config.serial, r.bus.devices[2].config.serial);
  }
  EXPECT_TRUE(ParseBus("timing").bus.timing);
  EXPECT_FALSE(ParseBus("").bus.timing);
}

TEST(SimConfig, NoneAttachesNothing) {
  const ParseResult r = ParseBus("none");
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.bus.devices.empty());
}

TEST(SimConfig, AReplayTakesItsDevicesFromTheTraceAndAWaveformGoesWithBoards) {
  // The space inside the path must survive, although blanks around an item are dropped. No default
  // devices are added here, unlike for "timing" alone.
  const ParseResult replay = ParseBus("timing; replay:/tmp/a b.trace");
  ASSERT_TRUE(replay.ok) << replay.error;
  EXPECT_EQ(replay.bus.replay, "/tmp/a b.trace");
  EXPECT_TRUE(replay.bus.timing);
  EXPECT_TRUE(replay.bus.devices.empty());

  // A waveform item names no device and does not suppress any: with board 3 the bus has that one
  // board, and alone it still gets the default three.
  const ParseResult vcd = ParseBus("board:3;vcd=pins.vcd");
  ASSERT_TRUE(vcd.ok) << vcd.error;
  EXPECT_EQ(vcd.bus.vcd, "pins.vcd");
  ASSERT_EQ(vcd.bus.devices.size(), 1u);
  EXPECT_TRUE(ParseBus("vcd=pins.vcd").bus.devices.size() == 3u);
}

TEST(SimConfig, BoardsAndDevicesTakeTheirOptions) {
  // Blanks around items, options and values are dropped, while the inner spaces of "USB Serial
  // Port" stay. The devices keep the order of the text, which the indexes below rely on.
  const ParseResult r = ParseBus(
      " board:3, serial=LAB3 ,id2=0x5A,fw=2.0.0.1 ; device:USB Serial Port,serial=X1;"
      "board:0x7F,fw=0x01020304,desc=PORTBOX2,inputs=1.2.0xF0.255,drop=2-4,partial=5,unplug=9;timing");
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.bus.devices.size(), 3u);
  const DeviceEntry &a = r.bus.devices[0], &d = r.bus.devices[1], &b = r.bus.devices[2];
  EXPECT_EQ(a.config.deviceId, 3);
  EXPECT_EQ(a.config.serial, "LAB3");
  EXPECT_EQ(a.config.idByte2, 0x5A);
  EXPECT_EQ(a.config.firmwareVersion, 0x02000001u);
  // No drop option was given for this board, and zero stands for no fault.
  EXPECT_EQ(a.faults.dropFirst, 0u);
  EXPECT_FALSE(d.board);
  EXPECT_EQ(d.description, "USB Serial Port");
  EXPECT_EQ(d.config.serial, "X1");
  EXPECT_EQ(b.config.deviceId, 127);
  // Without a serial option the serial is made from the ID, written 0x7F in the text and 127 here.
  EXPECT_EQ(b.config.serial, "HXSIM127");
  EXPECT_EQ(b.config.firmwareVersion, 0x01020304u);
  EXPECT_EQ(b.description, "PORTBOX2");
  EXPECT_THAT(b.inputs, ::testing::ElementsAre(1, 2, 0xF0, 255));
  // A range sets both ends, so drop=2-4 gives 2 and 4. A single number is a range of one, so
  // partial=5 gives 5 and 5.
  EXPECT_EQ(b.faults.dropFirst, 2u);
  EXPECT_EQ(b.faults.dropLast, 4u);
  EXPECT_EQ(b.faults.partialFirst, 5u);
  EXPECT_EQ(b.faults.partialLast, 5u);
  EXPECT_EQ(b.faults.unplugAt, 9u);
  EXPECT_TRUE(r.bus.timing);
}

// One bad value and the piece of the error it must produce. The text is matched as a substring, so
// the rest of the message may change freely.
struct Malformed {
  const char *text;
  const char *message;  // part of the error that names the fault
};
// GoogleTest finds this by argument-dependent lookup and prints the text in a failure, where it
// would otherwise dump the bytes of the two pointers.
void PrintTo(const Malformed &m, std::ostream *out) { *out << m.text; }

class SimConfigMalformed : public ::testing::TestWithParam<Malformed> {};

TEST_P(SimConfigMalformed, IsRejectedWithAMessageNamingTheFault) {
  const Malformed &m = GetParam();
  const ParseResult r = ParseBus(m.text);
  EXPECT_FALSE(r.ok);
  // Several rows begin with a valid item, such as "board:3;board:9;board:0x3", so devices parsed
  // before the mistake must not remain in the result.
  EXPECT_TRUE(r.bus.devices.empty()) << "a rejected value attaches nothing";
  EXPECT_THAT(r.error, HasSubstr(m.message));
}

// Many rows sit just past a limit: ID 128 after 127, a serial of 16 characters where 15 fit, a
// firmware byte of 256, a 17th board. "0x3" shows that duplicates are compared by value and not by
// spelling, and the control character in "bad\x01name" must come back escaped in the message.
INSTANTIATE_TEST_SUITE_P(
    Values, SimConfigMalformed,
    ::testing::Values(
        Malformed{"bogus", "unknown item in \"bogus\""}, Malformed{"board:", "device ID \"\" is not a number"},
        Malformed{"board:128", "device ID \"128\" is not a number from 0 to 127"},
        Malformed{"board:256", "device ID \"256\" is not a number from 0 to 127"},
        Malformed{"board:3;board:9;board:0x3", "device ID 3 is given twice"}, Malformed{"board:-1", "device ID \"-1\""},
        Malformed{"board:99999999999999999999999", "device ID"}, Malformed{"board:0x", "device ID \"0x\""},
        Malformed{"board:1,", "empty option"}, Malformed{"board:1,serial", "has no '='"},
        Malformed{"board:1,colour=red", "unknown option \"colour\""},
        Malformed{"board:1,id2=1,id2=2", "\"id2\" given twice"},
        Malformed{"board:1,serial=ABCDEFGHIJKLMNOP", "serial \"ABCDEFGHIJKLMNOP\""},
        Malformed{"board:1,serial=A B", "serial \"A B\""}, Malformed{"board:1,id2=300", "id2 \"300\""},
        Malformed{"board:1,fw=1.2.3", "fw \"1.2.3\" is not four bytes"},
        Malformed{"board:1,fw=1.2.3.256", "fw \"1.2.3.256\""},
        Malformed{"board:1,fw=0x100000000", "fw \"0x100000000\""}, Malformed{"board:1,inputs=1.2", "inputs \"1.2\""},
        Malformed{"board:1,drop=0", "drop \"0\""}, Malformed{"board:1,drop=5-3", "drop \"5-3\""},
        Malformed{"board:1,partial=x", "partial \"x\""}, Malformed{"board:1,unplug=0", "unplug \"0\""},
        Malformed{"device:", "description \"\""}, Malformed{"device:PORTBOX,drop=2", "a device takes only serial="},
        Malformed{"device:bad\x01name", "description \"bad\\x01name\""},
        Malformed{"none;board:1", "\"none\" together with devices"}, Malformed{"replay:", "no path in \"replay:\""},
        Malformed{"vcd= ", "no path"}, Malformed{"vcd=a;vcd=b", "given twice in \"vcd=b\""},
        Malformed{"replay:t;board:1", "a replay takes its devices from the trace"},
        Malformed{"replay:t;vcd=w", "a replay takes its devices from the trace"},
        Malformed{"board:0;board:1;board:2;board:3;board:4;board:5;board:6;board:7;board:8;"
                  "board:9;board:10;board:11;board:12;board:13;board:14;board:15;board:16",
                  "more than 16 devices"}));

}  // namespace
}  // namespace halvex::sim
