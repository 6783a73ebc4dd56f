// One USB/IP connection, as the server sees it: the operations a client
// starts with (the device list, an import), then the URBs of the imported
// device (CMD_SUBMIT, CMD_UNLINK and their replies). It reads bytes and
// writes bytes and touches no socket, so the fuzz target and the tests drive
// it as the server does.
//
// Every message comes from the network and is hostile until checked: a
// malformed, truncated or oversized one ends the connection (Failed() says
// why, in one line), and nothing a message asks for is allocated beyond the
// fixed limits below.
//
// All fields are big-endian on the wire; the setup packet of a control
// transfer is as on the USB bus.
#ifndef HALVEX_VIRTUAL_BOARD_USBIP_H
#define HALVEX_VIRTUAL_BOARD_USBIP_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ft_chip.h"

namespace halvex::vboard::usbip {

inline constexpr uint16_t kVersion = 0x0111;
inline constexpr uint16_t kOpReqDevlist = 0x8005;
inline constexpr uint16_t kOpRepDevlist = 0x0005;
inline constexpr uint16_t kOpReqImport = 0x8003;
inline constexpr uint16_t kOpRepImport = 0x0003;
inline constexpr uint32_t kCmdSubmit = 1;
inline constexpr uint32_t kCmdUnlink = 2;
inline constexpr uint32_t kRetSubmit = 3;
inline constexpr uint32_t kRetUnlink = 4;

inline constexpr std::size_t kOpHeaderBytes = 8;
inline constexpr std::size_t kBusIdBytes = 32;
inline constexpr std::size_t kPathBytes = 256;
inline constexpr std::size_t kDeviceBytes = 312;  // the exported device as the operations describe it
inline constexpr std::size_t kUrbHeaderBytes = 48;

// Operation statuses.
inline constexpr uint32_t kStatusOk = 0;
inline constexpr uint32_t kStatusBusy = 2;  // exported to another client already
inline constexpr uint32_t kStatusNoDevice = 4;

// URB statuses, as Linux numbers them (the protocol carries the kernel's).
inline constexpr int32_t kUrbStall = -32;      // -EPIPE
inline constexpr int32_t kUrbUnlinked = -104;  // -ECONNRESET

// Limits: a transfer longer than this ends the connection (the board's
// whole pattern memory is 64 KiB); so does a client with more URBs in flight.
inline constexpr uint32_t kMaxTransferBytes = 1u << 20;
inline constexpr std::size_t kMaxInFlight = 256;
// The bytes one bulk IN transfer carries at most, whatever its length: the
// chip never holds more, since the board's replies are limited to 4096.
inline constexpr std::size_t kMaxInFill = 16384;
// Completed requests remembered, so that an unlink racing the completion
// is answered as the kernel's own server answers it.
inline constexpr std::size_t kRememberedDone = 256;

// How one exported device is described in the device list and the import reply.
struct DeviceInfo {
  std::string path;
  std::string busId;
  uint32_t busNumber = 1;
  uint32_t deviceNumber = 2;
  uint32_t speed = 2;  // the kernel's numbering: 2 full speed, 3 high speed
  uint16_t vendor = 0, product = 0, release = 0;
  uint8_t configuration = 1;
  uint8_t interfaces = 1;
  uint32_t DevId() const { return busNumber << 16 | deviceNumber; }
};

// A device as a session drives it.
class Device {
 public:
  virtual ~Device() = default;
  virtual DeviceInfo Info() const = 0;
  virtual FtChip &chip() = 0;
  // A bulk OUT transfer: how many bytes the chip takes; false when the
  // device is unplugged by this transfer (the connection then ends).
  virtual bool Out(uint8_t endpoint, const uint8_t *bytes, std::size_t n, Clock::time_point now,
                   std::size_t &accepted) = 0;
  // The time the device's serial side runs on.
  virtual void Tick(Clock::time_point now) = 0;
};

// The devices a server exports.
class Exporter {
 public:
  virtual ~Exporter() = default;
  virtual std::vector<DeviceInfo> List() = 0;
  // The device with this bus ID, for this session alone; null with the
  // status to reply when there is none or another client has it.
  virtual Device *Import(const std::string &busId, uint32_t &status) = 0;
  virtual void Release(Device *device) = 0;
};

class Session {
 public:
  // A session that starts with the operations (a TCP client).
  explicit Session(Exporter &exporter);
  // A session of URBs for one device already imported (a socket handed to
  // the kernel's vhci-hcd).
  explicit Session(Device &device);
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // Bytes from the peer. Returns false once the connection must end.
  bool Receive(const uint8_t *bytes, std::size_t n, Clock::time_point now);
  // Completes what the chip has sent by now.
  void Poll(Clock::time_point now);
  // When Poll is next worth calling, if nothing arrives before.
  std::optional<Clock::time_point> NextDue() const;

  // Bytes for the peer; the server sends them and drops what it sent.
  std::vector<uint8_t> &Output() { return out_; }
  // The session has nothing more to say: close once Output() is sent.
  bool Done() const { return done_; }
  // Why the connection must end, if it must.
  const std::string &Failed() const { return error_; }
  Device *Imported() const { return device_; }
  // URBs the peer submitted, and those of them it unlinked while in flight.
  uint64_t Submitted() const { return submitted_; }
  uint64_t Unlinked() const { return unlinked_; }

 private:
  struct Urb {
    uint32_t seqnum = 0;
    uint8_t endpoint = 0;  // with the direction bit
    uint32_t length = 0;
    bool stuck = false;  // a bulk OUT the chip took only part of: it ends when unlinked
    std::unique_ptr<uint8_t[]> buffer;
    InTransfer in;
  };
  bool Fail(std::string why);
  bool Operation();
  bool UrbMessage(Clock::time_point now);
  bool Submit(const uint8_t *header, Clock::time_point now);
  bool Unlink(const uint8_t *header);
  void RetSubmit(uint32_t seqnum, int32_t status, const uint8_t *data, std::size_t n);
  void RetUnlink(uint32_t seqnum, int32_t status);
  void Remember(uint32_t seqnum);
  std::size_t Available() const { return in_.size() - consumed_; }
  const uint8_t *Next() const { return in_.data() + consumed_; }

  Exporter *exporter_ = nullptr;
  Device *device_ = nullptr;
  bool ownDevice_ = false;  // imported by this session, released at its end
  bool urbs_ = false;       // past the operations
  bool done_ = false;
  std::string error_;
  std::vector<uint8_t> in_;
  std::size_t consumed_ = 0;
  std::vector<uint8_t> out_;
  std::deque<Urb> inFlight_;
  std::deque<uint32_t> doneSeqnums_;
  uint64_t submitted_ = 0;
  uint64_t unlinked_ = 0;
};

// Big-endian fields, for the session and for whoever builds messages.
void Put16(std::vector<uint8_t> &out, uint16_t v);
void Put32(std::vector<uint8_t> &out, uint32_t v);
uint16_t Get16(const uint8_t *p);
uint32_t Get32(const uint8_t *p);

}  // namespace halvex::vboard::usbip

#endif  // HALVEX_VIRTUAL_BOARD_USBIP_H
