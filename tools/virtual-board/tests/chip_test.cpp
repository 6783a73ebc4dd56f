// The chip model alone: what a host driver reads from its descriptors and
// requests, and how its bulk IN packets fall into the host's transfers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "ft_chip.h"

namespace {

using halvex::vboard::ChipIdentity;
using halvex::vboard::ChipType;
using halvex::vboard::Clock;
using halvex::vboard::FtChip;
using halvex::vboard::InTransfer;
using halvex::vboard::SerialSide;
using halvex::vboard::Setup;
using std::chrono::milliseconds;

// Drives the chip model through its public calls, with a queue of bytes standing in for the
// firmware and a clock that moves only when a test moves it, so latency is measured without
// sleeping. The fixture's helpers wrap a control request in either direction and repeat a bulk
// read until it completes. Control tests compare replies and stored settings, while bulk tests
// queue a known byte sequence and check how it is cut into packets. Requests, reads and time build
// on each other within a test, so the order of its steps matters.
class FakeSerial : public SerialSide {
 public:
  void Receive(const uint8_t *bytes, std::size_t n) override { received.insert(received.end(), bytes, bytes + n); }
  std::size_t Pending() override { return waiting.size(); }
  std::size_t TakeReply(uint8_t *out, std::size_t max) override {
    std::size_t n = 0;
    // Oldest byte first, and no more than the caller has room for; an empty queue gives 0.
    while (n < max && !waiting.empty()) {
      out[n++] = waiting.front();
      waiting.pop_front();
    }
    return n;
  }
  uint32_t ModemStatus() override { return lines; }
  void Send(std::size_t n) {
    // The count runs on from one call to the next and wraps after 255, so a lost, repeated or
    // reordered byte shows up as a wrong value.
    for (std::size_t i = 0; i < n; ++i) waiting.push_back(static_cast<uint8_t>(next++));
  }
  std::vector<uint8_t> received;
  std::deque<uint8_t> waiting;
  // CTS alone, which the packing tests expect to see in the modem status byte as 0x11.
  uint32_t lines = 0x10;
  unsigned next = 0;
};

Setup Request(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length) {
  return Setup{type, request, value, index, length};
}

class Chip : public ::testing::Test {
 protected:
  explicit Chip(ChipType type = ChipType::Ft232r) : chip_(serial_, Identity(type)) {}
  static ChipIdentity Identity(ChipType type) {
    ChipIdentity identity;
    identity.type = type;
    identity.description = "PORTBOX";
    identity.serial = "HX0042";
    return identity;
  }
  // 0x40 is a vendor request from the host, here without a data stage. The result is empty for a
  // stall and 0 for success, so ASSERT_TRUE on it asks whether the chip accepted the request.
  std::optional<std::size_t> Out(uint8_t request, uint16_t value, uint16_t index = 0) {
    return chip_.Control(Request(0x40, request, value, index, 0), nullptr, now_);
  }
  // A stall comes back as an empty vector, just as a reply of length 0 would.
  std::vector<uint8_t> In(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length) {
    std::vector<uint8_t> data(length);
    const auto n = chip_.Control(Request(type, request, value, index, length), data.data(), now_);
    if (!n) return {};
    data.resize(*n);
    return data;
  }
  // The packets of one bulk IN transfer of `capacity` bytes, polled every
  // millisecond until it completes (or `limitMs` passes); the time it took.
  std::vector<uint8_t> Read(std::size_t capacity, unsigned &tookMs, unsigned limitMs = 1000) {
    std::vector<uint8_t> buffer(capacity);
    InTransfer transfer{buffer.data(), capacity};
    // Time and counter advance together and only after a failed attempt, so a transfer that
    // completes on the first try reports 0 ms and leaves the clock where it was. Running into the
    // limit returns an empty vector.
    for (tookMs = 0; tookMs <= limitMs; ++tookMs, now_ += milliseconds(1)) {
      if (chip_.BulkIn(0x81, transfer, now_)) {
        buffer.resize(transfer.filled);
        return buffer;
      }
    }
    return {};
  }

  // Has to stay above chip_: members are initialised in the order of their declaration, and the
  // chip's constructor is given this object.
  FakeSerial serial_;
  FtChip chip_;
  // An hour past the clock's zero, where the chip's last-packet time begins. The latency timer
  // therefore counts as run out until a request or a packet restarts it.
  Clock::time_point now_ = Clock::time_point{} + std::chrono::hours(1);
};

struct Variant {
  ChipType type;
  uint16_t product, release, maxPacket;
  unsigned interfaces;
};
// Named by its product ID, rather than printed as bytes (the padding
// included, which memcheck reports as uninitialised).
void PrintTo(const Variant &v, std::ostream *out) { *out << "product " << std::hex << v.product; }

// Does not use the Chip fixture, whose chip type is fixed at construction; each case builds its
// own chip from the parameter.
class ChipVariants : public ::testing::TestWithParam<Variant> {};

TEST_P(ChipVariants, DescriptorsNameTheChipAndItsEndpoints) {
  const Variant v = GetParam();
  FakeSerial serial;
  ChipIdentity identity;
  identity.type = v.type;
  FtChip chip(serial, identity);
  const std::vector<uint8_t> d = chip.Descriptors();
  // 18 bytes of device descriptor and the 9-byte configuration header, which the fixed indices
  // below read from.
  ASSERT_GE(d.size(), 27u);
  EXPECT_EQ(d[0], 18);
  // Descriptor words are little-endian: the bytes 0x03, 0x04 make 0x0403.
  EXPECT_EQ(d[8] | d[9] << 8, 0x0403);
  EXPECT_EQ(d[10] | d[11] << 8, v.product);
  EXPECT_EQ(d[12] | d[13] << 8, v.release);
  // With one interface this is 9 + 9 + 7 + 7 = 32, making 50 bytes in all; two interfaces give 9 +
  // 2 * 23 = 55.
  const std::size_t total = static_cast<std::size_t>(d[18 + 2] | d[18 + 3] << 8);
  EXPECT_EQ(d.size(), 18 + total) << "the configuration's total length covers what follows it";
  EXPECT_EQ(d[18 + 4], v.interfaces);
  // Every endpoint descriptor: bulk, of the chip's packet size.
  unsigned endpoints = 0;
  // Each descriptor starts with its own length, which is the step to the next one, followed by its
  // type; type 5 is an endpoint.
  for (std::size_t at = 18; at < d.size(); at += d[at]) {
    if (d[at + 1] != 5) continue;
    ++endpoints;
    EXPECT_EQ(d[at + 3], 2) << "bulk";
    EXPECT_EQ(d[at + 4] | d[at + 5] << 8, v.maxPacket);
    // Bit 0x80 of an endpoint address marks the IN direction.
    EXPECT_TRUE((d[at + 2] & 0x80) ? chip.IsBulkIn(d[at + 2]) : chip.IsBulkOut(d[at + 2]));
  }
  EXPECT_EQ(endpoints, 2 * v.interfaces);
  EXPECT_EQ(chip.MaxPacket(), v.maxPacket);
  // A real endpoint asked about in the wrong direction, then the same the other way round, then an
  // address that no variant has.
  EXPECT_FALSE(chip.IsBulkIn(0x02));
  EXPECT_FALSE(chip.IsBulkOut(0x81));
  EXPECT_FALSE(chip.IsBulkIn(0x85));
}

INSTANTIATE_TEST_SUITE_P(, ChipVariants,
                         ::testing::Values(Variant{ChipType::Ft232r, 0x6001, 0x0600, 64, 1},
                                           Variant{ChipType::Ft232h, 0x6014, 0x0900, 512, 1},
                                           Variant{ChipType::Ft2232h, 0x6010, 0x0700, 512, 2}));

TEST_F(Chip, StandardRequestsAnswerAsTheKernelEnumeratesIt) {
  // The value word holds the descriptor type in its high byte and an index in its low byte, so
  // 0x0302 further down is string 2. The length is an upper bound: asking for 255 bytes of the
  // configuration yields its 32.
  EXPECT_EQ(In(0x80, 6, 0x0100, 0, 64).size(), 18u);
  EXPECT_EQ(In(0x80, 6, 0x0100, 0, 8).size(), 8u) << "a short first read of the device descriptor";
  EXPECT_EQ(In(0x80, 6, 0x0200, 0, 9).size(), 9u);
  EXPECT_EQ(In(0x80, 6, 0x0200, 0, 255).size(), 32u);
  EXPECT_EQ(In(0x80, 6, 0x0300, 0, 255), (std::vector<uint8_t>{4, 3, 0x09, 0x04}));
  const std::vector<uint8_t> product = In(0x80, 6, 0x0302, 0x0409, 255);
  // Two header bytes, then UTF-16: the seven letters of PORTBOX take 14 bytes.
  ASSERT_EQ(product.size(), 2u + 2 * 7);
  EXPECT_EQ(product[2], 'P');
  EXPECT_EQ(In(0x80, 6, 0x0303, 0x0409, 255).size(), 2u + 2 * 6);
  EXPECT_TRUE(In(0x80, 6, 0x0304, 0x0409, 255).empty()) << "no fourth string: a stall";
  EXPECT_TRUE(In(0x80, 6, 0x0600, 0, 10).empty()) << "a full-speed device has no qualifier";
  // Success without data is 0, which differs from the empty optional of a stall. The next request
  // reads this configuration back, so the two have to stay in this order.
  EXPECT_EQ(chip_.Control(Request(0x00, 9, 1, 0, 0), nullptr, now_), 0u);
  EXPECT_EQ(In(0x80, 8, 0, 0, 1), std::vector<uint8_t>{1});
  EXPECT_EQ(In(0x80, 0, 0, 0, 2), (std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(chip_.Control(Request(0x02, 1, 0, 0x81, 0), nullptr, now_), 0u) << "clear halt";
  EXPECT_FALSE(chip_.Control(Request(0x01, 11, 1, 0, 0), nullptr, now_)) << "no alternate setting 1";
  EXPECT_FALSE(chip_.Control(Request(0x21, 0x20, 0, 0, 0), nullptr, now_)) << "no class requests";
}

TEST_F(Chip, VendorRequestsSetTheLink) {
  // In this vendor request index 1 means the first port; the two-port test reaches the second with
  // index 2.
  EXPECT_EQ(In(0xC0, 0x0A, 0, 1, 1), std::vector<uint8_t>{16}) << "the chip's own latency timer";
  ASSERT_TRUE(Out(0x09, 2, 1));
  EXPECT_EQ(In(0xC0, 0x0A, 0, 1, 1), std::vector<uint8_t>{2});
  // The low 14 bits, 0x4E, are the 78 and the top two bits select the eighth: 3,000,000 / 78.125 =
  // 38400.
  ASSERT_TRUE(Out(0x03, 0xC04E, 0));  // 38400 baud: 78 + 1/8 on the 3 MHz clock
  EXPECT_EQ(chip_.Settings().baud, 38400u);
  ASSERT_TRUE(Out(0x03, 0x001A, 0));  // 115384: 26
  // 3,000,000 / 26 is 115384.6, so this expects rounding to the nearest whole rate.
  EXPECT_EQ(chip_.Settings().baud, 115385u);
  ASSERT_TRUE(Out(0x04, 0x0008, 1));
  EXPECT_EQ(chip_.Settings().dataValue, 0x0008);
  ASSERT_TRUE(Out(0x02, 0, 0x0101));
  EXPECT_EQ(chip_.Settings().flowIndex, 0x0101);
  // The high byte says which lines to change and the low byte their new state. 0x0101 raises DTR
  // and leaves RTS alone; 0x0202 below does the same for RTS.
  ASSERT_TRUE(Out(0x01, 0x0101, 1));
  EXPECT_TRUE(chip_.Settings().dtr);
  EXPECT_FALSE(chip_.Settings().rts);
  ASSERT_TRUE(Out(0x01, 0x0202, 1));
  EXPECT_TRUE(chip_.Settings().rts);
  EXPECT_FALSE(Out(0x42, 0)) << "an unknown request stalls";

  // DSR joins CTS, and the first byte of the reply follows: 0x30 becomes 0x31.
  serial_.lines = 0x30;
  EXPECT_EQ(In(0xC0, 0x05, 0, 1, 2), (std::vector<uint8_t>{0x31, 0x60}));

  serial_.Send(5);
  ASSERT_TRUE(Out(0x00, 0, 1));
  EXPECT_EQ(serial_.Pending(), 0u) << "a reset drops what waits for the host";
  EXPECT_EQ(chip_.Settings().resets, 1u);
}

TEST_F(Chip, EepromHoldsTheIdentityWithAValidChecksum) {
  std::vector<uint8_t> image;
  // 128 words of two bytes cover the 256 bytes the model holds; the index selects the word.
  for (uint16_t word = 0; word < 128; ++word) {
    const std::vector<uint8_t> two = In(0xC0, 0x90, 0, word, 2);
    ASSERT_EQ(two.size(), 2u);
    image.insert(image.end(), two.begin(), two.end());
  }
  EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.begin() + 128),
            std::vector<uint8_t>(image.begin() + 128, image.end()))
      << "the FT232R's 128 bytes repeat beyond their end";
  EXPECT_EQ(image[2] | image[3] << 8, 0x0403);
  EXPECT_EQ(image[4] | image[5] << 8, 0x6001);
  uint16_t checksum = 0xAAAA;
  // Each of the first 63 words is XORed in and the sum rotated left by one bit; the last word
  // stores the result. A zero word would turn the starting 0xAAAA into 0x5555.
  for (std::size_t i = 0; i < 126; i += 2) {
    checksum = static_cast<uint16_t>(checksum ^ (image[i] | image[i + 1] << 8));
    checksum = static_cast<uint16_t>(checksum << 1 | checksum >> 15);
  }
  EXPECT_EQ(checksum, image[126] | image[127] << 8);
  // The product string where its offset byte says, as a string descriptor.
  const std::size_t at = image[0x10] & 0x7F;
  ASSERT_EQ(image[0x11], 2 + 2 * 7);
  EXPECT_EQ(image[at + 1], 3);
  EXPECT_EQ(image[at + 2], 'P');
}

// Bulk IN: how the waiting bytes become packets and transfers.
struct Packing {
  const char *name;
  std::size_t waiting;               // bytes the serial side has before the transfer starts
  std::size_t capacity;              // of the host's transfer
  std::vector<std::size_t> packets;  // the transfer's packets, by size
  bool waitsForLatency;              // it completes only when the latency timer runs out
};
void PrintTo(const Packing &p, std::ostream *out) { *out << p.name; }

class ChipPacking : public Chip, public ::testing::WithParamInterface<Packing> {};

TEST_P(ChipPacking, PacketsEachLedByTheStatusBytes) {
  const Packing p = GetParam();
  // Without this restart the timer would already have run out, and the cases that expect 16 ms
  // would finish at 0.
  ASSERT_TRUE(Out(0x09, 16, 1));  // the latency timer starts over
  serial_.Send(p.waiting);
  unsigned took = 0;
  const std::vector<uint8_t> got = Read(p.capacity, took);
  std::size_t expected = 0;
  for (std::size_t size : p.packets) expected += size;
  ASSERT_EQ(got.size(), expected);
  if (p.waitsForLatency) {
    EXPECT_EQ(took, 16u);
  } else {
    EXPECT_EQ(took, 0u);
  }
  // Walk the packets: two status bytes, then the data in order.
  std::size_t at = 0;
  // Counts data bytes across packets, so the sequence has to go on unbroken past each pair of
  // status bytes. It is also what left the queue: 8 packets of 62 take 496 of 600 bytes, and 104
  // stay behind.
  unsigned data = 0;
  for (std::size_t size : p.packets) {
    EXPECT_EQ(got[at], 0x11) << "modem status, packet at " << at;
    EXPECT_EQ(got[at + 1], 0x60) << "line status, packet at " << at;
    for (std::size_t i = 2; i < size; ++i) EXPECT_EQ(got[at + i], static_cast<uint8_t>(data++));
    at += size;
  }
  EXPECT_EQ(serial_.Pending(), p.waiting - data);
}

// The sizes include the status bytes: 150 waiting bytes split into 62, 62 and 26, hence 64, 64 and
// 28. With 62 the full packet leaves nothing over, yet the transfer ends only with a packet of
// status bytes when the timer runs out. A 40-byte buffer takes 2 + 38 and is complete at once.
INSTANTIATE_TEST_SUITE_P(
    , ChipPacking,
    ::testing::Values(Packing{"nothing_status_only", 0, 512, {2}, true},
                      Packing{"short_reply_waits_for_the_timer", 10, 512, {12}, true},
                      Packing{"exactly_one_packet_then_status_only", 62, 512, {64, 2}, true},
                      Packing{"reply_across_three_packets", 150, 512, {64, 64, 28}, true},
                      Packing{"transfer_full_before_the_reply_ends", 600, 512, {64, 64, 64, 64, 64, 64, 64, 64}, false},
                      Packing{"small_host_buffer", 100, 40, {40}, false}),
    [](const auto &param) { return std::string(param.param.name); });

TEST_F(Chip, DataArrivingWhileATransferWaitsJoinsIt) {
  ASSERT_TRUE(Out(0x09, 16, 1));
  std::vector<uint8_t> buffer(512);
  // Kept across the three calls below, as the chip goes on filling where it stopped.
  InTransfer transfer{buffer.data(), buffer.size()};
  serial_.Send(62);
  EXPECT_FALSE(chip_.BulkIn(0x81, transfer, now_)) << "a full packet does not end the transfer";
  now_ += milliseconds(5);
  serial_.Send(3);
  EXPECT_FALSE(chip_.BulkIn(0x81, transfer, now_)) << "three bytes wait for the latency timer";
  // 5 + 11 ms make the 16 ms since the full packet went out; the three bytes that arrived in
  // between did not restart the timer.
  now_ += milliseconds(11);
  EXPECT_TRUE(chip_.BulkIn(0x81, transfer, now_));
  // The second packet is two status bytes and the three late data bytes.
  EXPECT_EQ(transfer.filled, 64u + 5u);
  EXPECT_EQ(transfer.packets, 2u);
  EXPECT_EQ(chip_.Counts().multiPacketTransfers, 1u);
}

class HighSpeedChip : public Chip {
 protected:
  HighSpeedChip() : Chip(ChipType::Ft232h) {}
};

TEST_F(HighSpeedChip, PacketsOf512Bytes) {
  serial_.Send(600);
  unsigned took = 0;
  const std::vector<uint8_t> first = Read(512, took);
  ASSERT_EQ(first.size(), 512u) << "one full packet fills the transfer";
  // Two status bytes come first, so position 511 holds data byte 509. The second read goes on with
  // byte 510 and carries the remaining 600 - 510 = 90.
  EXPECT_EQ(first[511], static_cast<uint8_t>(509));
  const std::vector<uint8_t> second = Read(1024, took);
  ASSERT_EQ(second.size(), 2u + 90u);
  EXPECT_EQ(second[2], static_cast<uint8_t>(510));
  EXPECT_EQ(In(0x80, 6, 0x0600, 0, 10).size(), 10u) << "a high-speed device describes its other speed";
}

TEST(TwoPortChip, PortBHasItsOwnSettingsAndNothingBehindIt) {
  FakeSerial a;
  ChipIdentity identity;
  identity.type = ChipType::Ft2232h;
  // No third argument, so the second port has no serial side.
  FtChip chip(a, identity);
  const Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
  // Index 2 addresses port B. Port A's setting staying unset shows that the ports do not share
  // their state.
  ASSERT_TRUE(chip.Control(Request(0x40, 0x09, 5, 2, 0), nullptr, now));
  EXPECT_EQ(chip.Settings(1).latencyMs, 5u);
  EXPECT_FALSE(chip.Settings(0).latencyMs.has_value());
  EXPECT_FALSE(chip.Control(Request(0x40, 0x09, 5, 3, 0), nullptr, now)) << "no port C";
  const uint8_t byte = '@';
  // The byte is accepted and goes nowhere. Sending the same byte to 0x02 afterwards shows that
  // port A does receive, so the empty queue before it means something.
  chip.BulkOut(0x04, &byte, 1);
  EXPECT_TRUE(a.received.empty());
  chip.BulkOut(0x02, &byte, 1);
  EXPECT_EQ(a.received.size(), 1u);
}

}  // namespace
