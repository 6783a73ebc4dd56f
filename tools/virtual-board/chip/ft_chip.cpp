#include "ft_chip.h"

#include <algorithm>
#include <cstring>

namespace halvex::vboard {
namespace {

constexpr uint8_t kLineStatusIdle = 0x60;   // transmitter empty, nothing to report
constexpr uint8_t kModemStatusBase = 0x01;  // the chip sets bit 0 in every modem-status byte
constexpr std::size_t kStatusBytes = 2;

// Vendor requests of the chip.
constexpr uint8_t kReset = 0x00;
constexpr uint8_t kModemCtrl = 0x01;
constexpr uint8_t kSetFlowCtrl = 0x02;
constexpr uint8_t kSetBaudRate = 0x03;
constexpr uint8_t kSetData = 0x04;
constexpr uint8_t kPollModemStatus = 0x05;
constexpr uint8_t kSetEventChar = 0x06;
constexpr uint8_t kSetErrorChar = 0x07;
constexpr uint8_t kSetLatencyTimer = 0x09;
constexpr uint8_t kGetLatencyTimer = 0x0A;
constexpr uint8_t kSetBitMode = 0x0B;
constexpr uint8_t kReadPins = 0x0C;
constexpr uint8_t kReadEeprom = 0x90;

// Standard requests.
constexpr uint8_t kGetStatus = 0x00;
constexpr uint8_t kClearFeature = 0x01;
constexpr uint8_t kSetFeature = 0x03;
constexpr uint8_t kSetAddress = 0x05;
constexpr uint8_t kGetDescriptor = 0x06;
constexpr uint8_t kGetConfiguration = 0x08;
constexpr uint8_t kSetConfiguration = 0x09;
constexpr uint8_t kGetInterface = 0x0A;
constexpr uint8_t kSetInterface = 0x0B;

constexpr uint8_t kDeviceDescriptor = 0x01;
constexpr uint8_t kConfigurationDescriptor = 0x02;
constexpr uint8_t kStringDescriptor = 0x03;
constexpr uint8_t kQualifierDescriptor = 0x06;

// The requests of the vendor, device recipient, as every host driver sends them.
constexpr uint8_t kVendorOut = 0x40;
constexpr uint8_t kVendorIn = 0xC0;

// A port with nothing behind it: takes every byte, never answers.
class Silent : public SerialSide {
 public:
  void Receive(const uint8_t *, std::size_t) override {}
  std::size_t Pending() override { return 0; }
  std::size_t TakeReply(uint8_t *, std::size_t) override { return 0; }
  uint32_t ModemStatus() override { return 0; }
};
Silent silent;

void Put16(std::vector<uint8_t> &out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

Setup Setup::FromBytes(const uint8_t bytes[8]) {
  Setup s;
  s.requestType = bytes[0];
  s.request = bytes[1];
  s.value = static_cast<uint16_t>(bytes[2] | bytes[3] << 8);
  s.index = static_cast<uint16_t>(bytes[4] | bytes[5] << 8);
  s.length = static_cast<uint16_t>(bytes[6] | bytes[7] << 8);
  return s;
}

FtChip::FtChip(SerialSide &portA, ChipIdentity identity, SerialSide *portB) : identity_(std::move(identity)) {
  ports_.resize(Interfaces());
  ports_[0].serial = &portA;
  if (ports_.size() > 1) ports_[1].serial = portB != nullptr ? portB : &silent;
  BuildEeprom();
}

uint16_t FtChip::ProductId() const {
  switch (identity_.type) {
    case ChipType::Ft232h: return 0x6014;
    case ChipType::Ft2232h: return 0x6010;
    default: return 0x6001;
  }
}

uint16_t FtChip::ReleaseNumber() const {
  switch (identity_.type) {
    case ChipType::Ft232h: return 0x0900;
    case ChipType::Ft2232h: return 0x0700;
    default: return 0x0600;
  }
}

bool FtChip::HighSpeed() const { return identity_.type != ChipType::Ft232r; }
uint16_t FtChip::MaxPacket() const { return HighSpeed() ? 512 : 64; }
unsigned FtChip::Interfaces() const { return identity_.type == ChipType::Ft2232h ? 2 : 1; }

std::vector<uint8_t> FtChip::Descriptors() const {
  std::vector<uint8_t> d = {18, kDeviceDescriptor};
  Put16(d, 0x0200);  // USB 2.0
  d.insert(d.end(), {0x00, 0x00, 0x00, 64});
  Put16(d, kFtdiVendor);
  Put16(d, ProductId());
  Put16(d, ReleaseNumber());
  d.insert(d.end(), {1, 2, static_cast<uint8_t>(identity_.serial.empty() ? 0 : 3), 1});

  const unsigned interfaces = Interfaces();
  const auto total = static_cast<uint16_t>(9 + interfaces * (9 + 7 + 7));
  d.insert(d.end(), {9, kConfigurationDescriptor});
  Put16(d, total);
  // One configuration, bus-powered with remote wake-up, 90 mA.
  d.insert(d.end(), {static_cast<uint8_t>(interfaces), 1, 0, 0xA0, 45});
  for (unsigned i = 0; i < interfaces; ++i) {
    d.insert(d.end(), {9, 0x04, static_cast<uint8_t>(i), 0, 2, 0xFF, 0xFF, 0xFF, 2});
    for (const uint8_t address : {static_cast<uint8_t>(0x81 + 2 * i), static_cast<uint8_t>(0x02 + 2 * i)}) {
      d.insert(d.end(), {7, 0x05, address, 0x02});  // bulk
      Put16(d, MaxPacket());
      d.push_back(0);
    }
  }
  return d;
}

std::vector<uint8_t> FtChip::StringDescriptor(unsigned index) const {
  if (index == 0) return {4, kStringDescriptor, 0x09, 0x04};  // US English only
  const std::string *text = index == 1   ? &identity_.manufacturer
                            : index == 2 ? &identity_.description
                            : index == 3 ? &identity_.serial
                                         : nullptr;
  if (text == nullptr || (index == 3 && text->empty())) return {};
  const std::size_t chars = std::min<std::size_t>(text->size(), 126);
  std::vector<uint8_t> out = {static_cast<uint8_t>(2 + 2 * chars), kStringDescriptor};
  for (std::size_t i = 0; i < chars; ++i) out.insert(out.end(), {static_cast<uint8_t>((*text)[i]), 0});
  return out;
}

// The EEPROM as the chip's configuration tool leaves it: identity, power,
// the strings as string descriptors and the checksum in the last word. The
// FT232R's is 128 bytes (reads beyond wrap around), the others' 256.
void FtChip::BuildEeprom() {
  const std::size_t size = identity_.type == ChipType::Ft232r ? 128 : kEepromBytes;
  uint8_t *e = eeprom_.data();
  e[0x02] = kFtdiVendor & 0xFF;
  e[0x03] = kFtdiVendor >> 8;
  e[0x04] = static_cast<uint8_t>(ProductId() & 0xFF);
  e[0x05] = static_cast<uint8_t>(ProductId() >> 8);
  e[0x06] = static_cast<uint8_t>(ReleaseNumber() & 0xFF);
  e[0x07] = static_cast<uint8_t>(ReleaseNumber() >> 8);
  e[0x08] = 0xA0;  // bus-powered, remote wake-up
  e[0x09] = 45;    // 90 mA, in units of 2 mA
  e[0x0A] = 0x08;  // the serial number is used
  e[0x0C] = 0x00;
  e[0x0D] = 0x02;
  if (identity_.type == ChipType::Ft232r) {
    e[0x14] = 0x23;  // CBUS0 TXLED, CBUS1 RXLED
    e[0x15] = 0x10;  // CBUS2 TXDEN, CBUS3 PWREN
    e[0x16] = 0x05;  // CBUS4 SLEEP
  }
  // Where the strings start, as the offset bytes give it (the address with
  // the top bit of the EEPROM's size set).
  std::size_t at = identity_.type == ChipType::Ft232r ? 0x98 : identity_.type == ChipType::Ft2232h ? 0x9A : 0xA0;
  const std::size_t mask = size - 1;
  const std::size_t end = size - 2;  // the checksum's word
  for (unsigned i = 0; i < 3; ++i) {
    std::vector<uint8_t> s = StringDescriptor(i + 1);
    if (s.empty()) continue;
    if ((at & mask) + s.size() > end) s.resize(std::max<std::size_t>(2, end - (at & mask)) & ~std::size_t{1});
    s[0] = static_cast<uint8_t>(s.size());
    e[0x0E + 2 * i] = static_cast<uint8_t>(at);
    e[0x0F + 2 * i] = static_cast<uint8_t>(s.size());
    std::memcpy(e + (at & mask), s.data(), s.size());
    at += s.size();
  }
  uint16_t checksum = 0xAAAA;
  for (std::size_t i = 0; i < end; i += 2) {
    checksum = static_cast<uint16_t>(checksum ^ (e[i] | e[i + 1] << 8));
    checksum = static_cast<uint16_t>(checksum << 1 | checksum >> 15);
  }
  e[end] = static_cast<uint8_t>(checksum & 0xFF);
  e[end + 1] = static_cast<uint8_t>(checksum >> 8);
  if (size < kEepromBytes) std::memcpy(e + size, e, kEepromBytes - size);  // reads wrap around
}

FtChip::Port *FtChip::PortOfIndex(uint16_t index) {
  // Single-port chips ignore the port number (the FT232R's divisor requests
  // carry a divisor bit there); on the FT2232H, 1 or 0 is A and 2 is B.
  if (ports_.size() == 1) return &ports_[0];
  const unsigned port = index & 0xFFu;
  if (port <= 1) return &ports_[0];
  if (port == 2) return &ports_[1];
  return nullptr;
}

FtChip::Port *FtChip::PortOfEndpoint(uint8_t endpoint) {
  return const_cast<Port *>(static_cast<const FtChip *>(this)->PortOfEndpoint(endpoint));
}

const FtChip::Port *FtChip::PortOfEndpoint(uint8_t endpoint) const {
  const unsigned number = endpoint & 0x0Fu;
  if (number == 0) return nullptr;
  const unsigned port = (number - 1) / 2;
  const bool in = (endpoint & 0x80) != 0;
  // Port p has IN endpoint 2p + 1 and OUT endpoint 2p + 2.
  if (port >= ports_.size() || in != (number % 2 == 1)) return nullptr;
  return &ports_[port];
}

bool FtChip::IsBulkIn(uint8_t endpoint) const { return (endpoint & 0x80) != 0 && PortOfEndpoint(endpoint) != nullptr; }
bool FtChip::IsBulkOut(uint8_t endpoint) const { return (endpoint & 0x80) == 0 && PortOfEndpoint(endpoint) != nullptr; }

unsigned FtChip::DecodeBaud(uint16_t value, uint16_t index) const {
  static constexpr double kFraction[8] = {0, 0.5, 0.25, 0.125, 0.375, 0.625, 0.75, 0.875};
  // Two-port and H chips carry the divisor's high bits in the index's high
  // byte, the port number in its low byte; the FT232R in the index itself.
  const unsigned high = identity_.type == ChipType::Ft232r ? index : index >> 8u;
  const unsigned divisor = value & 0x3FFFu;
  const unsigned code = ((value >> 14) & 3u) | ((high & 1u) << 2);
  const double base = HighSpeed() && (high & 2u) != 0 ? 12000000.0 : 3000000.0;
  if (divisor == 0 && code == 0) return static_cast<unsigned>(base);
  if (divisor == 1 && code == 0) return static_cast<unsigned>(base * 2 / 3);
  return static_cast<unsigned>(base / (divisor + kFraction[code]) + 0.5);
}

uint8_t FtChip::ModemByte(Port &port) {
  return static_cast<uint8_t>(kModemStatusBase | (port.serial->ModemStatus() & 0xF0u));
}

std::optional<std::size_t> FtChip::Control(const Setup &setup, uint8_t *data, Clock::time_point now) {
  if ((setup.requestType & 0x60) == 0x40) return Vendor(setup, data, now);
  if ((setup.requestType & 0x60) == 0x00) return Standard(setup, data);
  return std::nullopt;  // class requests: the chip has none
}

std::optional<std::size_t> FtChip::Standard(const Setup &setup, uint8_t *data) {
  const bool toHost = (setup.requestType & 0x80) != 0;
  const unsigned recipient = setup.requestType & 0x1Fu;
  auto reply = [&](const std::vector<uint8_t> &bytes) -> std::optional<std::size_t> {
    if (!toHost || bytes.empty()) return std::nullopt;
    const std::size_t n = std::min<std::size_t>(bytes.size(), setup.length);
    if (n > 0) std::memcpy(data, bytes.data(), n);
    return n;
  };
  switch (setup.request) {
    case kGetDescriptor: {
      if (recipient != 0) return std::nullopt;
      const unsigned type = setup.value >> 8;
      const std::vector<uint8_t> all = Descriptors();
      if (type == kDeviceDescriptor) return reply({all.begin(), all.begin() + 18});
      if (type == kConfigurationDescriptor && (setup.value & 0xFF) == 0) return reply({all.begin() + 18, all.end()});
      if (type == kStringDescriptor) return reply(StringDescriptor(setup.value & 0xFFu));
      if (type == kQualifierDescriptor && HighSpeed()) {
        // How the device would look at the other speed: the same, one configuration.
        return reply({10, kQualifierDescriptor, 0x00, 0x02, 0x00, 0x00, 0x00, 64, 1, 0});
      }
      return std::nullopt;
    }
    case kGetStatus:
      if (!toHost) return std::nullopt;
      return reply({0, 0});
    case kGetConfiguration:
      if (!toHost || recipient != 0) return std::nullopt;
      return reply({configuration_});
    case kGetInterface:
      if (!toHost || recipient != 1 || setup.index >= Interfaces()) return std::nullopt;
      return reply({0});
    case kSetConfiguration:
      if (toHost || setup.value > 1) return std::nullopt;
      configuration_ = static_cast<uint8_t>(setup.value);
      return 0;
    case kSetInterface:
      // Only alternate setting 0 exists.
      if (toHost || recipient != 1 || setup.index >= Interfaces() || setup.value != 0) return std::nullopt;
      return 0;
    case kClearFeature:
    case kSetFeature:
    case kSetAddress:
      if (toHost) return std::nullopt;
      return 0;
    default: return std::nullopt;
  }
}

std::optional<std::size_t> FtChip::Vendor(const Setup &setup, uint8_t *data, Clock::time_point now) {
  Port *port = PortOfIndex(setup.index);
  if (port == nullptr) return std::nullopt;
  LinkSettings &s = port->settings;
  if (setup.requestType == kVendorOut) {
    switch (setup.request) {
      case kReset:
        if (setup.value == 0) ++s.resets;
        // 0 resets the port, 1 purges what the chip holds for the host, 2 what
        // it holds for the serial side (nothing here: the firmware takes
        // every byte at once).
        if (setup.value == 0 || setup.value == 1) {
          uint8_t drop[64];
          while (port->serial->TakeReply(drop, sizeof drop) > 0) {
          }
        }
        return 0;
      case kModemCtrl:
        if (setup.value & 0x0100) s.dtr = (setup.value & 0x01) != 0;
        if (setup.value & 0x0200) s.rts = (setup.value & 0x02) != 0;
        return 0;
      case kSetFlowCtrl: s.flowIndex = setup.index; return 0;
      case kSetBaudRate: s.baud = DecodeBaud(setup.value, setup.index); return 0;
      case kSetData: s.dataValue = setup.value; return 0;
      case kSetEventChar:
      case kSetErrorChar: return 0;
      case kSetLatencyTimer:
        // The chip keeps 1 to 255 ms; 0 is taken as 1.
        s.latencyMs = std::max(1u, setup.value & 0xFFu);
        port->lastPacket = now;
        return 0;
      case kSetBitMode: port->bitMode = static_cast<uint8_t>(setup.value >> 8); return 0;
      default: return std::nullopt;
    }
  }
  if (setup.requestType == kVendorIn) {
    std::vector<uint8_t> bytes;
    switch (setup.request) {
      case kPollModemStatus: bytes = {ModemByte(*port), kLineStatusIdle}; break;
      case kGetLatencyTimer: bytes = {static_cast<uint8_t>(s.latencyMs.value_or(kDefaultLatencyMs))}; break;
      case kReadPins: bytes = {0xFF}; break;
      case kReadEeprom: {
        const std::size_t words = (identity_.type == ChipType::Ft232r ? 128 : kEepromBytes) / 2;
        const std::size_t at = 2 * (setup.index % words);
        bytes = {eeprom_[at], eeprom_[at + 1]};
        break;
      }
      default: return std::nullopt;
    }
    const std::size_t n = std::min<std::size_t>(bytes.size(), setup.length);
    if (n > 0) std::memcpy(data, bytes.data(), n);
    return n;
  }
  return std::nullopt;
}

void FtChip::BulkOut(uint8_t endpoint, const uint8_t *bytes, std::size_t n) {
  Port *port = PortOfEndpoint(endpoint);
  if (port != nullptr && n > 0) port->serial->Receive(bytes, n);
}

bool FtChip::BulkIn(uint8_t endpoint, InTransfer &t, Clock::time_point now) {
  Port *port = PortOfEndpoint(endpoint);
  if (port == nullptr || t.filled >= t.capacity) return true;
  const std::size_t packet = MaxPacket();
  const auto latency = std::chrono::milliseconds(port->settings.latencyMs.value_or(kDefaultLatencyMs));
  bool done = false;
  while (!done) {
    const std::size_t room = t.capacity - t.filled;
    if (room < kStatusBytes) return true;  // a host buffer of one byte: nothing fits
    const std::size_t waiting = port->serial->Pending();
    const std::size_t size = std::min(packet, room);
    const bool full = waiting >= size - kStatusBytes;
    if (!full && now - port->lastPacket < latency) break;
    // A packet: full ones keep the transfer going, a short one ends it, and
    // so does the one that fills the host's buffer.
    uint8_t *out = t.buffer + t.filled;
    out[0] = ModemByte(*port);
    out[1] = kLineStatusIdle;
    const std::size_t data = port->serial->TakeReply(out + kStatusBytes, size - kStatusBytes);
    t.filled += kStatusBytes + data;
    ++t.packets;
    ++counts_.packets;
    if (data == 0) ++counts_.statusOnly;
    if (t.packets == 2) ++counts_.multiPacketTransfers;
    port->lastPacket = now;
    done = kStatusBytes + data < packet || t.filled == t.capacity;
  }
  return done;
}

Clock::time_point FtChip::NextPacketDue(uint8_t endpoint) const {
  const Port *port = PortOfEndpoint(endpoint);
  if (port == nullptr) return Clock::time_point{};
  return port->lastPacket + std::chrono::milliseconds(port->settings.latencyMs.value_or(kDefaultLatencyMs));
}

}  // namespace halvex::vboard
