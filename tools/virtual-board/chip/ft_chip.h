// An FTDI USB-serial bridge as the host sees it over USB: its descriptors,
// its standard and vendor control requests, bulk OUT into the firmware behind
// its serial side and bulk IN packets that begin with the two status bytes.
// It knows no transport: the virtual board serves it over USB/IP, the
// umockdev testbed of tests/ftdi over usbfs ioctls. Not thread-safe; whoever
// serves it holds it under one lock.
//
// Bulk IN as the chip does it: a packet is maxPacket bytes at most, the two
// status bytes (modem status, line status) and up to maxPacket - 2 data
// bytes. A full packet goes out as soon as that much data is waiting and
// does not end the host's transfer; otherwise the latency timer decides: once
// it has run out since the last packet, the chip sends what is waiting, or
// the status bytes alone, in a short packet that ends the transfer.
#ifndef HALVEX_VIRTUAL_BOARD_FT_CHIP_H
#define HALVEX_VIRTUAL_BOARD_FT_CHIP_H

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvex::vboard {

using Clock = std::chrono::steady_clock;

// The firmware behind one serial port of the chip.
class SerialSide {
 public:
  virtual ~SerialSide() = default;
  virtual void Receive(const uint8_t *bytes, std::size_t n) = 0;
  virtual std::size_t Pending() = 0;
  virtual std::size_t TakeReply(uint8_t *out, std::size_t max) = 0;
  virtual uint32_t ModemStatus() = 0;  // CTS 0x10, DSR 0x20, RI 0x40, DCD 0x80
};

// The chips this model can be: the full-speed FT232R (64-byte packets) and
// the high-speed FT232H and FT2232H (512-byte packets; the FT2232H has a
// second port, B, with nothing behind it).
enum class ChipType : uint8_t { Ft232r, Ft232h, Ft2232h };

struct ChipIdentity {
  ChipType type = ChipType::Ft232r;
  std::string manufacturer = "FTDI";
  std::string description = "PORTBOX";
  std::string serial = "HXSIM000";
};

// What the chip was last told by the host, per port.
struct LinkSettings {
  std::optional<unsigned> latencyMs;  // as set; the chip's own is 16
  std::optional<uint16_t> flowIndex;  // the flow-control request's index word
  std::optional<unsigned> baud;       // decoded from the divisor
  std::optional<uint16_t> dataValue;  // bits, parity << 8, stop bits << 11, break << 14
  bool dtr = false;
  bool rts = false;
  unsigned resets = 0;  // resets of the serial side (the request with value 0)
};

struct Setup {
  uint8_t requestType = 0;
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  uint16_t length = 0;
  static Setup FromBytes(const uint8_t bytes[8]);
};

// The host's bulk IN transfer while the chip fills it.
struct InTransfer {
  uint8_t *buffer = nullptr;
  std::size_t capacity = 0;
  std::size_t filled = 0;
  unsigned packets = 0;
};

// Counts for tests: how the chip's packets fell into transfers.
struct PacketCounts {
  uint64_t packets = 0;
  uint64_t statusOnly = 0;            // packets without data
  uint64_t multiPacketTransfers = 0;  // transfers that carried more than one packet
};

inline constexpr uint16_t kFtdiVendor = 0x0403;
inline constexpr uint8_t kDefaultLatencyMs = 16;
inline constexpr std::size_t kEepromBytes = 256;

class FtChip {
 public:
  // `portB` serves the FT2232H's second port; null: a port with nothing behind.
  FtChip(SerialSide &portA, ChipIdentity identity, SerialSide *portB = nullptr);

  const ChipIdentity &identity() const { return identity_; }
  uint16_t ProductId() const;
  uint16_t ReleaseNumber() const;  // bcdDevice: the chip's type
  uint16_t MaxPacket() const;      // of the bulk endpoints
  bool HighSpeed() const;
  unsigned Interfaces() const;
  // The device descriptor, then the configuration with its interfaces and
  // endpoints, as sysfs holds them.
  std::vector<uint8_t> Descriptors() const;

  // A control transfer: the reply (for a request to the host) goes to `data`,
  // at most setup.length bytes; returns its length, or nullopt for a stall.
  // For a request from the host, `data` holds its setup.length bytes.
  std::optional<std::size_t> Control(const Setup &setup, uint8_t *data, Clock::time_point now);

  // Is this one of the chip's bulk endpoints (0x81 and 0x02, and 0x83 and
  // 0x04 on a two-port chip)?
  bool IsBulkIn(uint8_t endpoint) const;
  bool IsBulkOut(uint8_t endpoint) const;
  // Bytes of a bulk OUT transfer to the serial side of the endpoint's port.
  void BulkOut(uint8_t endpoint, const uint8_t *bytes, std::size_t n);
  // Adds the packets the chip sends by `now` to a bulk IN transfer; true
  // when the transfer is complete.
  bool BulkIn(uint8_t endpoint, InTransfer &transfer, Clock::time_point now);
  // When an incomplete bulk IN transfer is next worth looking at, if nothing
  // arrives from the serial side before then.
  Clock::time_point NextPacketDue(uint8_t endpoint) const;

  LinkSettings Settings(unsigned port = 0) const { return ports_.at(port).settings; }
  PacketCounts Counts() const { return counts_; }
  const std::array<uint8_t, kEepromBytes> &Eeprom() const { return eeprom_; }

 private:
  struct Port {
    SerialSide *serial = nullptr;
    LinkSettings settings;
    Clock::time_point lastPacket{};
    uint8_t bitMode = 0;
  };
  Port *PortOfIndex(uint16_t index);
  Port *PortOfEndpoint(uint8_t endpoint);
  const Port *PortOfEndpoint(uint8_t endpoint) const;
  std::optional<std::size_t> Standard(const Setup &setup, uint8_t *data);
  std::optional<std::size_t> Vendor(const Setup &setup, uint8_t *data, Clock::time_point now);
  std::vector<uint8_t> StringDescriptor(unsigned index) const;
  unsigned DecodeBaud(uint16_t value, uint16_t index) const;
  void BuildEeprom();
  uint8_t ModemByte(Port &port);

  ChipIdentity identity_;
  std::vector<Port> ports_;
  uint8_t configuration_ = 0;
  std::array<uint8_t, kEepromBytes> eeprom_{};
  PacketCounts counts_;
};

}  // namespace halvex::vboard

#endif  // HALVEX_VIRTUAL_BOARD_FT_CHIP_H
