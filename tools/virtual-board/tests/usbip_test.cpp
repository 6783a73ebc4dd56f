// The USB/IP session over the server's own boards: the operations and URBs
// a client sends, the replies it gets, and every hostile message ending the
// connection without taking the server down. Also the board description.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "board.h"
#include "usbip.h"

namespace {

using halvex::vboard::BoardTable;
using halvex::vboard::Clock;
using halvex::vboard::ParseDescription;
using namespace halvex::vboard::usbip;
using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

// This is the layout of DeviceInfo::DevId(): bus number in the high half, device number in the low
// half, so 1 and 2 give 0x10002. The session compares it with every URB header it reads.
constexpr uint32_t kDevId = 1u << 16 | 2;  // bus 1, device 2: the first board

// The header is 8 bytes, and only an import appends the bus ID, padded with zeros: "1-1" gives 3
// bytes and 29 zeros, 40 in all. busId must not be longer than field, because the subtraction is
// unsigned. An ID that fills the field exactly leaves no NUL, which one hostile case relies on.
Bytes Op(uint16_t code, const std::string &busId = "", std::size_t field = kBusIdBytes) {
  Bytes b;
  Put16(b, kVersion);
  Put16(b, code);
  Put32(b, 0);
  if (code == kOpReqImport) {
    b.insert(b.end(), busId.begin(), busId.end());
    b.insert(b.end(), field - busId.size(), 0);
  }
  return b;
}

// The defaults make a valid 512-byte IN transfer on endpoint 1, so a test changes only the field
// it is about. Encode() does not reconcile length with data, which lets a message claim more bytes
// than it carries.
struct Submit {
  uint32_t seqnum = 1;
  uint32_t devid = kDevId;
  uint32_t direction = 1;
  uint32_t ep = 1;
  uint32_t length = 512;
  uint32_t packets = 0;
  Bytes setup = Bytes(8, 0);
  Bytes data;
  Bytes Encode() const {
    Bytes b;
    // Ten words make 40 bytes and the setup packet fills the last 8 of the 48-byte header. The
    // order matters: the session reads length at offset 24 and packets at offset 32.
    for (uint32_t v : {kCmdSubmit, seqnum, devid, direction, ep, 0u, length, 0u, packets, 0u}) Put32(b, v);
    b.insert(b.end(), setup.begin(), setup.end());
    b.insert(b.end(), data.begin(), data.end());
    return b;
  }
};

Bytes Unlink(uint32_t seqnum, uint32_t target, uint32_t devid = kDevId) {
  Bytes b;
  // Six words put the target at offset 20, where the session looks for it. The 24 zeros that
  // follow bring the message to the same 48 bytes as a submit header.
  for (uint32_t v : {kCmdUnlink, seqnum, devid, 0u, 0u, target}) Put32(b, v);
  b.insert(b.end(), 24, 0);
  return b;
}

// The direction comes from the top bit of the first setup byte. For an OUT request, length must
// equal the length inside the setup packet (its last two bytes, low byte first), or the session
// ends the connection.
Bytes Control(uint32_t seqnum, Bytes setup, uint32_t length, uint32_t devid = kDevId) {
  Submit s;
  s.seqnum = seqnum;
  s.devid = devid;
  s.ep = 0;
  // Read before setup is moved from below; afterwards setup[0] could no longer be relied on.
  s.direction = (setup[0] & 0x80) ? 1 : 0;
  s.length = length;
  s.setup = std::move(setup);
  if (s.direction == 0) s.data.assign(length, 0);
  return s.Encode();
}

Bytes BulkOut(uint32_t seqnum, Bytes data, uint32_t devid = kDevId) {
  Submit s;
  s.seqnum = seqnum;
  s.devid = devid;
  s.direction = 0;
  s.ep = 2;
  // The size has to be taken before data is moved into the message.
  s.length = static_cast<uint32_t>(data.size());
  s.data = std::move(data);
  return s.Encode();
}

// Endpoint, direction and device stay at the defaults of Submit, so this always addresses the
// first board.
Bytes BulkIn(uint32_t seqnum, uint32_t length = 512) {
  Submit s;
  s.seqnum = seqnum;
  s.length = length;
  return s.Encode();
}

// One RET_SUBMIT or RET_UNLINK taken from the front of the output.
struct Ret {
  // The initial values are overwritten by Next() from offsets 0, 4 and 20 of the reply header.
  uint32_t command = 0, seqnum = 0;
  int32_t status = 0;
  Bytes data;
};

// Three boards with bus IDs 1-1 to 1-3 and device numbers 2 to 4. table_ is declared before
// session_ so that it is built first and destroyed last: the session keeps a pointer to it and
// releases its board through it on destruction.
class Usbip : public ::testing::Test {
 protected:
  Usbip() : table_(ParseDescription(kBoards).boards), session_(table_) {}
  static constexpr const char *kBoards = "board:0;board:1,unplug=3;board:2,partial=2";

  // Time is now_, which moves only when Next() is given a wait, so no test sleeps.
  bool Send(const Bytes &b) { return session_.Receive(b.data(), b.size(), now_); }
  // The session imports the board with this bus ID.
  void Import(const std::string &busId = "1-1") {
    // A failed ASSERT here returns from this helper only; the calling test goes on.
    ASSERT_TRUE(Send(Op(kOpReqImport, busId)));
    Bytes &out = session_.Output();
    // A granted import answers with 8 + 312 = 320 bytes. They are cleared afterwards because
    // Next() expects a URB reply at the front of the output.
    ASSERT_EQ(out.size(), kOpHeaderBytes + kDeviceBytes);
    ASSERT_EQ(Get32(out.data() + 4), kStatusOk);
    out.clear();
  }
  // Lets time pass and takes the next reply; data follows only the reply
  // to an IN transfer.
  std::optional<Ret> Next(milliseconds wait = milliseconds(0), bool in = true) {
    now_ += wait;
    // Bulk IN transfers complete only in Poll. Replies to control and accepted OUT transfers are
    // in the output already.
    session_.Poll(now_);
    Bytes &out = session_.Output();
    if (out.size() < kUrbHeaderBytes) return std::nullopt;
    Ret r;
    r.command = Get32(out.data());
    r.seqnum = Get32(out.data() + 4);
    r.status = static_cast<int32_t>(Get32(out.data() + 20));
    std::size_t n = 0;
    // A RET_UNLINK has no length field at this place, so its data count stays 0.
    if (r.command == kRetSubmit) n = Get32(out.data() + 24);
    // A reply to an OUT transfer reports a count but carries no bytes. The count is kept as the
    // size of r.data, and n is zeroed so that the bytes of a following reply are not taken for
    // data.
    if (!in) {
      r.data.resize(n);  // the count alone
      n = 0;
    }
    if (out.size() < kUrbHeaderBytes + n) return std::nullopt;
    if (in)
      r.data.assign(out.begin() + kUrbHeaderBytes, out.begin() + static_cast<std::ptrdiff_t>(kUrbHeaderBytes + n));
    // Only this reply is removed, so the next call finds the following one at the front.
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(kUrbHeaderBytes + n));
    return r;
  }

  BoardTable table_;
  Session session_;
  Clock::time_point now_ = Clock::now();
};

TEST_F(Usbip, DeviceListDescribesEveryBoard) {
  ASSERT_TRUE(Send(Op(kOpReqDevlist)));
  const Bytes &out = session_.Output();
  // The list starts with the 8-byte header and a 4-byte count. Each board then takes 312 bytes
  // plus 4 for its one interface: 12 + 3 * 316 = 960.
  ASSERT_EQ(out.size(), 12 + 3 * (kDeviceBytes + 4));
  EXPECT_EQ(Get16(out.data()), kVersion);
  EXPECT_EQ(Get16(out.data() + 2), kOpRepDevlist);
  EXPECT_EQ(Get32(out.data() + 8), 3u);
  const uint8_t *second = out.data() + 12 + kDeviceBytes + 4;
  EXPECT_STREQ(reinterpret_cast<const char *>(second + kPathBytes), "1-2");
  // After the path (256) and the bus ID (32) come the bus and device numbers at 288 and 292, which
  // puts speed at 296, vendor at 300 and product at 302.
  EXPECT_EQ(Get32(second + 296), 2u) << "full speed";
  EXPECT_EQ(Get16(second + 300), 0x0403);
  EXPECT_EQ(Get16(second + 302), 0x6001);
  EXPECT_EQ(second[kDeviceBytes - 1], 1) << "one interface";
  EXPECT_EQ(second[kDeviceBytes], 0xFF) << "of the vendor's class";
  EXPECT_TRUE(session_.Done()) << "the list ends the connection";
}

TEST_F(Usbip, ImportGivesTheDeviceToOneClientAtATime) {
  // The fixture's session holds 1-1 until the test ends, and the three sessions below depend on
  // that.
  Import("1-1");
  Session other(table_);
  // The temporary message lives until the end of the full expression, so the pointer is valid
  // throughout Receive. A refusal is an ordinary reply, hence true here, with the status at offset
  // 4.
  ASSERT_TRUE(other.Receive(Op(kOpReqImport, "1-1").data(), kOpHeaderBytes + kBusIdBytes, now_));
  EXPECT_EQ(Get32(other.Output().data() + 4), kStatusBusy);
  EXPECT_TRUE(other.Done());

  Session unknown(table_);
  ASSERT_TRUE(unknown.Receive(Op(kOpReqImport, "9-9").data(), kOpHeaderBytes + kBusIdBytes, now_));
  EXPECT_EQ(Get32(unknown.Output().data() + 4), kStatusNoDevice);

  {
    Session list(table_);
    ASSERT_TRUE(list.Receive(Op(kOpReqDevlist).data(), kOpHeaderBytes, now_));
    EXPECT_EQ(Get32(list.Output().data() + 8), 2u) << "an imported board is not offered again";
  }
}

TEST_F(Usbip, ReleasedWhenTheSessionEnds) {
  {
    // The inner scope destroys this session, and its destructor gives the board back. Were it
    // still held, the import below would be answered with the busy status.
    Session first(table_);
    ASSERT_TRUE(first.Receive(Op(kOpReqImport, "1-2").data(), kOpHeaderBytes + kBusIdBytes, now_));
    ASSERT_EQ(Get32(first.Output().data() + 4), kStatusOk);
  }
  Import("1-2");
}

TEST_F(Usbip, EnumerationAndAnExchangeWithTheBoard) {
  Import();
  // A request for the device descriptor: 64 bytes are asked for, but the descriptor has 18, and
  // the reply carries just those. Its second byte is the descriptor type, 1.
  ASSERT_TRUE(Send(Control(1, {0x80, 6, 0, 1, 0, 0, 64, 0}, 64)));
  std::optional<Ret> r = Next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->command, kRetSubmit);
  EXPECT_EQ(r->seqnum, 1u);
  EXPECT_EQ(r->status, 0);
  ASSERT_EQ(r->data.size(), 18u);
  EXPECT_EQ(r->data[1], 1);

  // A request the chip refuses is answered with a stall, and the session stays usable for the
  // transfers that follow.
  ASSERT_TRUE(Send(Control(2, {0xC0, 0x42, 0, 0, 0, 0, 1, 0}, 1)));
  r = Next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, kUrbStall);

  ASSERT_TRUE(Send(Control(3, {0x40, 0x09, 2, 0, 1, 0, 0, 0}, 0)));  // latency 2 ms
  // The default for IN replies works here although this was an OUT request, because its length is
  // 0.
  ASSERT_TRUE(Next());
  ASSERT_TRUE(Send(BulkOut(4, {'@'})));  // the identity request
  r = Next(milliseconds(0), false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->seqnum, 4u);
  EXPECT_EQ(r->data.size(), 1u) << "the byte was taken";
  ASSERT_TRUE(Send(BulkIn(5)));
  // Three milliseconds go past the latency of 2 ms set above, so the short reply is due.
  r = Next(milliseconds(3));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->seqnum, 5u);
  // Two status bytes lead the packet, so the board's own answer starts at index 2.
  ASSERT_GE(r->data.size(), 3u);
  EXPECT_EQ(r->data[0] & 0x01, 0x01) << "led by the modem-status byte";
  EXPECT_EQ(r->data[2], 0x00) << "board 0 names itself";
}

TEST_F(Usbip, AnyMessageSplitAnyWayReadsTheSame) {
  Import();
  Bytes stream = Control(1, {0x80, 6, 0, 1, 0, 0, 18, 0}, 18);
  const Bytes out = BulkOut(2, {'@'});
  stream.insert(stream.end(), out.begin(), out.end());
  // The 97 bytes (48, then 48 + 1) arrive one at a time. Each call must return true and consume
  // nothing until a message is complete. Both replies then wait in the output, in order.
  for (const uint8_t byte : stream) ASSERT_TRUE(session_.Receive(&byte, 1, now_));
  std::optional<Ret> r = Next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->data.size(), 18u);
  r = Next(milliseconds(0), false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->seqnum, 2u);
}

TEST_F(Usbip, UnlinkCancelsOrFindsItAlreadyDone) {
  Import();
  // No Next() comes between submit and unlink, so Poll has had no chance to complete the transfer.
  // The single reply is for the unlink; request 7 gets none of its own.
  ASSERT_TRUE(Send(BulkIn(7)));
  ASSERT_TRUE(Send(Unlink(8, 7)));
  std::optional<Ret> r = Next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->command, kRetUnlink);
  EXPECT_EQ(r->seqnum, 8u) << "the unlink's own number";
  EXPECT_EQ(r->status, kUrbUnlinked);

  // Completed before the unlink arrived: the kernel's own race.
  ASSERT_TRUE(Send(BulkIn(9)));
  r = Next(milliseconds(20));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->seqnum, 9u);
  // Request 9 has left the in-flight list but is among the remembered ones, so the unlink is
  // answered with 0 instead of ending the connection.
  ASSERT_TRUE(Send(Unlink(10, 9)));
  r = Next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 0);
}

TEST_F(Usbip, FaultsAsTheSimulatorCountsThem) {
  // Board 1-3 (device 4): write 2 after a reset is taken in part; the rest
  // waits until the host gives up on the transfer.
  constexpr uint32_t kDev3 = 1u << 16 | 4;
  Import("1-3");
  ASSERT_TRUE(Send(Control(1, {0x40, 0x00, 0, 0, 1, 0, 0, 0}, 0, kDev3)));  // reset, as an open does
  ASSERT_TRUE(Next());
  ASSERT_TRUE(Send(BulkOut(2, {'@'}, kDev3)));
  ASSERT_TRUE(Next(milliseconds(0), false)) << "write 1 goes through";
  // Two bytes are needed for a partial take: fewer accepted than sent marks the transfer as stuck,
  // and it gets no reply.
  ASSERT_TRUE(Send(BulkOut(3, {'@', '@'}, kDev3)));
  EXPECT_FALSE(Next(milliseconds(100))) << "write 2 does not complete";
  Bytes unlink = Unlink(4, 3, kDev3);
  ASSERT_TRUE(Send(unlink));
  std::optional<Ret> r = Next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->command, kRetUnlink);
  EXPECT_EQ(r->status, kUrbUnlinked);
}

TEST(UsbipUnplug, TheBoardLeavesBeforeRequestK) {
  // The table must outlive the session, so it is declared first, as in the fixture.
  BoardTable table(ParseDescription("board:0,unplug=2").boards);
  Session session(table);
  const Clock::time_point now = Clock::now();
  const Bytes import = Op(kOpReqImport, "1-1");
  ASSERT_TRUE(session.Receive(import.data(), import.size(), now));
  const Bytes first = BulkOut(1, {'@'});
  ASSERT_TRUE(session.Receive(first.data(), first.size(), now));
  const Bytes second = BulkOut(2, {'@'});
  // The second bulk OUT makes the device report itself unplugged, which fails the session. The
  // import reply and the first transfer's reply stay unread in the output, since only the return
  // value and the reason matter.
  EXPECT_FALSE(session.Receive(second.data(), second.size(), now));
  EXPECT_NE(session.Failed().find("unplugged"), std::string::npos) << session.Failed();
}

// Hostile or broken messages: each ends the connection with one line that
// says what was wrong, and asks for nothing it would have to allocate.
struct Hostile {
  // Also used as the test's name suffix, so it may hold only letters, digits and underscores, and
  // must be unique.
  const char *name;
  bool imported;  // sent after a successful import
  // A function, so the message is built inside the running test and not when the tests are
  // registered.
  std::function<Bytes()> message;
  const char *says;  // in the reason given
};
// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const Hostile &h, std::ostream *out) { *out << h.name; }

class UsbipHostile : public Usbip, public ::testing::WithParamInterface<Hostile> {};

TEST_P(UsbipHostile, EndsTheConnectionWithAReason) {
  const Hostile &h = GetParam();
  // A URB sent without an import is read as an operation. Its first two bytes are 0x0000, the high
  // half of the command, so it fails on the version.
  if (h.imported) Import();
  const Bytes message = h.message();
  EXPECT_FALSE(Send(message));
  EXPECT_TRUE(session_.Done());
  EXPECT_NE(session_.Failed().find(h.says), std::string::npos) << session_.Failed();
  EXPECT_EQ(session_.Failed().find('\n'), std::string::npos) << "one line";
  // Once a reason is set, Receive returns false before it stores anything, even for a valid
  // message.
  EXPECT_FALSE(Send(BulkIn(99))) << "nothing more is read";
}

Bytes WithVersion(uint16_t version) {
  Bytes b = Op(kOpReqDevlist);
  // Only the two version bytes change, high byte first, so nothing else in the header can be the
  // cause of the refusal.
  b[0] = static_cast<uint8_t>(version >> 8);
  b[1] = static_cast<uint8_t>(version & 0xFF);
  return b;
}

// Numbers run from 1 to n without repeats, so the check for a number already in flight stays
// quiet. With n = 257, the first 256 transfers are queued and the last one exceeds the limit.
Bytes Repeated(unsigned n, const std::function<Bytes(uint32_t)> &one) {
  Bytes b;
  for (uint32_t i = 1; i <= n; ++i) {
    const Bytes m = one(i);
    b.insert(b.end(), m.begin(), m.end());
  }
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    , UsbipHostile,
    ::testing::Values(
        Hostile{"wrong_version", false, [] { return WithVersion(0x0106); }, "version"},
        Hostile{"unknown_operation", false, [] { return Op(0x8042); }, "unknown operation"},
        Hostile{"bus_id_without_nul", false, [] { return Op(kOpReqImport, std::string(32, 'x')); }, "no NUL"},
        Hostile{"transfer_of_4_gb", true,
                [] {
                  // The refusal has to come from the header. If the session waited for the data
                  // first, Receive would return true here.
                  Submit s;
                  s.direction = 0;
                  s.ep = 2;
                  s.length = 0xFFFFFFFFu;
                  return s.Encode();  // the header alone: its data never comes
                },
                "over the limit"},
        Hostile{"in_transfer_of_4_gb", true, [] { return BulkIn(1, 0xFFFFFFFFu); }, "over the limit"},
        Hostile{"unknown_endpoint", true,
                [] {
                  Submit s;
                  s.ep = 3;
                  return s.Encode();
                },
                "does not have"},
        Hostile{"out_to_the_in_endpoint", true,
                [] {
                  // Endpoint 1 exists only as IN (0x81); with direction 0 the address is 0x01,
                  // which the chip does not list.
                  Submit s;
                  s.ep = 1;
                  s.direction = 0;
                  s.length = 0;
                  return s.Encode();
                },
                "does not have"},
        Hostile{"endpoint_beyond_15", true,
                [] {
                  // Cut to 8 bits, 0x100 with the IN bit would become 0x80, so the range is
                  // checked before the cast.
                  Submit s;
                  s.ep = 0x100;
                  return s.Encode();
                },
                "endpoint"},
        Hostile{"direction_2", true,
                [] {
                  Submit s;
                  s.direction = 2;
                  return s.Encode();
                },
                "direction"},
        Hostile{"another_device", true,
                [] {
                  Submit s;
                  s.devid = 0xDEAD;
                  return s.Encode();
                },
                "not this one"},
        Hostile{"isochronous_packets", true,
                [] {
                  // The session accepts 0 and 0xFFFFFFFF as "no packets"; 8 is neither.
                  Submit s;
                  s.packets = 8;
                  return s.Encode();
                },
                "isochronous"},
        Hostile{"unlink_of_an_unknown_request", true, [] { return Unlink(2, 12345); }, "never submitted"},
        Hostile{"unknown_command", true,
                [] {
                  Bytes b = Unlink(1, 1);
                  // The low byte of the big-endian command, turning 2 into 7.
                  b[3] = 7;
                  return b;
                },
                "unknown command"},
        Hostile{"same_number_twice_in_flight", true,
                [] {
                  // Both copies arrive in one Receive, with no Poll between them, so the first is
                  // still queued when the second is read.
                  Bytes b = BulkIn(5);
                  const Bytes again = BulkIn(5);
                  b.insert(b.end(), again.begin(), again.end());
                  return b;
                },
                "in flight"},
        Hostile{"too_many_in_flight", true,
                [] { return Repeated(kMaxInFlight + 1, [](uint32_t i) { return BulkIn(i); }); }, "in flight"},
        Hostile{"control_data_longer_than_its_setup_says", true,
                [] {
                  Submit s;
                  s.ep = 0;
                  s.direction = 0;
                  s.length = 4;
                  // The last two bytes announce no data, while the URB header says 4 bytes.
                  s.setup = {0x40, 0x09, 2, 0, 0, 0, 0, 0};
                  s.data.assign(4, 0);
                  return s.Encode();
                },
                "setup packet"},
        Hostile{"urb_before_import", false, [] { return BulkIn(1); }, "version"}),
    [](const auto &param) { return std::string(param.param.name); });

TEST_F(Usbip, ATruncatedMessageWaitsAndAsksNothing) {
  Import();
  Bytes b = BulkOut(1, Bytes(1000, '?'));
  // The message has 1048 bytes and is cut to 58. Its header passes every check, so the session
  // keeps what it has and waits for the other 990.
  b.resize(kUrbHeaderBytes + 10);
  EXPECT_TRUE(Send(b));
  EXPECT_TRUE(session_.Output().empty());
  EXPECT_TRUE(session_.Failed().empty());
}

// The description: HALVEX_SIM's text, plus unplug-after=SECONDS.
TEST(BoardDescription, UnplugAfterBesideTheSimulatorsOptions) {
  // Covers a fraction of a second, spaces around the '=', and an entry that is not a board
  // standing between two that are.
  const auto d = ParseDescription("board:3,serial=LAB3,unplug-after=2.5;device:Other cable;board:4,unplug-after = 1");
  ASSERT_TRUE(d.ok) << d.error;
  ASSERT_EQ(d.boards.size(), 3u);
  EXPECT_EQ(d.boards[0].entry.config.serial, "LAB3");
  EXPECT_EQ(d.boards[0].unplugAfter, milliseconds(2500));
  EXPECT_FALSE(d.boards[1].unplugAfter.has_value());
  EXPECT_FALSE(d.boards[1].entry.board);
  EXPECT_EQ(d.boards[2].unplugAfter, milliseconds(1000));
  EXPECT_EQ(ParseDescription("").boards.size(), 3u) << "the simulator's default bus";
  EXPECT_TRUE(ParseDescription("timing;board:0").ok);
}

TEST(BoardDescription, RefusedWithTheReason) {
  struct Case {
    const char *text, *says;
  };
  // The cases share one loop, so each expectation prints its text to show which one failed.
  for (const Case &c :
       {Case{"board:0,unplug-after=0", "not a number of seconds"},
        Case{"board:0,unplug-after=-1", "not a number of seconds"},
        Case{"board:0,unplug-after=1.0001", "not a number of seconds"},
        Case{"board:0,unplug-after=99999999", "not a number of seconds"}, Case{"board:0,unplug-after", "no '='"},
        Case{"board:0,unplug-after=1,unplug-after=2", "twice"}, Case{"timing,unplug-after=1", "belongs to a board"},
        Case{"board:300", "device ID"}, Case{"none", "no board"}}) {
    const auto d = ParseDescription(c.text);
    EXPECT_FALSE(d.ok) << c.text;
    EXPECT_NE(d.error.find(c.says), std::string::npos) << c.text << ": " << d.error;
  }
}

}  // namespace
